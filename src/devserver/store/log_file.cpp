/*
 * Holds a step's log either in a string or in a file that is reopened for each write and read;
 * size_ counts the bytes in both cases. attach switches to the file, flushing any held bytes
 * first.
 */
#include "devserver/store/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/oserror.h"
#include "support/write_all.h"

namespace nimb::devserver::store {

namespace {

Status writeFile(const std::string& path, std::string_view bytes, int flags) {
  // O_NOFOLLOW refuses a symbolic link at the log's path; the 0600 mode applies only when the file
  // is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
  if (fd < 0) return osError("open", path, errno);
  Status st = writeAll(fd, bytes, path);
  if (::close(fd) != 0 && st.ok()) return osError("close", path, errno);
  return st;
}

}  // namespace

Status LogFile::attach(std::string path) {
  path_ = std::move(path);
  if (!mem_.empty()) {
    // O_TRUNC drops any old contents, so the held bytes become the whole log: "early " held, then
    // attached, gives a 6-byte file.
    NIMB_TRY(writeFile(path_, mem_, O_TRUNC));
    size_ = mem_.size();
    mem_.clear();
    mem_.shrink_to_fit();
    return Status();
  }
  struct stat sb;
  // With nothing held, the log is whatever the file holds; a missing path or anything that is not
  // a regular file counts as empty.
  if (::lstat(path_.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
    size_ = static_cast<size_t>(sb.st_size);
  } else {
    size_ = 0;
  }
  return Status();
}

Status LogFile::append(std::string_view bytes) {
  if (bytes.empty()) return Status();
  if (path_.empty()) {
    mem_.append(bytes);
  } else {
    NIMB_TRY(writeFile(path_, bytes, O_APPEND));
  }
  size_ += bytes.size();
  return Status();
}

Expected<std::string> LogFile::read(size_t offset, size_t max) const {
  if (offset >= size_) return std::string();
  // Reads are clipped to the known size: with 11 bytes, offset 10 and max 5 give n = 1.
  size_t n = std::min(max, size_ - offset);
  if (path_.empty()) return mem_.substr(offset, n);
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return osError("open", path_, errno);
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      return osError("read", path_, e);
    }
    // A file shorter than size_ ends the loop early, and the result is cut to what was read.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

Status LogFile::clear() {
  size_ = 0;
  mem_.clear();
  if (path_.empty()) return Status();
  // The file is truncated rather than removed, so it keeps its mode and stays attached.
  return writeFile(path_, {}, O_TRUNC);
}

std::string logPath(const std::string& dir, std::string_view stepId) {
  return dir + "/" + std::string(stepId) + ".log";
}

size_t sweepLogs(const std::string& dir, const std::set<std::string>& keep) {
  size_t gone = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // "c.log.tmp" is not a log even when step c is kept, and every entry that is not a kept log is
    // removed.
    bool isLog = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    if (isLog && keep.count(name.substr(0, name.size() - 4))) continue;
    std::error_code rm;
    if (std::filesystem::remove(e.path(), rm)) gone++;
  }
  return gone;
}

}  // namespace nimb::devserver::store
