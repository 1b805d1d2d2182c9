/*
 * Runs a program through posix_spawnp, feeding its standard input from a pipe holding opts.input
 * or from /dev/null. Standard output is always captured through a pipe, and standard error too
 * when asked. runProcess makes the pipes, spawns, closes its copies of the child's ends, lets pump
 * exchange data under poll until every pipe is done, and only then waits. processOutput adds the
 * rule that a non-zero status is an error.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "support/oserror.h"
#include "support/unique_fd.h"

extern char** environ;

namespace nimb {
namespace {

// Both ends are close-on-exec so no child inherits them; the dup2 actions give the child fresh
// descriptors 0, 1 and 2 without that flag.
Status makePipe(UniqueFd& r, UniqueFd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return osError("pipe", "", errno);
  r.reset(p[0]);
  w.reset(p[1]);
  return Status();
}

// The child starts with default signal handling and nothing blocked, whatever
// this process did with interrupts or broken pipes.
struct SpawnAttr {
  posix_spawnattr_t a;
  // Signals are reset to default because ignored signals stay ignored across exec.
  SpawnAttr() {
    posix_spawnattr_init(&a);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&a, &none);
    posix_spawnattr_setsigdefault(&a, &defaults);
    posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// Writes to a pipe without letting a reader that went away raise SIGPIPE in
// this process: the signal is blocked for the call and a pending one is
// consumed.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  // A write to a closed pipe leaves SIGPIPE pending on this thread while it is blocked. The zero
  // timeout takes that signal without waiting, so restoring the mask does not deliver it.
  if (w < 0 && saved == EPIPE) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// Moves bytes between this process and the child's pipes until both output
// pipes are at their end.
Status pump(UniqueFd& in, const std::string& input, UniqueFd& out, UniqueFd& err,
            ProcessResult& r) {
  size_t written = 0;
  // Non-blocking input lets a large write return a partial count instead of stalling while the
  // child waits for its full output pipe to be drained.
  if (in.get() >= 0) fcntl(in.get(), F_SETFL, O_NONBLOCK);
  char buf[16384];
  // Each pipe leaves the poll set once it is reset; with no input, inW stays unset and only the
  // outputs are polled.
  while (out.get() >= 0 || err.get() >= 0 || in.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.get() >= 0) fds[n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[n++] = {err.get(), POLLIN, 0};
    if (in.get() >= 0) fds[n++] = {in.get(), POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return osError("poll", "", errno);
    }
    for (int i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.get()) {
        ssize_t w = writeNoSigpipe(in.get(), input.data() + written, input.size() - written);
        // An empty input writes zero bytes and closes the pipe at once, so the child sees the end
        // of its input.
        if (w > 0) written += static_cast<size_t>(w);
        // A child that stops reading early is its own business.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.reset();
        continue;
      }
      UniqueFd& src = fds[i].fd == out.get() ? out : err;
      std::string& dst = fds[i].fd == out.get() ? r.out : r.err;
      ssize_t got = ::read(src.get(), buf, sizeof buf);
      // Poll reported this pipe ready, so the read does not wait; a read of 0 marks the end and
      // drops the pipe.
      if (got > 0) {
        dst.append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        src.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return osError("read", "pipe", errno);
      }
    }
  }
  return Status();
}

Status waitChild(pid_t pid, ProcessResult& r) {
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return osError("wait", "", errno);
  }
  // A death by signal is reported as 128 plus the signal, as shells do, e.g. 137 for signal 9.
  if (WIFSIGNALED(ws)) {
    r.signaled = true;
    r.exitStatus = 128 + WTERMSIG(ws);
  } else {
    r.exitStatus = WEXITSTATUS(ws);
  }
  return Status();
}

}  // namespace

Expected<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& opts) {
  if (argv.empty()) return errorf("run: no program given");
  UniqueFd inR, inW, outR, outW, errR, errW;
  NIMB_TRY(makePipe(outR, outW));
  if (opts.captureStderr) NIMB_TRY(makePipe(errR, errW));
  if (opts.input) NIMB_TRY(makePipe(inR, inW));

  FileActions fa;
  if (opts.input) {
    posix_spawn_file_actions_adddup2(&fa.fa, inR.get(), 0);
  } else {
    // Without input the child reads /dev/null, never this process's own standard input.
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa.fa, outW.get(), 1);
  if (opts.captureStderr) {
    posix_spawn_file_actions_adddup2(&fa.fa, errW.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  SpawnAttr attr;
  pid_t pid = 0;
  // posix_spawnp returns its error number rather than setting errno, so rc goes to osError.
  int rc = posix_spawnp(&pid, cargv[0], &fa.fa, &attr.a, cargv.data(), environ);
  if (rc != 0) return osError("run", argv[0], rc);
  // Only the child keeps its ends; our copies would hide the end of output.
  inR.reset();
  outW.reset();
  errW.reset();

  ProcessResult r;
  Status pumped = pump(inW, opts.input ? *opts.input : std::string(), outR, errR, r);
  // The read ends close before waiting even when pump failed, so a child still writing gets a
  // broken pipe instead of blocking waitpid forever.
  outR.reset();
  errR.reset();
  inW.reset();
  Status waited = waitChild(pid, r);
  // The child is reaped before either error is returned; a pump error is reported before a wait
  // error.
  NIMB_TRY(pumped);
  NIMB_TRY(waited);
  return r;
}

Error exitError(const ProcessResult& r) {
  if (r.signaled) return errorf("signal: {}", r.exitStatus - 128);
  return errorf("exit status {}", r.exitStatus);
}

Expected<std::string> processOutput(const std::vector<std::string>& argv,
                                  const ProcessOptions& opts) {
  Expected<ProcessResult> r = runProcess(argv, opts);
  NIMB_TRY(r);
  // Any non-zero status becomes an error and the captured output is dropped.
  if (r->exitStatus != 0) return exitError(*r);
  return std::move(r->out);
}

}  // namespace nimb
