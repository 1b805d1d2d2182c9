/*
 * Writes and reads files meant for the runner's user alone. Writing goes through a new temporary
 * file beside the target, which is synced and then renamed over it, so path names either the old
 * file or the whole new one. Reading opens without following links and checks type, mode and size
 * before reading.
 */
#include "runner/agent/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/oserror.h"

namespace nimb::runner::agent {

namespace {

std::string tempName(const std::string& path) {
  std::random_device rd;
  // The random suffix keeps concurrent writers apart; with O_EXCL, a name already taken fails the
  // create.
  return path + ".tmp" + std::to_string(rd());
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

}  // namespace

Status writePrivateFile(const std::string& path, std::string_view bytes) {
  std::string tmp = tempName(path);
  // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symlink; the umask can only remove
  // bits from mode 0600.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd < 0) return osError("create", tmp, errno);
  Status st = writeAll(fd, bytes, tmp);
  if (st.ok() && ::fsync(fd) != 0) st = osError("sync", tmp, errno);
  // The file is closed on every path, and a close error is reported only when nothing failed
  // earlier.
  if (::close(fd) != 0 && st.ok()) st = osError("close", tmp, errno);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
    st = osError("rename", path, errno);
  }
  // After a successful rename the temporary name is gone, so this cleanup runs only on failure.
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
}

Expected<std::string> readPrivateFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps opening a FIFO from blocking before fstat refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return osError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return osError("stat", path, e);
  }
  Error refused;
  if (!S_ISREG(st.st_mode)) {
    refused = errorf("{} is not a regular file", path);
  } else if ((st.st_mode & 077) != 0) {
    refused = errorf("{} may be read by other users; chmod 600 it", path);
  } else if (static_cast<size_t>(st.st_size) > limit) {
    refused = errorf("{} is larger than {} bytes", path, limit);
  }
  if (!refused.text.empty()) {
    ::close(fd);
    return refused;
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // Reads at most the size fstat saw; an early end of file or a read error stops the loop, and the
  // result is cut to what arrived.
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace nimb::runner::agent
