/*
 * Starts the nimb-devserver binary as a child process for end-to-end tests and tears it down. The
 * constructor forks and execs it with port 0 in a fresh temp folder, with standard output and
 * error sent to files there. It then polls the output file for the listening line to learn the
 * URL. The destructor and stop() signal the child and reap it, and the destructor also removes the
 * folder. signIn and env give tests a token and an environment pointing at this server.
 */
#include "testsupport/e2e/devserver.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testsupport/files.h"

namespace nimb::e2e {

namespace {

using nimb::testing_support::readFile;

// The child: output into files, the test user in the environment, exec.
[[noreturn]] void execServer(const std::string& dir,
                             const std::vector<std::string>& args) {
  int out = ::open((dir + "/server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open((dir + "/server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Exit code 127 tells the parent that the child never got to exec.
  if (out < 0 || err < 0) _exit(127);
  dup2(out, 1);
  dup2(err, 2);
  setenv("NIMB_DEV_USER", DevServer::kUser, 1);
  setenv("NIMB_DEV_PASSWORD", DevServer::kPassword, 1);
  // Each server keeps its state in its own folder, never the user's.
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // execv returns only when it failed.
  _exit(127);
}

}  // namespace

DevServer::DevServer(const std::vector<std::string>& extraArgs) {
  char tmpl[] = "/tmp/nimb-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  std::vector<std::string> args = {NIMB_DEVSERVER_BIN, "--addr", "127.0.0.1",
                                   "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  pid_ = fork();
  // The child branch never returns, so only the parent runs the code below.
  if (pid_ == 0) execServer(dir_, args);
  if (pid_ < 0) {
    why_ = "fork failed";
    return;
  }
  const std::string marker = "listening on ";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    std::string out = readFile(dir_ + "/server.out");
    size_t at = out.find(marker);
    size_t nl = at == std::string::npos ? at : out.find('\n', at);
    if (nl != std::string::npos) {
      url_ = out.substr(at + marker.size(), nl - at - marker.size());
      return;
    }
    int st = 0;
    // The child is reaped if it exited; pid_ -1 then makes ok() false and keeps the destructor
    // from signalling a reused pid.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "the server ended before listening";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout pid_ stays set, so the destructor still terminates the server.
  why_ = "the server did not start listening within 15 seconds";
}

DevServer::~DevServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    bool ended = false;
    // SIGTERM gets 300 polls of 10 ms, about 3 seconds, before SIGKILL and a blocking wait so no
    // zombie is left.
    for (int i = 0; i < 300 && !ended; i++) {
      ended = waitpid(pid_, &st, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int DevServer::stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int st = 0;
  // 1000 polls of 10 ms give the 10-second limit. On success pid_ becomes -1 so the destructor
  // skips killing; on timeout the destructor still does.
  for (int i = 0; i < 1000; i++) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string DevServer::error() const {
  return why_ + "\n" + log();
}

std::string DevServer::log() const {
  return dir_.empty() ? "" : readFile(dir_ + "/server.err");
}

std::string DevServer::signIn() const {
  httplib::Client cli(url_);
  nlohmann::json body = {{"email", kUser}, {"password", kPassword},
                         {"name", "e2e"}, {"days", 0}};
  auto res = cli.Post("/api/v1/auth/token", body.dump(), "application/json");
  // A transport failure, a status of 300 or above, or a reply without a string token all give "".
  if (!res || res->status >= 300) return "";
  auto v = nlohmann::json::parse(res->body, nullptr, false);
  if (!v.is_object() || !v.contains("token") || !v["token"].is_string())
    return "";
  return v["token"].get<std::string>();
}

std::map<std::string, std::string> DevServer::env(const std::string& token) const {
  std::map<std::string, std::string> e = {{"NIMB_SERVER", url_},
                                          {"XDG_CONFIG_HOME", dir_ + "/config"}};
  if (!token.empty()) e["NIMB_TOKEN"] = token;
  return e;
}

}  // namespace nimb::e2e
