#include "devserver/embedded_runner.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

namespace nimb::devserver {

namespace fs = std::filesystem;

namespace {

// Labels the usual workflows ask for; the runner adds its OS and
// architecture and self-hosted.
constexpr const char* kLabels = "ubuntu-latest,ubuntu-24.04,self-hosted";

[[noreturn]] void execRunner(const std::vector<std::string>& args, pid_t server) {
  // The server waits for its stop signals with them blocked; a runner
  // inheriting that mask would never see the death signal below.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A runner must not outlive a server that was killed outright, even one
  // that died before this line.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != server) _exit(0);
  // Standard output stays the server's own: the runner writes to stderr.
  dup2(2, 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::string runnerBeside() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "nimb-runner";
  return (self.parent_path() / "nimb-runner").string();
}

std::string mintJoinToken(Store& s, const std::string& name) {
  EnrollToken t;
  t.id = newUUID();
  t.name = name;
  std::string token = "nimbj_" + randomHex(24);
  t.tokenHash = sha256Hex(token);
  t.expiresAt = std::chrono::system_clock::now() + std::chrono::minutes(10);
  s.fleet.enrollTokens.push_back(t);
  return token;
}

Status EmbeddedRunners::start(Store& s, const std::string& controlURL) {
  std::string bin = s.opts.runnerBin.empty() ? runnerBeside() : s.opts.runnerBin;
  if (s.opts.runners > 0 && access(bin.c_str(), X_OK) != 0)
    return errorf("no runner program at {}", bin);
  for (int i = 1; i <= s.opts.runners; i++) {
    std::string name = s.opts.runners == 1 ? "local" : fmt::format("local-{}", i);
    fs::path work = fs::path(s.opts.runnerWork) / name;
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return errorf("cannot create {}: {}", work.string(), ec.message());
    ::chmod(s.opts.runnerWork.c_str(), 0700);
    ::chmod(work.c_str(), 0700);
    // A runner that joined before keeps its credential; a token is only
    // needed for the first start.
    std::vector<std::string> args = {bin, "join", "--control", controlURL,
                                     "--name", name, "--labels", kLabels,
                                     "--concurrency",
                                     std::to_string(s.opts.runnerConcurrency),
                                     "--work", work.string()};
    if (!fs::exists(work / "runner.json")) {
      std::lock_guard<std::mutex> lock(s.mu);
      args.push_back("--token");
      args.push_back(mintJoinToken(s, name));
    }
    pid_t server = getpid();
    pid_t pid = fork();
    if (pid == 0) execRunner(args, server);
    if (pid < 0) return errorf("cannot start {}", bin);
    pids_.push_back(pid);
  }
  return Status();
}

void EmbeddedRunners::stop() {
  for (pid_t pid : pids_) kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (pid_t pid : pids_) {
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pids_.clear();
}

}  // namespace nimb::devserver
