/*
 * Starts a program with standard output on a pipe and standard error on a raw-mode
 * pseudo-terminal, and returns both captures with the exit status in a PtyResult. runWithTerminal
 * opens the terminal and the pipe, forks and execs, then passes the parent's ends to drain, which
 * reads them until both finish or the deadline passes. reap then collects the status under the
 * same deadline and kills a child that is late. Any failure to set up gives status 127 without
 * starting anything.
 */
#include "testsupport/e2e/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads both ends until each reports its end (EOF on the pipe, EIO on the
// terminal once no process holds it) or the deadline passes.
void drain(int out, int term, PtyResult& r, Clock::time_point until) {
  // Slots are paired by index: slot 0 is the pipe feeding r.out, slot 1 the terminal feeding
  // r.term. A finished end becomes -1, which poll skips.
  int fds[2] = {out, term};
  std::string* bufs[2] = {&r.out, &r.term};
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // The time left is recomputed on each pass, so poll never waits past until; with 300 ms left,
    // poll gets a 300 ms timeout.
    if (left.count() <= 0) break;
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    // An EINTR keeps n negative, which skips the read loop and polls again.
    if (n < 0 && errno != EINTR) break;
    for (int k = 0; n > 0 && k < 2; k++) {
      // POLLHUP and POLLERR also lead to a read, so an end that hung up is read until it returns 0
      // or fails, and is then closed.
      if (fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[k], buf, sizeof buf);
      if (got > 0) {
        bufs[k]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k]);
        // EOF on the pipe, or an error other than EINTR (EIO on the terminal), retires that end
        // for good.
        fds[k] = -1;
      }
    }
  }
  // Ends still open after a deadline or a poll failure are closed here.
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Checks waitpid without blocking every 2 ms. At the deadline it sends SIGKILL and blocks until
// the child is collected, so the return is always a real status. A child killed by SIGKILL (9)
// gives 137.
int reap(pid_t pid, Clock::time_point until) {
  int ws = 0;
  while (::waitpid(pid, &ws, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      break;
    }
    ::usleep(2000);
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

}  // namespace

PtyResult runWithTerminal(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          int timeoutSeconds) {
  PtyResult r;
  int master = -1, slave = -1, out[2];
  struct termios raw;
  ::cfmakeraw(&raw);
  // The terminal has a fixed size of 24 rows by 80 columns.
  struct winsize size = {24, 80, 0, 0};
  // An empty argv or a failed openpty returns at once with empty captures and status 127.
  if (argv.empty() || ::openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    r.status = 127;
    return r;
  }
  // Held by nobody else this process starts; the child's own copy is fd 2.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(master);
    ::close(slave);
    r.status = 127;
    return r;
  }
  // args and vars own the strings that argp and envp point into, so they must stay alive until
  // execve. All of this is built before fork.
  std::vector<std::string> args = argv, vars = childEnv(env);
  auto argp = pointers(args), envp = pointers(vars);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input reads from /dev/null, so the child gets EOF at once.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    ::execve(argp[0], argp.data(), envp.data());
    // Reached only when execve fails. The child writes nothing and exits with the same 127 that
    // the setup failures use.
    _exit(127);
  }
  // Only the child may hold the terminal's other end, or reading it never
  // ends.
  ::close(slave);
  ::close(out[1]);
  // After a failed fork, the slave and write end are already closed; closing the last two ends
  // leaves nothing open.
  if (pid < 0) {
    ::close(master);
    ::close(out[0]);
    r.status = 127;
    return r;
  }
  // One deadline covers both draining and reaping, so the call ends soon after timeoutSeconds,
  // plus the time a kill takes.
  auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);
  drain(out[0], master, r, until);
  r.status = reap(pid, until);
  return r;
}

}  // namespace nimb::e2e
