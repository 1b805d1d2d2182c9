// Reading workflow files for lint: confined to the repository, regular
// files only, never blocking and never more than the compiler accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lint/lint.h"
#include "support/confine.h"
#include "support/oserror.h"
#include "workflows/yaml.h"

namespace nimb {
namespace {

constexpr size_t kMaxBytes = workflows::yaml::Limits{}.maxBytes;

class fdCloser {
 public:
  explicit fdCloser(int fd) : fd_(fd) {}
  ~fdCloser() { ::close(fd_); }
  fdCloser(const fdCloser&) = delete;
  fdCloser& operator=(const fdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

Expected<std::string> readWorkflowFile(const std::string& root, const std::string& path) {
  Expected<std::string> realRoot = realPath(root);
  NIMB_TRY(realRoot);
  Expected<std::string> real = realPath(path);
  NIMB_TRY(real);
  // A link may point anywhere; lint reads only what the repository holds.
  if (!pathWithin(*real, *realRoot))
    return errorf("open {}: resolves outside the repository", path);
  // No link is left to follow; a FIFO opens at once and is refused below.
  int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return osError("open", path, errno);
  fdCloser closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return osError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return errorf("open {}: not a regular file", path);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes)
    return errorf("document is too large ({} bytes; the limit is {})", st.st_size, kMaxBytes);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  // Read one byte past the limit at most: a file growing meanwhile is
  // still caught by the compiler's own check.
  while (data.size() <= kMaxBytes) {
    size_t want = std::min(sizeof buf, kMaxBytes + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace nimb
