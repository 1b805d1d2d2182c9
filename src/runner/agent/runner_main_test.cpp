// The nimb-runner program as its users start it, against the fake control
// plane.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/fake_plane.h"

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;
using testing_support::FakePlane;
namespace fs = std::filesystem;

// The program in the background, its output going to a file.
class Child {
 public:
  // Prepends NIMB_RUNNER_BIN as argv[0] and gives the program only PATH, HOME and the variables
  // passed in, so nothing from the test's own environment reaches it. The argv and envp arrays
  // point into args and vars, which stay alive until execve in the child. Each start truncates
  // outFile, so the file holds one run's output.
  Child(std::vector<std::string> args, const std::map<std::string, std::string>& env,
        const std::string& outFile) {
    args.insert(args.begin(), NIMB_RUNNER_BIN);
    std::vector<std::string> vars = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // O_CLOEXEC closes this descriptor across execve, but the dup2 copies on 1 and 2 do not carry
    // the flag, so the program keeps only stdout and stderr on the file.
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    // In the child, exit status 127 is what wait() reports when execve fails, for example when the
    // binary path does not exist.
    if (pid_ == 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fd);
  }
  // Kills and reaps a program that is still running, so a failed assertion leaves no runner
  // behind; wait() sets pid_ to -1 once it has reaped, which skips this.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, or -1 when it still runs after 20 s.
  int wait() {
    // 2000 polls of 10 ms give the 20 s limit. Death by signal maps to 128 plus the signal number,
    // so SIGKILL (9) gives 137.
    for (int i = 0; i < 2000; i++) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class RunnerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place. work_ is not created here; the runner creates it, and the
    // first test checks its mode.
    char tmpl[] = "/tmp/nimb-runner-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    work_ = root_ + "/work";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string output() const {
    std::stringstream s;
    s << std::ifstream(root_ + "/out").rdbuf();
    return s.str();
  }
  std::unique_ptr<Child> start(std::vector<std::string> extra = {},
                               std::map<std::string, std::string> env = {}) {
    // Every start joins this fake plane with work_ as its work folder; extra arguments follow, so
    // a test can add --token or override nothing else by position.
    std::vector<std::string> args = {"join", "--control", plane_.url(), "--work", work_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(args, env, root_ + "/out");
  }
  // Waits for heartbeats from the runner of that id.
  bool beating(const std::string& id) {
    // The count is read under the plane's lock, then the wait needs at least two heartbeats after
    // it plus a registered runner: with from = 5, beats must reach 7.
    int from = 0;
    {
      std::lock_guard<std::mutex> lock(plane_.mu);
      from = plane_.beats;
    }
    return plane_.waitFor([&] { return plane_.beats > from + 1 && plane_.runners.count(id); });
  }
  // lstat reports a link's own mode rather than its target's; the mask keeps permission and
  // special bits and drops the file type. A failed lstat leaves st zeroed, so 0 comes back.
  static unsigned mode(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  FakePlane plane_;
  std::string root_, work_;
};

TEST_F(RunnerProgram, JoinsOnceAndComesBackWithItsCredential) {
  auto child = start({"--name", "builder", "--labels", "gpu"},
                     {{"NIMB_RUNNER_JOIN_TOKEN", "nimbj_test"}});
  ASSERT_TRUE(beating("r1")) << output();
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    const nlohmann::json& b = plane_.runners["r1"];
    // The runner's labels start with "self-hosted" and end with those given by --labels.
    EXPECT_EQ(b.at("labels").at(0), "self-hosted");
    EXPECT_EQ(b.at("labels").back(), "gpu");
    EXPECT_GT(b.at("cpus").get<int>(), 0);
  }
  EXPECT_EQ(mode(work_), 0700u);
  EXPECT_EQ(mode(work_ + "/runner.json"), 0600u);
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(), 0) << output();
  EXPECT_THAT(output(), HasSubstr("joined as"));
  EXPECT_THAT(output(), HasSubstr("nimb-runner: stopped"));

  // The token is spent; the credential in the work folder is enough.
  child = start();
  // The second start has no token, so it can only come back through runner.json; a single entry in
  // runners afterwards shows it did not join a second time.
  ASSERT_TRUE(beating("r1")) << output();
  child->signal(SIGINT);
  EXPECT_EQ(child->wait(), 0) << output();
  std::lock_guard<std::mutex> lock(plane_.mu);
  EXPECT_EQ(plane_.runners.size(), 1u);
}

TEST_F(RunnerProgram, DeletionRevokesAndEndsIt) {
  auto child = start({"--token", "nimbj_test"});
  ASSERT_TRUE(beating("r1")) << output();
  // After deletion the runner exits with status 1 and removes runner.json from the work folder.
  plane_.deleteRunners();
  EXPECT_EQ(child->wait(), 1);
  EXPECT_THAT(output(), HasSubstr("nimb-runner: runner r1 was deleted on the control plane; its "
                                  "credential is revoked"));
  EXPECT_FALSE(fs::exists(work_ + "/runner.json"));
}

TEST_F(RunnerProgram, ClearRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The first two cases are usage errors (status 2). The two using root_/w get a fresh folder with
  // no credential. The last points at a different control URL than the one stored in
  // work_/runner.json, which is written below.
  std::vector<Case> cases = {
      {{"join"}, 2, "missing --control"},
      {{"join", "--control", plane_.url(), "--concurrency", "0"}, 2, "concurrency"},
      {{"join", "--control", plane_.url(), "--work", root_ + "/w"}, 1, "give --token"},
      {{"join", "--control", plane_.url(), "--work", root_ + "/w", "--token", "nimbj_wrong"},
       1,
       "refused the join token"},
      {{"join", "--control", "http://127.0.0.1:1", "--work", work_}, 1, "belongs to runner"},
  };
  // A work folder that holds another control plane's credential.
  fs::create_directories(work_);
  ::chmod(work_.c_str(), 0700);
  std::ofstream(work_ + "/runner.json")
      << R"({"control_url":")" << plane_.url() << R"(","runner_id":"rx","credential":"c"})";
  ::chmod((work_ + "/runner.json").c_str(), 0600);
  for (const Case& c : cases) {
    // A new Child per case truncates the output file, so output() shows only this case; the
    // destructor runs at the end of each iteration.
    Child child(c.args, {}, root_ + "/out");
    EXPECT_EQ(child.wait(), c.status) << output();
    std::string out = output();
    EXPECT_THAT(out, HasSubstr(c.message));
    EXPECT_THAT(out, HasSubstr("nimb-runner: "));
  }
}

}  // namespace
}  // namespace nimb::runner::agent
