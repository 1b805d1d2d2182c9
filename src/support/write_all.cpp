/*
 * Writes a whole buffer through repeated write calls, retrying on EINTR and advancing past short
 * writes; other failures return an error naming path.
 */
#include "support/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "support/oserror.h"

namespace nimb {

Status writeAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return Status();
}

}  // namespace nimb
