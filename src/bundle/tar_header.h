#pragma once
// Encoding of one tar entry header: the ustar block when every value fits
// that form, else a pax extended header carrying the values that do not,
// followed by the entry's own block.

#include <cstdint>
#include <string>

#include "support/error.h"

namespace nimb {

enum class TarType : char {
  Regular = '0',
  Symlink = '2',
  CharDevice = '3',
  BlockDevice = '4',
  Directory = '5',
  Fifo = '6',
};

struct TarHeader {
  std::string name;
  TarType type = TarType::Regular;
  int64_t mode = 0;  // permission, set-id and sticky bits
  int64_t uid = 0;
  int64_t gid = 0;
  std::string uname;
  std::string gname;
  int64_t size = 0;   // body length; 0 for everything but regular files
  int64_t mtime = 0;  // whole seconds since the epoch
  std::string linkname;
  int64_t devmajor = 0;
  int64_t devminor = 0;
};

constexpr size_t kTarBlock = 512;

// The bytes that precede the entry's body: one block, or a pax header block,
// its records padded to whole blocks, and the entry block. Fails only for
// values no form can carry (device numbers beyond the field, names holding
// a zero byte).
Expected<std::string> encodeTarHeader(const TarHeader& h);

// One pax record: "<len> <key>=<value>\n", where len counts the whole record.
std::string paxRecord(const std::string& key, const std::string& value);

}  // namespace nimb
