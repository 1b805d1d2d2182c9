// Real runs in host mode: the devserver's own runner (or runners started
// here) executes the compiled plans. Concurrency, cancel, time-outs, masked
// secrets, outputs, artifacts and cache, two runners, a lost runner, drain.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/e2e/devserver.h"
#include "testsupport/files.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// setUp must succeed before nimb, trigger or any wait helper is used, since they all rely on env
// and the project it creates.
class RealRuns {
 public:
  // scratch lies inside the server's own directory and is shared with workflow steps through
  // environment variables.
  explicit RealRuns(std::vector<std::string> serverArgs)
      : srv(std::move(serverArgs)), scratch(fs::path(srv.dir()) / "scratch") {}

  // A project "demo" whose checkout holds these workflows.
  ::testing::AssertionResult setUp(const std::map<std::string, std::string>& workflows) {
    if (!srv.ok()) return ::testing::AssertionFailure() << srv.error();
    repo = fs::path(srv.dir()) / "repo";
    fs::create_directories(scratch);
    for (const auto& [name, text] : workflows) {
      writeFile(repo / ".github/workflows" / name, text);
    }
    // env carries the server's address and a fresh sign-in token; NIMB_PROJECT makes every later
    // command target the project created below.
    env = srv.env(srv.signIn());
    env["NIMB_PROJECT"] = "demo";
    // --local-path points the project at the repo directory written above.
    RunResult r = nimb({"projects", "create", "--slug", "demo", "--local-path",
                        repo.string()});
    if (r.status != 0) return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
  }

  RunResult nimb(std::vector<std::string> args) {
    args.insert(args.begin(), NIMB_BIN);
    return run(args, env);
  }

  std::string trigger(const std::string& workflow, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"runs", "trigger", workflow};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = nimb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Takes 36 characters from offset 4 as the run id; output of 40 characters or fewer yields "",
    // so later calls on that id fail visibly.
    return r.out.size() > 40 ? r.out.substr(4, 36) : "";
  }

  json detail(const std::string& runId) {
    // Parsing without exceptions yields a discarded value on bad output, which the is_object check
    // in waitFor passes over.
    return json::parse(nimb({"--json", "runs", "show", runId}).out, nullptr, false);
  }

  // Polls the run until pred holds or the time is up.
  json waitFor(const std::string& runId, const std::function<bool(const json&)>& pred,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    // On time-out the last detail is returned, so callers' assertions report the final state
    // instead of waiting forever.
    auto until = Clock::now() + limit;
    json d;
    while (Clock::now() < until) {
      d = detail(runId);
      if (d.is_object() && pred(d)) return d;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return d;
  }
  json waitEnded(const std::string& runId) {
    return waitFor(runId, [](const json& d) {
      // Either ending stops the wait; callers then check the conclusion.
      std::string s = d["run"]["status"];
      return s == "completed" || s == "cancelled";
    });
  }

  std::string logs(const std::string& runId) {
    return nimb({"runs", "logs", runId}).out;
  }

  DevServer srv;
  fs::path scratch, repo;
  std::map<std::string, std::string> env;
};

// jobs must already be indented as keys under "jobs:".
std::string wf(const std::string& jobs) {
  return "name: W\non: workflow_dispatch\njobs:\n" + jobs;
}

// kill with signal 0 only tests that the process exists; the guard keeps pid 0 or negative values,
// which address process groups, from passing.
bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

TEST(RealRunsTest, MatrixOfFourOnTwoSlotsRunsTwoAtATime) {
  RealRuns t({"--runner-concurrency", "2"});
  std::string file = (t.scratch / "events").string();
  // Each of the four matrix jobs appends a start and an end timestamp in nanoseconds to the shared
  // events file.
  ASSERT_TRUE(t.setUp({{"m.yml", wf(R"W(  m:
    strategy:
      matrix:
        n: [1, 2, 3, 4]
    runs-on: ubuntu-latest
    steps:
      - run: |
          echo "start $(date +%s%N)" >> "$EVENTS"
          sleep 1
          echo "end $(date +%s%N)" >> "$EVENTS"
        env:
          EVENTS: )W" + file + "\n")}}));

  std::string id = t.trigger("m.yml");
  json d = t.waitEnded(id);
  ASSERT_EQ(d["run"]["conclusion"], "success") << t.logs(id);
  std::vector<std::pair<long long, int>> ev;
  std::istringstream in(readFile(file));
  for (std::string kind; in >> kind;) {
    long long ns = 0;
    in >> ns;
    // A start counts +1 and an end -1.
    ev.push_back({ns, kind == "start" ? 1 : -1});
  }
  ASSERT_EQ(ev.size(), 8u);
  // Sweeping the sorted events gives the largest number of jobs running at once; on equal times -1
  // sorts before +1, so an end and a start at the same instant do not overlap.
  std::sort(ev.begin(), ev.end());
  int now = 0, most = 0;
  for (auto& [at, step] : ev) most = std::max(most, now += step);
  EXPECT_EQ(most, 2);
}

TEST(RealRunsTest, CancelEndsASleepingStepAndItsChildren) {
  RealRuns t({});
  // The step starts a background sleep and records both its pid and the shell's, so the test can
  // check that the shell and its child both end.
  ASSERT_TRUE(t.setUp({{"s.yml", wf(R"W(  s:
    runs-on: ubuntu-latest
    steps:
      - run: |
          sleep 600 &
          echo $! > "$PIDS/bg"
          echo $$ > "$PIDS/fg"
          echo sleeping
          sleep 600
        env:
          PIDS: )W" + t.scratch.string() + "\n")}}));

  std::string id = t.trigger("s.yml");
  auto until = Clock::now() + std::chrono::seconds(60);
  // "sleeping" is printed after both pid files are written, so they can be read once it shows.
  while (t.logs(id).find("sleeping") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pid_t bg = std::atoi(readFile(t.scratch / "bg").c_str());
  pid_t fg = std::atoi(readFile(t.scratch / "fg").c_str());
  ASSERT_TRUE(alive(bg) && alive(fg));
  // How soon is the runner's grace and beat period (a figure, not a test);
  // here only that the sleeps do not outlive the cancel.
  auto sent = Clock::now();
  ASSERT_EQ(t.nimb({"runs", "cancel", id}).status, 0);
  // Polls for up to 60 s until both processes are gone.
  while ((alive(bg) || alive(fg)) && Clock::now() - sent < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive(bg));
  EXPECT_FALSE(alive(fg));
  EXPECT_EQ(t.detail(id)["run"]["conclusion"], "cancelled");
}

TEST(RealRunsTest, JobTimeOutFailsTheJob) {
  RealRuns t({});
  // timeout-minutes 0.03 is 1.8 seconds, far shorter than the 600 s sleep.
  ASSERT_TRUE(t.setUp({{"t.yml", wf(R"W(  slow:
    runs-on: ubuntu-latest
    timeout-minutes: 0.03
    steps:
      - run: echo begun; sleep 600
)W")}}));
  std::string id = t.trigger("t.yml");
  json d = t.waitEnded(id);  // gives up long before the sleep would end
  EXPECT_EQ(d["run"]["conclusion"], "failure");
  EXPECT_EQ(d["jobs"][0]["conclusion"], "failure");
  // The step's early output is kept even though the job failed.
  EXPECT_THAT(t.logs(id), HasSubstr("begun"));
}

TEST(RealRunsTest, SecretsMaskedAcrossWrites) {
  RealRuns t({});
  // The step prints the first seven characters of the secret, pauses, then prints the rest, so
  // masking must span separate writes.
  ASSERT_TRUE(t.setUp({{"m.yml", wf(R"W(  m:
    runs-on: ubuntu-latest
    steps:
      - run: |
          printf 'token=%s' "${TOKEN:0:7}"
          sleep 0.3
          printf '%s\n' "${TOKEN:7}"
          echo "whole ${{ secrets.API_TOKEN }}"
        env:
          TOKEN: ${{ secrets.API_TOKEN }}
)W")}}));
  // The secret is set after setUp and before the trigger, so the run sees it.
  ASSERT_EQ(t.nimb({"secrets", "set", "API_TOKEN", "--value", "s3cr3t-value-xyz"}).status, 0);
  std::string id = t.trigger("m.yml");
  ASSERT_EQ(t.waitEnded(id)["run"]["conclusion"], "success") << t.logs(id);
  std::string logs = t.logs(id);
  EXPECT_THAT(logs, HasSubstr("token=***\n"));
  EXPECT_THAT(logs, HasSubstr("whole ***\n"));
  // Neither half of the secret may appear on its own.
  EXPECT_THAT(logs, Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(logs, Not(HasSubstr("value-xyz")));
}

TEST(RealRunsTest, OutputsFlowFromStepToStepAndJobToJob) {
  RealRuns t({});
  // "make" sets version with one line and notes with a delimited block; "use" runs only if the job
  // output matches, and "never" must be skipped.
  ASSERT_TRUE(t.setUp({{"o.yml", wf(R"W(  make:
    runs-on: ubuntu-latest
    outputs:
      version: ${{ steps.v.outputs.version }}
    steps:
      - id: v
        run: |
          echo "version=1.2.3" >> "$GITHUB_OUTPUT"
          {
            echo "notes<<EOF"
            echo "line one"
            echo "line two"
            echo "EOF"
          } >> "$GITHUB_OUTPUT"
      - run: echo "step saw ${{ steps.v.outputs.version }} / ${{ steps.v.outputs.notes }}"
  use:
    needs: make
    if: needs.make.outputs.version == '1.2.3'
    runs-on: ubuntu-latest
    steps:
      - run: echo "job saw ${{ needs.make.outputs.version }}"
  never:
    needs: make
    if: needs.make.outputs.version == '9'
    runs-on: ubuntu-latest
    steps:
      - run: echo never
)W")}}));
  std::string id = t.trigger("o.yml");
  json d = t.waitEnded(id);
  ASSERT_EQ(d["run"]["conclusion"], "success") << t.logs(id);
  std::string logs = t.logs(id);
  // The multi-line output keeps its newline when substituted into the later step.
  EXPECT_THAT(logs, HasSubstr("step saw 1.2.3 / line one\nline two"));
  EXPECT_THAT(logs, HasSubstr("job saw 1.2.3\n"));
  for (const json& j : d["jobs"]) {
    // Jobs are found by key, not by position.
    if (j["key"] == "never") {
      EXPECT_EQ(j["conclusion"], "skipped");
    }
  }
}

TEST(RealRunsTest, ArtifactAndCacheRoundTripsByteForByte) {
  RealRuns t({});
  // The cache key carries the run number while restore-keys is the bare prefix, so the second run
  // can only restore through the prefix.
  ASSERT_TRUE(t.setUp({{"a.yml", wf(R"W(  a:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/cache@v4
        id: cache
        with:
          path: deps
          key: deps-${{ github.run_number }}
          restore-keys: deps-
      - run: |
          echo "hit=${{ steps.cache.outputs.cache-hit }}"
          mkdir -p deps out
          if [ ! -f deps/blob ]; then head -c 300000 /dev/urandom > deps/blob; fi
          cp deps/blob out/blob
          sha256sum deps/blob
      - uses: actions/upload-artifact@v4
        with:
          name: blob
          path: out/
)W")}}));
  std::string first = t.trigger("a.yml");
  ASSERT_EQ(t.waitEnded(first)["run"]["conclusion"], "success") << t.logs(first);
  std::string second = t.trigger("a.yml");
  ASSERT_EQ(t.waitEnded(second)["run"]["conclusion"], "success") << t.logs(second);
  std::string l1 = t.logs(first), l2 = t.logs(second);
  // sha256sum prints 64 hex digits, two spaces and the file name, so the digest is the 64
  // characters before "  deps/blob"; "" when that text is missing or too early.
  auto digest = [](const std::string& l) {
    size_t at = l.find("  deps/blob");
    return at == std::string::npos || at < 64 ? "" : l.substr(at - 64, 64);
  };
  ASSERT_FALSE(digest(l1).empty()) << l1;
  // The second run restored the first run's blob through the prefix key.
  EXPECT_EQ(digest(l2), digest(l1));
  EXPECT_THAT(l1, HasSubstr("hit=false"));
  EXPECT_THAT(l2, HasSubstr("hit=false"));  // a prefix match is no exact hit
  EXPECT_THAT(t.nimb({"cache", "list"}).out, HasSubstr("deps-1"));

  // The artifact downloads as a tar.gz holding the very bytes.
  json arts = json::parse(t.nimb({"--json", "artifacts", "list"}).out);
  ASSERT_FALSE(arts.empty());
  fs::path tgz = t.scratch / "blob.tar.gz";
  ASSERT_EQ(t.nimb({"artifacts", "download", arts[0]["id"], "--out", tgz.string()}).status, 0);
  fs::path unpacked = t.scratch / "unpacked";
  fs::create_directories(unpacked);
  // The downloaded tarball is unpacked with the system tar and its blob hashed, to compare with
  // the digest the second run printed.
  RunResult tar = run({"/bin/tar", "-xzf", tgz.string(), "-C", unpacked.string()});
  ASSERT_EQ(tar.status, 0) << tar.err;
  RunResult sum = run({"/usr/bin/sha256sum", (unpacked / "blob").string()});
  EXPECT_EQ(sum.out.substr(0, 64), digest(l2));
}

TEST(RealRunsTest, TwoRunnersShareOneRunsJobs) {
  // Two built-in runners; the two parallel two-second jobs must land on different ones.
  RealRuns t({"--runners", "2"});
  ASSERT_TRUE(t.setUp({{"p.yml", wf(R"W(  a:
    runs-on: ubuntu-latest
    steps:
      - run: sleep 2
  b:
    runs-on: ubuntu-latest
    steps:
      - run: sleep 2
)W")}}));
  std::string id = t.trigger("p.yml");
  json d = t.waitEnded(id);
  ASSERT_EQ(d["run"]["conclusion"], "success");
  EXPECT_NE(d["jobs"][0]["runner_name"], d["jobs"][1]["runner_name"]);
  // The second runner appears as "local-2".
  EXPECT_THAT(t.nimb({"runners", "list"}).out, HasSubstr("local-2"));
}

TEST(RealRunsTest, DrainHoldsNewJobsUntilUndrained) {
  RealRuns t({});
  ASSERT_TRUE(t.setUp({{"d.yml", wf("  d:\n    runs-on: ubuntu-latest\n    steps:\n"
                                    "      - run: echo done\n")}}));
  json runners;
  // The runner may register only after the server is up, so this polls for up to 30 s.
  auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    runners = json::parse(t.nimb({"--json", "runners", "list"}).out);
    if (!runners.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_EQ(runners[0]["status"], "online");
  std::string runner = runners[0]["id"];
  ASSERT_EQ(t.nimb({"runners", "drain", runner}).status, 0);
  // The pause lets the runner learn of the drain before the run is queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // one beat
  std::string id = t.trigger("d.yml");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A drained runner takes no new job, so the run is still queued.
  EXPECT_EQ(t.detail(id)["run"]["status"], "queued");
  ASSERT_EQ(t.nimb({"runners", "undrain", runner}).status, 0);
  // After undrain the same runner picks up the waiting run.
  EXPECT_EQ(t.waitEnded(id)["run"]["conclusion"], "success");
}

// A runner started by hand, so that the test can kill it mid-job.
// Running, not gone or a zombie nobody has reaped yet.
bool running(pid_t pid) {
  // The state follows the last ')' and a space, since the command name in parentheses may itself
  // hold spaces or ')'; a stat without ')' or too short counts as not running.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The children of pid, from every process's parent field.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Only numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") " come the state and then the parent pid.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(RealRunsTest, TheLocalRunnerEndsWithAServerKilledOutright) {
  DevServer srv(std::vector<std::string>{});
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::vector<pid_t> runners;
  auto until = Clock::now() + std::chrono::seconds(60);
  // The runner is forked by the devserver, so it shows up among its children once started.
  while (runners.empty() && Clock::now() < until) {
    runners = childrenOf(srv.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(runners.size(), 1u);
  // SIGKILL gives the server no chance to stop its runner, so the runner has to notice the loss by
  // itself.
  srv.stop(SIGKILL);
  until = Clock::now() + std::chrono::seconds(60);
  while (running(runners[0]) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(running(runners[0]));
}

TEST(RealRunsTest, AServerWithItsRunnerStopsOnSigterm) {
  // The runner's claim waits on the server for work; a stop must not wait
  // that out (the helper gives up after 10 s, a claim waits 20).
  DevServer srv(std::vector<std::string>{});
  ASSERT_TRUE(srv.ok()) << srv.error();
  auto until = Clock::now() + std::chrono::seconds(60);
  // "waiting for jobs" in the server log marks the runner as ready; the pause after it lets the
  // claim reach the server.
  while (srv.log().find("waiting for jobs") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its claim is in
  // A result of -1 fails the test, with the server log attached.
  EXPECT_NE(srv.stop(SIGTERM), -1) << srv.log();
}

TEST(RealRunsTest, KilledRunnerLeavesItsJobFailedAsRunnerLost) {
  // No built-in runners and a 2 s lease, so only the runner forked below takes the job and a lost
  // lease shows quickly.
  RealRuns t({"--runners", "0", "--lease-seconds", "2"});
  ASSERT_TRUE(t.setUp({{"k.yml", wf("  k:\n    runs-on: ubuntu-latest\n    steps:\n"
                                    "      - run: echo working; sleep 20\n")}}));
  json enroll = json::parse(t.nimb({"--json", "runners", "enroll"}).out);
  // nimb-runner is looked for next to the devserver binary.
  fs::path runnerBin = fs::path(NIMB_DEVSERVER_BIN).parent_path() / "nimb-runner";
  fs::path work = t.scratch / "runner";
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so kill(-pid) reaches the runner and every step
    // process it starts.
    setpgid(0, 0);
    // The runner's output goes to /dev/null so it does not mix into the test's output.
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(runnerBin.c_str(), runnerBin.c_str(), "join", "--control", t.srv.url().c_str(),
          "--token", enroll["token"].get<std::string>().c_str(), "--labels", "ubuntu-latest",
          "--work", work.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves at once, without the cleanup the forked copy of
    // the test would otherwise run.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string id = t.trigger("k.yml");
  auto until = Clock::now() + std::chrono::seconds(60);
  while (t.logs(id).find("working") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The runner and everything it started go at once.
  kill(-pid, SIGKILL);
  // Reaps the runner so it does not linger as a zombie.
  waitpid(pid, nullptr, 0);
  // Once the 2 s lease runs out, the job is expected to end as failed with "runner lost".
  json d = t.waitEnded(id);
  EXPECT_EQ(d["run"]["conclusion"], "failure");
  EXPECT_EQ(d["jobs"][0]["error"], "runner lost");
  EXPECT_THAT(t.logs(id), HasSubstr("runner lost"));
}

TEST(RealRunsTest, ExecOfAFailingTestShowsItsRealOutput) {
  RealRuns t({});
  ASSERT_TRUE(t.setUp({{"ci.yml", wf(R"W(  test:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: ./test.sh
)W")}}));
  // A separate git repository holding the script; exec runs ci.yml against this directory instead
  // of the project's checkout.
  fs::path work = t.scratch / "work";
  // The script writes one line to stdout and one to stderr, then exits 4.
  writeFile(work / "test.sh", "#!/bin/sh\necho \"checking add\"\necho \"FAIL: add(2,2) = 5\" >&2\nexit 4\n");
  fs::permissions(work / "test.sh", fs::perms::owner_all);
  ASSERT_EQ(run({"/usr/bin/git", "-C", work.string(), "init", "-q"}).status, 0);
  run({"/usr/bin/git", "-C", work.string(), "add", "."});
  // The identity is passed with -c, so the commit needs no git configuration.
  run({"/usr/bin/git", "-C", work.string(), "-c", "user.email=t@example.com", "-c",
       "user.name=t", "commit", "-qm", "init"});
  RunResult r = t.nimb({"exec", "ci.yml", "--dir", work.string()});
  // Whatever the script's exit code, nimb exits 1 for a failed run.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: run concluded failure\n");
  EXPECT_THAT(r.out, HasSubstr("checking add\n"));
  // The script's stderr line also appears in nimb's stdout.
  EXPECT_THAT(r.out, HasSubstr("FAIL: add(2,2) = 5\n"));
  EXPECT_THAT(r.out, HasSubstr(": failure\n"));
}

}  // namespace
}  // namespace nimb::e2e
