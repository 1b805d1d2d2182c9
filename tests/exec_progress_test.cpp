// The progress line of exec: drawn on a terminal while bundling and
// uploading, erased before anything else is written there, and absent when
// standard error is not a terminal.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/pty_run.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// One or more redraws of a phase's line, then its erasure.
std::string phase(const std::string& redraw, const std::string& last) {
  return "(\r" + redraw + "\033\\[K)*\r" + last + "\033\\[K\r\033\\[K";
}

class ExecProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    fs::path base(srv.dir());
    writeFile(base / "repo" / ".github" / "workflows" / "ci.yml", R"(name: CI
on: workflow_dispatch
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - run: echo hello
)");
    work = base / "work";
    writeFile(work / "a.txt", std::string(1000, 'a'));
    writeFile(work / "b" / "c.txt", std::string(23, 'c'));
    env = srv.env(srv.signIn());
    env["NIMB_PROJECT"] = "demo";
    env["TMPDIR"] = (base / "tmp").string();
    fs::create_directories(base / "tmp");
    RunResult r = run({NIMB_BIN, "projects", "create", "--slug", "demo", "--local-path",
                       (base / "repo").string()}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> exec(std::vector<std::string> more) {
    std::vector<std::string> argv{NIMB_BIN, "exec", "ci.yml", "--dir", work.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  DevServer srv;
  fs::path work;
  std::map<std::string, std::string> env;
};

TEST_F(ExecProgressTest, DrawnAndErasedOnATerminal) {
  PtyResult r = runWithTerminal(exec({}), env, 60);
  ASSERT_EQ(r.status, 0) << r.term;
  // Standard output is what it always is; the terminal holds only the line.
  EXPECT_THAT(r.out, MatchesRegex("bundled 2 files from [^\n]*\nuploaded bundle-[^\n]*\n"
                                  "run [^\n]* started\n(.|\n)*run [0-9a-f]{8}: success\n"));
  EXPECT_THAT(r.term,
              MatchesRegex(phase("bundling: [0-9]+ files, [0-9.]+[BK]", "bundling: 2 files, 1023B") +
                           phase("uploading: [^\r]*", "uploading: [0-9.]+[BK] of [0-9.]+[BK] \\([0-9.]+[BKMG]/s\\)")));
  // The last upload line has every byte sent.
  size_t at = r.term.rfind("\ruploading: ");
  ASSERT_NE(at, std::string::npos);
  std::string last = r.term.substr(at + 12);
  std::string sent = last.substr(0, last.find(' '));
  EXPECT_EQ(last.rfind(sent + " of " + sent + " (", 0), 0u) << last;

  // Under --json the messages share the terminal: each comes after the
  // erasure. Unchanged content is not uploaded, so only bundling shows.
  r = runWithTerminal(exec({"--json"}), env, 60);
  ASSERT_EQ(r.status, 0) << r.term;
  EXPECT_THAT(r.term, MatchesRegex(phase("bundling: [^\r]*", "bundling: 2 files, 1023B") +
                                   "bundled 2 files from [^\r\033]*\nreusing bundle-[^\r\033]*"));
}

TEST_F(ExecProgressTest, ErasedBeforeTheErrorMessage) {
  // Failing before any work: the message alone.
  PtyResult r = runWithTerminal(
      {NIMB_BIN, "exec", "ci.yml", "--dir", (work / "missing").string()}, env, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.term, MatchesRegex("nimb: --dir [^\r\033]* is not a readable directory\n"));

  // Failing after the upload: the line is gone first.
  r = runWithTerminal({NIMB_BIN, "exec", "nope.yml", "--dir", work.string()}, env, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.term, MatchesRegex("(.|\n)*\r\033\\[Knimb: no workflow matching \"nope.yml\" in project demo\n"));
}

TEST_F(ExecProgressTest, NothingButMessagesThroughAPipe) {
  RunResult r = run(exec({"--json"}), env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("bundled 2 files from"));
  EXPECT_THAT(r.err, HasSubstr("uploaded bundle-"));
  EXPECT_THAT(r.err, Not(HasSubstr("\r")));
  EXPECT_THAT(r.err, Not(HasSubstr("\033")));
}

}  // namespace
}  // namespace nimb::e2e
