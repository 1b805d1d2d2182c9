/*
 * Opens a file read-only and close-on-exec, records its size from fstat at that moment, and serves
 * its bytes through read. A failing open, fstat or read comes back as an osError naming the call
 * and the path.
 */
#include "support/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/oserror.h"

namespace nimb {

Expected<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return osError("open", path, errno);
  struct stat sb;
  if (::fstat(fd.get(), &sb) != 0) return osError("stat", path, errno);
  return std::unique_ptr<FileSource>(
      new FileSource(std::move(fd), path, static_cast<uint64_t>(sb.st_size)));
}

Expected<size_t> FileSource::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

}  // namespace nimb
