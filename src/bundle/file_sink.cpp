/*
 * Collects writes in a buffer of up to 256 KiB and hands it to write(2), resuming after short
 * writes and EINTR; close flushes, closes and reports the first failure.
 */
#include "bundle/file_sink.h"

#include <unistd.h>

#include <cerrno>

#include "support/oserror.h"

namespace nimb {

namespace {
constexpr size_t kBufSize = 256 * 1024;
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    done += static_cast<size_t>(w);
  }
  buf_.clear();
  return Status();
}

Status FileSink::write(const char* data, size_t n) {
  if (fd_ < 0) return errorf("write {}: file already closed", path_);
  if (buf_.size() + n > kBufSize) NIMB_TRY(flush());
  // A write at least as large as the buffer is flushed at once, after any buffered bytes have gone
  // first, so the order is kept.
  if (n >= kBufSize) {
    buf_.assign(data, data + n);
    return flush();
  }
  buf_.insert(buf_.end(), data, data + n);
  return Status();
}

Status FileSink::close() {
  if (fd_ < 0) return Status();
  Status flushed = flush();
  int rc = ::close(fd_);
  int err = errno;
  fd_ = -1;
  NIMB_TRY(flushed);
  if (rc != 0) return osError("close", path_, err);
  return Status();
}

}  // namespace nimb
