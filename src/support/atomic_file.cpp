/*
 * Writes a file atomically through a uniquely named temporary beside the target: create tries
 * random names until an exclusive create succeeds, write sends bytes to that descriptor, and
 * commit closes it and then renames it over the target. done_ marks the temporary as used up, so
 * discard, which the destructor also calls, cleans up at most once.
 */
#include "support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "support/oserror.h"
#include "support/write_all.h"

namespace nimb {

namespace {

// The temporary name: hidden, beside the target, so the rename stays on one
// file system.
std::string tempName(const std::string& path, std::mt19937_64& rng) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the low 48 bits are kept, which fits the 12 hex digits exactly; "d/out" becomes
  // "d/.out.tmp-" followed by those digits.
  return fmt::format("{}.{}.tmp-{:012x}", dir, base, rng() & 0xffffffffffffULL);
}

}  // namespace

Expected<std::unique_ptr<AtomicFile>> AtomicFile::create(
    const std::string& path) {
  if (path.empty() || path.back() == '/') return osError("open", path, EISDIR);
  std::mt19937_64 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string tmp = tempName(path, rng);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return std::unique_ptr<AtomicFile>(new AtomicFile(path, tmp, fd));
    }
    // Only a name clash leads to another try; any other errno ends the loop at once, and 100
    // clashes in a row report EEXIST.
    if (errno != EEXIST) return osError("open", path, errno);
  }
  return osError("open", path, EEXIST);
}

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::write(const char* data, size_t n) {
  if (fd_ < 0) return osError("write", path_, EBADF);
  return writeAll(fd_, std::string_view(data, n), path_);
}

Status AtomicFile::commit() {
  if (done_ || fd_ < 0) return osError("write", path_, EBADF);
  int fd = fd_;
  // fd_ is cleared before close, so the discard on a failure path never closes it a second time.
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    discard();
    return osError("close", path_, e);
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    discard();
    return osError("rename", path_, e);
  }
  done_ = true;
  return Status();
}

void AtomicFile::discard() {
  if (done_) return;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ::unlink(tmp_.c_str());
  done_ = true;
}

}  // namespace nimb
