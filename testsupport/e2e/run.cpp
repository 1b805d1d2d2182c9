/*
 * Runs a program with all three standard streams on pipes: it writes the given text to stdin and
 * captures stdout and stderr into a RunResult. runIn creates the pipes, builds argv and the
 * environment with childEnv and pointers, then forks and execs. pump writes and reads in one poll
 * loop until both output pipes close or the 120 s deadline passes. After that the child is waited
 * for, and killed if it is still running. run is runIn in the current directory. A setup failure
 * gives status 127 and a short reason in err.
 */
#include "testsupport/e2e/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// This is the process's own environment, which childEnv copies from.
extern char** environ;

namespace nimb::e2e {
namespace {

constexpr auto kTimeout = std::chrono::seconds(120);

// Feeds stdin and drains both pipes until the child closes them.
void pump(int in, int out, int err, const std::string& text, RunResult& r,
          std::chrono::steady_clock::time_point until) {
  // written counts the bytes of text already delivered. Standard input is closed once written
  // reaches text.size().
  size_t written = 0;
  // With no text, standard input closes before the loop, so the child reads EOF immediately.
  if (text.empty()) {
    ::close(in);
    in = -1;
  }
  // The loop ends when both output pipes close, whatever the state of stdin. A stdin end still
  // open afterwards is closed below.
  while (out >= 0 || err >= 0) {
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // ends points at out and err themselves, so closing one sets that variable to -1 and lets the
    // outer loop end.
    int* ends[2] = {&out, &err};
    std::string* bufs[2] = {&r.out, &r.err};
    for (int k = 0; k < 2; k++) {
      if (*ends[k] < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[65536];
      ssize_t n = ::read(*ends[k], buf, sizeof buf);
      if (n > 0) {
        bufs[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(*ends[k]);
        *ends[k] = -1;
      }
    }
    // POLLERR or POLLHUP on stdin also leads to a write. That write fails and closes the end.
    if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Writes go out in pieces. If the pipe takes 65536 bytes of a 100000-byte text, the next
      // pass writes from offset 65536.
      ssize_t n = ::write(in, text.data() + written, text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EINTR) written = text.size();  // reader gone
      if (written == text.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
}

}  // namespace

RunResult runIn(const std::string& dir, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env,
                const std::string& stdinText) {
  RunResult r;
  int in[2], out[2], err[2];
  // The calls short-circuit, so the first failure stops the rest.
  if (argv.empty() || ::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) ||
      ::pipe2(err, O_CLOEXEC)) {
    r.status = 127;
    r.err = "run: cannot start";
    return r;
  }
  std::vector<std::string> args = argv, vars = childEnv(env);
  auto argp = pointers(args), envp = pointers(vars);
  // Built before fork: the child only makes system calls.
  const std::string failed = "run: cannot execute " + argv[0] + "\n";
  // A child whose stdin reader goes away must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // A failed chdir exits 127 without writing a message.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(127);
    ::execve(argp[0], argp.data(), envp.data());
    // The message goes to the stderr pipe, so the parent finds it in r.err.
    ssize_t ignored = ::write(2, failed.data(), failed.size());
    (void)ignored;
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    r.status = 127;
    r.err = "run: fork failed";
    return r;
  }
  // pump and the wait below share this deadline.
  auto until = std::chrono::steady_clock::now() + kTimeout;
  pump(in[1], out[0], err[0], stdinText, r, until);
  int ws = 0;
  // The same polling wait as the terminal variant. A child killed at the deadline reports 137.
  while (::waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      break;
    }
    ::usleep(2000);
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const std::string& stdinText) {
  return runIn("", argv, env, stdinText);
}

// Drops every variable that starts with NIMB_ and every key that extra sets, then appends extra in
// key order (std::map order). An entry with no '=' uses the whole entry as its key, because find
// returns npos.
std::vector<std::string> childEnv(
    const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // rfind with position 0 is a prefix test.
    if (key.rfind("NIMB_", 0) == 0 || extra.count(key)) continue;
    out.push_back(kv);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// The pointers stay valid only while v is alive and unchanged. The trailing null ends the list
// that execve reads.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace nimb::e2e
