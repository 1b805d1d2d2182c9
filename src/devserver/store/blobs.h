#pragma once
// Large bodies (bundles, artifacts) as files in one folder. A file is
// written under a temporary name, flushed and renamed, and only then may a
// record point at it; a file no record points at is removed by sweep().

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb::devserver::store {

enum class Durability {
  Flushed,  // fsync the file and the folder before a name is handed out
  None,     // a throw-away folder: skip the flushes
};

class BlobDir;

// One file being written; discarded unless commit() hands out its name.
class BlobWriter {
 public:
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;
  Status write(const char* data, size_t n);
  // The file's name in the folder, once it is complete on disk.
  Expected<std::string> commit();

 private:
  friend class BlobDir;
  BlobWriter(const BlobDir& dir, std::string tmp, int fd)
      : dir_(dir), tmp_(std::move(tmp)), fd_(fd) {}
  const BlobDir& dir_;
  std::string tmp_;
  int fd_ = -1;
};

class BlobDir {
 public:
  BlobDir(std::string path, Durability d) : path_(std::move(path)), d_(d) {}

  Expected<std::unique_ptr<BlobWriter>> create() const;
  Expected<std::string> put(std::string_view bytes) const;
  Expected<std::string> read(const std::string& name) const;
  // Removes every file whose name is not in keep, temporary ones included.
  // Returns how many went.
  size_t sweep(const std::set<std::string>& keep) const;
  void remove(const std::string& name) const;

  const std::string& path() const { return path_; }
  Durability durability() const { return d_; }
  static bool validName(std::string_view name);

 private:
  std::string path_;
  Durability d_;
};

}  // namespace nimb::devserver::store
