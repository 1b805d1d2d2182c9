#include "support/process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/oserror.h"
#include "support/unique_fd.h"

namespace nimb {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 50;

struct Spawn {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  Spawn() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&fa);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A new session: the command leads its own process group, away from
    // this process's terminal and signals.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string envPath(const std::vector<std::string>& env) {
  for (const std::string& e : env)
    if (e.rfind("PATH=", 0) == 0) return e.substr(5);
  return "/usr/local/bin:/usr/bin:/bin";
}

int statusCode(int st, bool& signaled) {
  signaled = WIFSIGNALED(st);
  if (signaled) return 128 + WTERMSIG(st);
  return WEXITSTATUS(st);
}

// Reads what is there without blocking, at most maxReads chunks; false at
// end of output.
bool drain(int fd, const GroupWatch& w, int maxReads = 64) {
  char buf[65536];
  for (int i = 0; i < maxReads; i++) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (w.onOutput) w.onOutput(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

}  // namespace

std::string findOnPath(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty element means the current folder. Built in steps: g++ 12
    // warns falsely about copies into a string that may be empty.
    std::string full = end > start ? path.substr(start, end - start) : std::string(1, '.');
    full.push_back('/');
    full.append(program);
    struct stat sb;
    if (::stat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    start = end + 1;
  }
  return program;
}

void becomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void killGroup(pid_t pgid) {
  if (pgid <= 0) return;
  ::kill(-pgid, SIGKILL);
  int st;
  // Blocks only on members that are our children; a killed process exits
  // at once.
  while (::waitpid(-pgid, &st, 0) > 0 || errno == EINTR) {
  }
}

Expected<GroupResult> runInGroup(const GroupCommand& cmd, const GroupWatch& w) {
  if (cmd.argv.empty()) return errorf("run: no command");
  UniqueFd r, wr;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return osError("pipe", "", errno);
  r.reset(p[0]);
  wr.reset(p[1]);
  Spawn sp;
  posix_spawn_file_actions_addopen(&sp.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sp.fa, wr.get(), 1);
  posix_spawn_file_actions_adddup2(&sp.fa, wr.get(), 2);
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&sp.fa, cmd.cwd.c_str());
  std::string prog = findOnPath(cmd.argv[0], envPath(cmd.env));
  std::vector<char*> argv = cStrings(cmd.argv);
  std::vector<char*> envp = cStrings(cmd.env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, prog.c_str(), &sp.fa, &sp.attr, argv.data(), envp.data());
  if (rc != 0) return osError("start", cmd.argv[0], rc);
  wr.reset();
  ::fcntl(r.get(), F_SETFL, ::fcntl(r.get(), F_GETFL) | O_NONBLOCK);

  GroupResult res;
  res.pgid = pid;  // the session leader's pid is its group id
  // max: no SIGKILL pending (a plain value: g++ -O3 misreads an optional here).
  Clock::time_point killAt = Clock::time_point::max();
  bool open = true;
  int st = 0;
  for (;;) {
    if (open) {
      struct pollfd pfd = {r.get(), POLLIN, 0};
      int n = ::poll(&pfd, 1, kPollMs);
      if (n > 0) open = drain(r.get(), w);
      else if (n == 0 && w.onOutput) w.onOutput({});
    }
    pid_t done = ::waitpid(pid, &st, WNOHANG);
    if (done == pid) break;
    if (!open) ::poll(nullptr, 0, kPollMs);  // output closed, process still running
    Clock::time_point now = Clock::now();
    if (res.stopped == GroupStop::None) {
      if (w.cancel && w.cancel->done()) res.stopped = GroupStop::Cancelled;
      else if (w.deadline && now >= *w.deadline) res.stopped = GroupStop::TimedOut;
      if (res.stopped != GroupStop::None) {
        ::kill(-pid, SIGTERM);
        killAt = now + w.grace;
      }
    } else if (now >= killAt) {
      ::kill(-pid, SIGKILL);
      killAt = Clock::time_point::max();
    }
  }
  // What the command wrote before it exited; background children that keep
  // the pipe open do not hold the step.
  if (open) drain(r.get(), w);
  res.exitStatus = statusCode(st, res.signaled);
  if (res.stopped != GroupStop::None) killGroup(pid);
  return res;
}

}  // namespace nimb
