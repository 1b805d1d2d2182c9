#pragma once
// Test helper: runs a check as an unprivileged user. Permission rules cannot
// be seen as root (CI runs as root), so the check runs in a forked child that
// drops to nobody (uid and gid 65534) first; as another user it simply runs
// in the child as that user.
//
//   EXPECT_EQ(asNobody([] { return unreadable() ? "" : "was read"; }), "");

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace nimb::testing_support {

constexpr uid_t kNobody = 65534;

// "" when body returned "", else its text or how the child failed. The body
// runs in the child only: what it changes in memory stays there, and gtest
// assertions inside it are not seen; return a failure text instead.
inline std::string asNobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0)) {
      out = "cannot drop privileges";
    } else {
      out = body();
    }
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);  // no exit handlers: they belong to the parent
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + got;
  return got;
}

// Hands a test's tree to nobody when running as root, so that the child of
// asNobody can reach it and the permission under test is the only obstacle.
inline void giveToNobody(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  std::error_code ec;
  (void)::lchown(root.c_str(), kNobody, kNobody);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

}  // namespace nimb::testing_support
