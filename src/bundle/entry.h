#pragma once
// A bundle entry's tar header and hash text, from the file's own metadata.

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "bundle/tar_header.h"

namespace nimb {

// Owner and group names by id, looked up once per id; empty when the
// system does not know the id.
class IdNames {
 public:
  std::string user(uid_t uid);
  std::string group(gid_t gid);

 private:
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

// The header for a file known by lstat; `link` is a symbolic link's target.
// nullopt for types a bundle does not carry (sockets).
std::optional<TarHeader> headerFromStat(const struct stat& st, const std::string& link,
                                        IdNames& ids);

// "drwxr-xr-x", "Dcrw-rw-rw-", "dtrwxrwxrwx", "-rw-r--r--": type and special
// letters in a fixed order, then the nine permission characters.
std::string modeText(mode_t m);

}  // namespace nimb
