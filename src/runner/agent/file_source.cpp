/*
 * Opens a file once and hands out its bytes through ByteSource reads. The descriptor belongs to
 * the FileSource and is closed by its destructor, and the size comes from the same descriptor at
 * open time. fileSha256 drains one in 64 KiB blocks.
 */
#include "runner/agent/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "support/oserror.h"
#include "support/sha256.h"

namespace nimb::runner::agent {

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  struct stat sb;
  if (::fstat(fd, &sb) != 0) {
    // errno is saved because close may change it.
    int e = errno;
    ::close(fd);
    return osError("stat", path, e);
  }
  return std::unique_ptr<FileSource>(new FileSource(fd, path, static_cast<uint64_t>(sb.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

Result<size_t> FileSource::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    // Zero means end of file; EINTR restarts the read.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<std::string> fileSha256(const std::string& path) {
  Result<std::unique_ptr<FileSource>> f = FileSource::open(path);
  if (!f.ok()) return f.error();
  Sha256 h;
  std::vector<char> buf(1 << 16);
  for (;;) {
    Result<size_t> n = (*f)->read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    h.update(buf.data(), *n);
  }
  return h.hexDigest();
}

}  // namespace nimb::runner::agent
