// exec against the local control plane: the bundle stored once per content,
// live logs, artifacts, --json, failures and an interrupt mid-run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle/bundle.h"
#include "client/client.h"
#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using json = nlohmann::json;

// Builds n steps, each echoing "step i" and then sleeping 0.2 s. The six-space indent places each
// item under the `steps:` key of long.yml. With n = 60 a full run takes at least 12 s, which
// leaves the stop tests time to act while it is still streaming.
std::string steps(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) {
    s += "      - name: Step " + std::to_string(i) + "\n        run: echo step " +
         std::to_string(i) + "; sleep 0.2\n";
  }
  return s;
}

// Each test gets a fresh dev server holding three workflows. It also gets a work folder of two
// files (main.c and lib/util.h) to bundle, a signed-in environment on project demo, and TMPDIR
// pointed at tmp so that leftovers() can see what nimb leaves behind.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    fs::path base(srv.dir());
    fs::path wf = base / "repo" / ".github" / "workflows";
    // Copies main.c from the bundled folder into out/ and uploads it as the artifact "report". The
    // copy fails when --dir lacks main.c, and ChecksBeforeBundling depends on that failure.
    writeFile(wf / "ci.yml", R"(name: CI
on: workflow_dispatch
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - name: Greet
        run: |
          echo hello from exec
          mkdir -p out && cp main.c out/
      - name: Upload
        uses: actions/upload-artifact@v4
        with:
          name: report
          path: out/
)");
    // Exits with 3, yet the tests expect nimb itself to exit 1 and report only the run's
    // conclusion.
    writeFile(wf / "fail.yml", R"(name: Fail
on: workflow_dispatch
jobs:
  check:
    runs-on: ubuntu-latest
    steps:
      - name: Break
        run: |
          echo about to fail
          exit 3
)");
    writeFile(wf / "long.yml", "name: Long\non: workflow_dispatch\njobs:\n  slow:\n"
                               "    runs-on: ubuntu-latest\n    steps:\n" + steps(60));
    work = base / "work";
    writeFile(work / "main.c", "int main(void) { return 0; }\n");
    writeFile(work / "lib" / "util.h", "#pragma once\n");
    // Any temporary file nimb creates under TMPDIR lands here. leftovers() counts the entries, and
    // every run, whether it passes or fails, must leave zero.
    tmp = base / "tmp";
    fs::create_directories(tmp);
    env = srv.env(srv.signIn());
    env["NIMB_PROJECT"] = "demo";
    env["TMPDIR"] = tmp.string();
    // The project's local path is the repo, so workflow names are resolved against the files
    // written above.
    RunResult r = nimb({"projects", "create", "--slug", "demo", "--local-path",
                        (base / "repo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult nimb(std::vector<std::string> args) {
    args.insert(args.begin(), NIMB_BIN);
    return run(args, env);
  }
  // Puts "exec --dir <work>" before the given words, so exec({"ci.yml"}) runs `nimb exec --dir
  // <work> ci.yml`. Later words can still add options or repeat --dir.
  RunResult exec(std::vector<std::string> args) {
    args.insert(args.begin(), {"exec", "--dir", work.string()});
    return nimb(args);
  }
  // Counts only the direct entries of tmp, without recursing.
  size_t leftovers() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
  }

  DevServer srv;
  fs::path work, tmp;
  std::map<std::string, std::string> env;
};

TEST_F(ExecTest, UploadsOncePerContentAndStreamsLogs) {
  RunResult r = exec({"ci.yml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Two files means main.c and lib/util.h. The bundle id is 16 hex digits, and the run id is a
  // 36-character UUID followed by its number, #1 for the first run.
  EXPECT_THAT(r.out, MatchesRegex("bundled 2 files from " + work.string() +
                                  " \\([0-9.]+[BK]\\)\n"
                                  "uploaded bundle-[0-9a-f]{16}\n"
                                  "run [0-9a-f-]{36} \\(#1\\) started\n"
                                  "(.|\n)*"));
  // Each step: one header, its log once, one closing line.
  EXPECT_THAT(r.out, HasSubstr("== build \u203a Greet\n"));
  EXPECT_THAT(r.out, HasSubstr("-- Greet: success\n"));
  EXPECT_THAT(r.out, HasSubstr("-- Upload: success\n"));
  EXPECT_THAT(r.out, MatchesRegex("(.|\n)*\nrun [0-9a-f]{8}: success\n"));
  // The log echoes the script line, then its output line: the output line
  // must come exactly once.
  size_t hello = r.out.find("\nhello from exec\n");
  ASSERT_NE(hello, std::string::npos);
  // Searching again from hello + 1 catches a second copy of the output line anywhere after the
  // first.
  EXPECT_EQ(r.out.find("\nhello from exec\n", hello + 1), std::string::npos);
  EXPECT_EQ(leftovers(), 0u);

  // Unchanged content: looked up, not uploaded. The option names the
  // workflow; the positional argument is ignored.
  r = exec({"no-such-workflow", "--workflow", "ci.yml", "--ref", "refs/heads/x"});
  ASSERT_EQ(r.status, 0) << r.err;
  // This is the second run, so it is #2. Reuse depends only on the bundled content, not on the
  // workflow name or ref given.
  EXPECT_THAT(r.out, MatchesRegex("bundled 2 files[^\n]*\nreusing bundle-[0-9a-f]{16} "
                                  "\\(content already uploaded\\)\nrun [^\n]*\\(#2\\) started\n(.|\n)*"));

  // One byte changed: a new upload.
  writeFile(work / "lib" / "util.h", "#pragma ONCE\n");
  r = exec({"ci.yml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nuploaded bundle-"));
  EXPECT_EQ(leftovers(), 0u);

  // Three runs were started. Index 1 is the middle run, the one with --ref refs/heads/x, whether
  // the list is newest or oldest first.
  r = nimb({"--json", "runs", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  json runs = json::parse(r.out);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["ref"], "refs/heads/x");
  EXPECT_EQ(runs[1]["event"], "workflow_dispatch");
}

TEST_F(ExecTest, JsonPullAndFailure) {
  // Two levels below a folder that does not exist yet. The pulled archive must still appear there,
  // so nimb creates the path.
  fs::path pulled = fs::path(srv.dir()) / "pulled" / "deep";
  // "CI" is the workflow's name: field rather than its file name, and it still selects ci.yml.
  RunResult r = exec({"--json", "CI", "--pull", pulled.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  json final = json::parse(r.out);  // standard output holds the run alone
  EXPECT_EQ(final["conclusion"], "success");
  EXPECT_EQ(final["status"], "completed");
  // Under --json the live log goes to standard error, because standard output carries only the
  // final run object.
  EXPECT_THAT(r.err, HasSubstr("hello from exec"));
  EXPECT_THAT(r.err, HasSubstr("pulled report \u2192 " + (pulled / "report.tar.gz").string() + "\n"));
  // A real archive of the uploaded folder's files.
  RunResult listed = run({"/bin/tar", "-tzf", (pulled / "report.tar.gz").string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("main.c\n"));

  fs::path none = fs::path(srv.dir()) / "none";
  // A run with no artifacts never creates the --pull folder.
  r = exec({"fail.yml", "--pull", none.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("about to fail\n"));
  EXPECT_THAT(r.out, HasSubstr("-- Break: failure\n"));
  EXPECT_THAT(r.out, HasSubstr("no artifacts produced\n"));
  EXPECT_FALSE(fs::exists(none));
  // Exit status 1 and a single line, even though the step exited with 3.
  EXPECT_EQ(r.err, "nimb: run concluded failure\n");
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ExecTest, ChecksBeforeBundling) {
  // With project false, NIMB_PROJECT is removed from the environment, so the case runs with no
  // project set.
  struct Case {
    std::vector<std::string> args;
    bool project;
    int status;
    std::string err;
  } cases[] = {
      {{"exec"}, false, 1,
       "nimb: project required — --project or `nimb config set project <slug>`\n"},
      {{"exec", "--dir", "."}, true, 1,
       "nimb: usage: nimb exec <workflow> [--dir DIR] [--pull DIR] [--ref R] [--sha S]\n"},
      {{"exec", "ci.yml", "--dir", (work / "main.c").string()}, true, 1,
       "nimb: --dir " + (work / "main.c").string() + " is not a readable directory\n"},
      {{"exec", "ci.yml", "--inputs", "{}"}, true, 2, "nimb: unknown flag --inputs\n"},
      {{"exec", "nope.yml", "--dir", work.string()}, true, 1,
       "nimb: no workflow matching \"nope.yml\" in project demo\n"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> e = env;
    if (!c.project) e.erase("NIMB_PROJECT");
    std::vector<std::string> argv{NIMB_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv, e);
    // The last argument labels which case failed.
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // A relative --dir is taken from the working directory. Its run really
  // fails: the folder lib holds no main.c for the workflow to copy.
  RunResult r = runIn(work.parent_path().string(),
                      {NIMB_BIN, "exec", "ci.yml", "--dir", "work/../work/lib"}, env);
  EXPECT_EQ(r.err, "nimb: run concluded failure\n");
  // The relative "work/../work/lib" is reported as the normalized absolute path, which holds one
  // file.
  EXPECT_THAT(r.out, HasSubstr("bundled 1 files from " + (work / "lib").string() + " ("));
  EXPECT_EQ(leftovers(), 0u);
}

// A ByteSource over an in-memory string. read copies up to n bytes from pos_ and returns 0 once
// the string is used up. For example, a 10-byte string read with n = 4 yields 4, 4, 2, then 0.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string s) : s_(std::move(s)) {}
  Expected<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST_F(ExecTest, ServerFilesBundlesOnlyUnderTheirOwnHash) {
  Client api(srv.url(), env["NIMB_TOKEN"]);
  Context ctx(std::chrono::seconds(30));
  // bundleDir writes the archive to a file. Its bytes are read into memory and the file is
  // removed, so only the in-memory copy is uploaded below.
  Expected<Bundle> b = bundleDir(work.string());
  ASSERT_TRUE(b.ok()) << b.error().text;
  std::ifstream in(b->path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(b->path);

  auto put = [&](const std::string& body, const std::string& hash, json* out) {
    StringSource src(body);
    return api.putFile(ctx, "/projects/demo/source?sha256=" + hash, src, out);
  };
  // 64 characters is the length of a hex SHA-256 digest, but this value is not the bundle's hash.
  std::string other(64, 'a');
  Status st = put(bytes, other, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "hash_mismatch");
  // "not a bundle" also fails to match the hash, yet it yields bad_bundle. The server therefore
  // rejects a non-bundle before it compares hashes.
  st = put("not a bundle", other, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "bad_bundle");
  Query q{{"sha256", {other}}};
  // Neither rejected upload was stored under the claimed hash, so resolving it returns 404.
  EXPECT_TRUE(isStatus(api.get(ctx, "/projects/demo/source/resolve", &q, nullptr).error(), 404));

  json stored;
  ASSERT_TRUE(put(bytes, b->hash, &stored).ok());
  // deduped is false because this is the first upload of this content.
  EXPECT_EQ(stored["deduped"], false);
  EXPECT_EQ(stored["size_bytes"], bytes.size());
  q = {{"sha256", {b->hash}}};
  json found;
  ASSERT_TRUE(api.get(ctx, "/projects/demo/source/resolve", &q, &found).ok());
  EXPECT_EQ(found["bundle_ref"], stored["bundle_ref"]);
}

// Starts nimb as run() does but without waiting: standard output and
// standard error to the descriptors given, and an optional limit on the size
// of files it writes.
pid_t startNimb(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, int outFd, int errFd,
                rlim_t fileSizeLimit = RLIM_INFINITY) {
  // Environment and argument arrays are built before fork, so the child only calls dup2, setrlimit
  // and execve.
  std::vector<std::string> envs = childEnv(env);
  std::vector<std::string> argv{NIMB_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp = pointers(argv), envp = pointers(envs);
  pid_t pid = fork();
  if (pid == 0) {
    // The passed descriptors are O_CLOEXEC, so after execve the child keeps only its copies on 1
    // and 2.
    dup2(outFd, 1);
    dup2(errFd, 2);
    rlimit lim{fileSizeLimit, fileSizeLimit};
    // Soft and hard limits are set together, and only when the limit is finite.
    if (fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &lim);
    execve(NIMB_BIN, argp.data(), envp.data());
    // Reached only if execve fails. _exit skips the parent's atexit handlers and stdio flushing.
    _exit(127);
  }
  return pid;
}

pid_t startNimb(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, int outFd,
                const fs::path& err) {
  // The child inherits a duplicate, so the parent closes its own copy right after the fork.
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = startNimb(args, env, outFd, e);
  close(e);
  return pid;
}

pid_t startNimb(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env,
                const fs::path& out, const fs::path& err) {
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = startNimb(args, env, o, err);
  close(o);
  return pid;
}

int waitStatus(pid_t pid) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  // Mirrors a shell: a normal exit gives its code, and death by signal gives 128 plus the signal
  // number. A SIGINT death therefore reads 130, not the expected 1.
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Every signal that asks a process to stop cancels the run's context: the
// pause between passes ends, the bundle is removed and one line explains.
TEST_F(ExecTest, StopSignalsEndTheRunWithStatusOneAndNoLeftovers) {
  // Each signal starts a fresh run. O_TRUNC empties int.out and int.err each time, so a later
  // check never sees an earlier run's text.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::path out = fs::path(srv.dir()) / "int.out", err = fs::path(srv.dir()) / "int.err";
    pid_t pid = startNimb({"exec", "--dir", work.string(), "long.yml"}, env, out, err);
    ASSERT_GT(pid, 0);
    // Wait until the run streams, then stop it.
    while (readFile(out).find("step 2") == std::string::npos && waitpid(pid, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_THAT(readFile(out), HasSubstr("started"));
    kill(pid, sig);
    EXPECT_EQ(waitStatus(pid), 1);
    EXPECT_THAT(readFile(err), MatchesRegex("nimb: (.*: )?context canceled\n"));
    // Reaching Step 60 takes about 12 s, so its absence shows that the run stopped early.
    EXPECT_THAT(readFile(out), ::testing::Not(HasSubstr("Step 60")));
    EXPECT_EQ(leftovers(), 0u);
  }
}

// "nimb exec ... | head -2": the reader goes away mid-run.
TEST_F(ExecTest, ClosedOutputEndsTheRunWithOneLineAndNoLeftovers) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fs::path err = fs::path(srv.dir()) / "pipe.err";
  pid_t pid = startNimb({"exec", "--dir", work.string(), "long.yml"}, env, fds[1], err);
  // The parent drops its write end, so the child holds the only writer and read sees end of file
  // once the child exits.
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while (got.find("started\n") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<size_t>(n));
  }
  // Once the only reader is closed, the child's next write to standard output fails. A death by
  // SIGPIPE would read 141, so status 1 shows that nimb handles the failed write and exits on its
  // own.
  close(fds[0]);
  EXPECT_EQ(waitStatus(pid), 1);
  EXPECT_EQ(readFile(err), "nimb: cannot write the output: it was closed or is full\n");
  EXPECT_EQ(leftovers(), 0u);
}

// Runs nimb under a file-size limit; its output goes through pipes, which
// the limit does not bind. Returns the exit status and standard error.
std::pair<int, std::string> runLimited(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       rlim_t limit) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {-1, "pipe"};
  pid_t pid = startNimb(args, env, out[1], err[1], limit);
  close(out[1]);
  close(err[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  close(out[0]);
  return {waitStatus(pid), text};
}

// A file-size limit makes writes fail with EFBIG instead of killing the
// process: bundling and downloading report it and leave no partial file.
TEST_F(ExecTest, FileSizeLimitIsAnErrorWithNoLeftovers) {
  // The 64-byte limit is below the size of the bundle of these two files, so writing the bundle
  // hits the limit.
  auto [status, err] = runLimited({"exec", "--dir", work.string(), "ci.yml"}, env, 64);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, MatchesRegex("nimb: bundle: [^\n]*file too large\n"));
  EXPECT_EQ(leftovers(), 0u);

  RunResult r = exec({"ci.yml"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = nimb({"--json", "artifacts", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first listed artifact is the "report" that the run just above produced.
  std::string id = json::parse(r.out).at(0).at("id");
  fs::path dest = fs::path(srv.dir()) / "dl";
  fs::create_directories(dest);
  std::tie(status, err) =
      runLimited({"artifacts", "download", id, "--out", (dest / "a.tar.gz").string()}, env, 8);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, MatchesRegex("nimb: [^\n]*file too large\n"));
  // dest must stay empty: no partial a.tar.gz is left behind.
  EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace nimb::e2e
