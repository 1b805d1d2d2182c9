// `nimb lint` as users run it: marks, findings, JSON, exit status, reusable
// references (local and through a `gh` stand-in) and hostile files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using nimb::testing_support::TempDir;

// One finding line: the label, the code padded to 22, the path, the message.
std::string finding(const std::string& label, const std::string& code, const std::string& path) {
  // Worked: label "warn" gives six spaces, "warn" and four spaces to fill 8; code "trigger-key"
  // (11 characters) gets 11 more spaces to reach 22, then a space, the path and " — ". Codes of 22
  // characters or more get no padding.
  std::string line = "      " + label + std::string(8 - label.size(), ' ') + code;
  if (code.size() < 22) line += std::string(22 - code.size(), ' ');
  return line + " " + path + " — ";
}

// One job with two steps, so its summary reads "1 jobs, 2 steps".
const char* kOk =
    "name: CI\n"
    "on: push\n"
    "jobs:\n"
    "  build:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - run: make\n"
    "      - run: make test\n";

// An unknown trigger filter is a warning only.
const char* kWarn =
    "name: Nightly\n"
    "on:\n"
    "  push:\n"
    "    branchez: [main]\n"
    "jobs:\n"
    "  build:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - run: make\n";

// The flow sequence after "on:" is never closed, so the file fails to parse as YAML.
const char* kBadYaml = "name: x\non: [push\n";

// A repository with a.yaml (ok), b.yml (warn) and c.yml (broken).
struct Repo {
  TempDir tmp;
  fs::path wf() const { return fs::path(tmp.path()) / ".github/workflows"; }
  Repo() {
    writeFile(wf() / "a.yaml", kOk);
    writeFile(wf() / "b.yml", kWarn);
    writeFile(wf() / "c.yml", kBadYaml);
    // A non-YAML extension that lint must pass over.
    writeFile(wf() / "notes.txt", "not a workflow");
  }
};

TEST(Lint, MarksOrderAndStatus) {
  Repo repo;
  // With no path argument lint searches the working directory, so paths come out relative.
  RunResult r = runIn(repo.tmp.path(), {NIMB_BIN, "lint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: 1 workflow(s) have errors\n");
  std::istringstream lines(r.out);
  std::string l1, l2, l3, l4;
  std::getline(lines, l1);
  std::getline(lines, l2);
  // Summary line: the mark padded to six columns, the path, the workflow name in parentheses, then
  // counts and events; the next line lists the runs-on labels.
  EXPECT_EQ(l1, "ok    .github/workflows/a.yaml  (CI) — 1 jobs, 2 steps, on: push");
  EXPECT_EQ(l2, "      runs-on: ubuntu-latest");
  EXPECT_THAT(r.out, HasSubstr("warn  .github/workflows/b.yml  (Nightly) — 1 jobs, 1 steps, on: push\n"));
  EXPECT_THAT(r.out, HasSubstr(finding("warn", "trigger-key", "on.push.branchez")));
  // A file that fails to parse still gets a summary, with empty name and events and zero counts.
  EXPECT_THAT(r.out, HasSubstr("FAIL  .github/workflows/c.yml  () — 0 jobs, 0 steps, on: \n"));
  // With an empty path finding() yields two spaces before the dash.
  EXPECT_THAT(r.out, HasSubstr(finding("error", "yaml", "") + "workflow is not valid YAML: "));
  EXPECT_LT(r.out.find("a.yaml"), r.out.find("b.yml"));
  EXPECT_THAT(r.out, Not(HasSubstr("notes.txt")));
}

TEST(Lint, JsonForm) {
  Repo repo;
  fs::remove(repo.wf() / "c.yml");
  // The repository is passed as an argument here instead of being the working directory.
  RunResult r = run({NIMB_BIN, "lint", repo.tmp.path(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // ordered_json keeps keys in the order they were written, so the key list below checks field
  // order.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  const auto& a = j[0];
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // The list is exact, so a clean file carries no "warnings" or "errors" key at all.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "events", "valid", "jobs", "steps", "runs_on"}));
  EXPECT_EQ(a["events"], nlohmann::ordered_json::array({"push"}));
  EXPECT_EQ(a["steps"], 2);
  // b.yml is the second entry; its finding lives under "warnings" with level "warning".
  EXPECT_EQ(j[1]["warnings"][0]["code"], "trigger-key");
  EXPECT_EQ(j[1]["warnings"][0]["level"], "warning");
}

TEST(Lint, BrokenFilesAreReportedNotFatal) {
  TempDir tmp;
  fs::path wf = fs::path(tmp.path()) / ".github/workflows";
  // A directory with a .yml name is among the candidates and must become a read finding, not a
  // crash.
  fs::create_directories(wf / "dir.yml");
  // The explicit length keeps the leading NUL byte, where a plain C-string constructor would stop.
  writeFile(wf / "junk.yml", std::string("\x00\x01\xff\xfe garbage \x7f", 15));
  std::string deep(100000, '[');
  writeFile(wf / "deep.yml", deep);
  // Each level repeats the previous anchor ten times: a holds 10 scalars, b 100, and so on up to
  // 10^8 once h is expanded.
  writeFile(wf / "laughs.yml",
        "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
        "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
        "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
        "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
        "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
        "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
        "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
        "h: [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n");
  writeFile(wf / "empty.yml", "");
  writeFile(wf / "ok.yml", kOk);
  RunResult r = run({NIMB_BIN, "lint", tmp.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  // Six files, and all but ok.yml count as failing.
  EXPECT_EQ(r.err, "nimb: 5 workflow(s) have errors\n");
  // Paths are absolute here because the directory was passed as an argument.
  EXPECT_THAT(r.out, HasSubstr(finding("error", "read", "") + "read " + (wf / "dir.yml").string() + ": is a directory\n"));
  EXPECT_THAT(r.out, HasSubstr("ok    " + (wf / "ok.yml").string()));
  // Every file has its own summary line.
  for (const char* name : {"deep.yml", "dir.yml", "empty.yml", "junk.yml", "laughs.yml", "ok.yml"}) {
    // Each broken file still gets its own summary line.
    EXPECT_THAT(r.out, HasSubstr((wf / name).string() + "  (")) << name;
  }
}

// Files are linted side by side; the report still follows the sorted names,
// and only *.yml and *.yaml count (".yml" alone too; the match is exact-case).
TEST(Lint, ManyFilesKeepTheirOrder) {
  TempDir tmp;
  fs::path wf = fs::path(tmp.path()) / ".github/workflows";
  std::string expected;
  for (int i = 0; i < 60; i++) {
    // Worked: i=0 gives "w00.yaml" and i=1 "w01.yml"; the zero padding makes name order match
    // numeric order.
    std::string name = fmt::format("w{:02}.{}", i, i % 3 == 0 ? "yaml" : "yml");
    // Odd i get the broken YAML, so 30 of the 60 files fail, as the error line below expects.
    writeFile(wf / name, i % 2 ? kBadYaml : kOk);
    // The mark and path are joined with no line break, matching how got is built below.
    expected += fmt::format("{}  {}", i % 2 ? "FAIL" : "ok  ", (wf / name).string());
  }
  // A file named just ".yml" counts; notes.txt and upper.YML hold broken YAML, so any wrong match
  // would show as an extra failure.
  writeFile(wf / ".yml", kOk);
  writeFile(wf / "notes.txt", kBadYaml);
  writeFile(wf / "upper.YML", kBadYaml);
  RunResult r = run({NIMB_BIN, "lint", tmp.path()});
  EXPECT_EQ(r.err, "nimb: 30 workflow(s) have errors\n");
  std::string got;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Only summary lines begin with these marks; finding lines begin with spaces.
    if (line.starts_with("ok  ") || line.starts_with("FAIL")) {
      size_t end = line.find("  (");
      // The ".yml" file is left out of got and checked on its own below, so expected lists only
      // the sixty numbered files.
      if (line.find("/.yml  (") == std::string::npos) got += line.substr(0, end);
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_THAT(r.out, HasSubstr("ok    " + (wf / ".yml").string() + "  ("));
  EXPECT_THAT(r.out, Not(HasSubstr("notes.txt")));
  EXPECT_THAT(r.out, Not(HasSubstr("upper.YML")));
}

TEST(Lint, ArgumentsAndErrors) {
  Repo repo;
  TempDir empty;
  // An empty directory and a missing path both count as having no workflows; the message lists
  // every argument in order.
  RunResult none = run({NIMB_BIN, "lint", empty.path(), "/nonexistent"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "nimb: no workflows found under .github/workflows in " + empty.path() + ", /nonexistent\n");

  // An unknown flag is a usage error with status 2.
  RunResult flag = run({NIMB_BIN, "lint", "--strict", "x"});
  EXPECT_EQ(flag.status, 2);
  EXPECT_EQ(flag.err, "nimb: unknown flag --strict\n");

  // A file argument is linted alone; two arguments keep their order.
  std::string file = (repo.wf() / "b.yml").string();
  // Status 0 because b.yml only warns and a.yaml is valid.
  RunResult two = run({NIMB_BIN, "lint", file, (repo.wf() / "a.yaml").string()});
  EXPECT_EQ(two.status, 0) << two.err;
  // Argument order, not name order, decides the output order.
  EXPECT_LT(two.out.find("b.yml"), two.out.find("a.yaml"));
}

TEST(Lint, DefaultImageFromEnvironment) {
  Repo repo;
  fs::remove(repo.wf() / "c.yml");
  // The image only shows in the plan; lint must accept any value, and the
  // empty value counts as unset.
  for (const char* image : {"", "debian:12"}) {
    RunResult r = run({NIMB_BIN, "lint", repo.tmp.path()}, {{"NIMB_DEFAULT_IMAGE", image}});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A workflow triggered only by workflow_call, used as the target of the references below.
const char* kCalled =
    "name: Reusable\n"
    "on:\n"
    "  workflow_call:\n"
    "jobs:\n"
    "  inner:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - run: echo inner\n";

// The only job delegates to uses and has no steps of its own.
std::string caller(const std::string& uses) {
  return "name: Caller\n"
         "on: push\n"
         "jobs:\n"
         "  call:\n"
         "    uses: " + uses + "\n";
}

TEST(Lint, LocalReusableWorkflow) {
  TempDir tmp;
  fs::path wf = fs::path(tmp.path()) / ".github/workflows";
  writeFile(wf / "called.yml", kCalled);
  // The local reference is resolved against the repository root.
  writeFile(wf / "main.yml", caller("./.github/workflows/called.yml"));
  writeFile(wf / "missing.yml", caller("./.github/workflows/nope.yml"));
  RunResult r = run({NIMB_BIN, "lint", tmp.path(), "--json"});
  nlohmann::json j = nlohmann::json::parse(r.out);
  // Entries follow name order: called.yml, main.yml, missing.yml.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[1]["path"], (wf / "main.yml").string());
  EXPECT_TRUE(j[1]["valid"]) << j[1].dump();
  // A missing local target is an error with code reusable-resolve, whose message quotes the open
  // failure with the full path.
  EXPECT_EQ(j[2]["errors"][0]["code"], "reusable-resolve");
  EXPECT_EQ(j[2]["errors"][0]["message"],
            "resolve ./.github/workflows/nope.yml: open " + (wf / "nope.yml").string() +
                ": no such file or directory");
}

// A `gh` of our own, first on PATH: prints the Base64 of a fixture (over
// several lines, as the real tool may) or fails. Each call appends its
// arguments to args().
struct FakeGh {
  TempDir dir;
  FakeGh(const std::string& fixture, bool fail) {
    fs::path script = fs::path(dir.path()) / "gh";
    writeFile(fs::path(dir.path()) / "fixture.yml", fixture);
    // The args file starts empty, so args() shows only the calls made by runs that use this
    // instance.
    writeFile(fs::path(dir.path()) / "args", "");
    // printf writes each argument on its own line, so one call appends one line per argument.
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + dir.path() + "/args'\n";
    body += fail ? "echo 'HTTP 404' >&2\nexit 1\n"
                 : "base64 -w 20 '" + dir.path() + "/fixture.yml'\n";
    writeFile(script, body);
    // owner_all gives the owner read, write and execute, which the script needs to run.
    fs::permissions(script, fs::perms::owner_all);
  }
  // Putting dir first makes this gh win over any other on PATH.
  std::string path() const { return dir.path() + ":" + std::getenv("PATH"); }
  std::string args() const {
    std::ifstream in(dir.path() + "/args");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(Lint, RemoteReusableThroughGh) {
  TempDir tmp;
  fs::path wf = fs::path(tmp.path()) / ".github/workflows";
  // A remote reference in owner/repo/path@ref form.
  writeFile(wf / "main.yml", caller("octo/lib/.github/workflows/build.yml@v1"));

  FakeGh ok(kCalled, false);
  RunResult r = run({NIMB_BIN, "lint", tmp.path()}, {{"PATH", ok.path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // One fetch of the file's contents at ref v1, with --jq .content picking the Base64 field; one
  // argument per line.
  EXPECT_EQ(ok.args(), "api\nrepos/octo/lib/contents/.github/workflows/build.yml?ref=v1\n--jq\n.content\n");

  FakeGh bad(kCalled, true);
  r = run({NIMB_BIN, "lint", tmp.path()}, {{"PATH", bad.path()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(finding("error", "reusable-resolve", "jobs.call.uses") +
                               "resolve octo/lib/.github/workflows/build.yml@v1 via gh api: exit status 1\n"));
  // gh's own stderr is not passed on to the user.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("HTTP 404")));
}

// Files linted side by side share their remote fetches: one call per
// reference, whatever the number of callers.
TEST(Lint, RemoteReferenceFetchedOncePerRun) {
  TempDir tmp;
  fs::path wf = fs::path(tmp.path()) / ".github/workflows";
  // i % 3 is zero for i = 0, 3, ..., 21, so 8 callers use v2 and 16 use v1.
  for (int i = 0; i < 24; i++) {
    writeFile(wf / ("c" + std::to_string(i) + ".yml"),
          caller(i % 3 ? "octo/lib/.github/workflows/build.yml@v1"
                       : "octo/lib/.github/workflows/build.yml@v2"));
  }
  FakeGh gh(kCalled, false);
  RunResult r = run({NIMB_BIN, "lint", tmp.path()}, {{"PATH", gh.path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string calls = gh.args();
  size_t refs = 0;
  // Each gh call logs its path argument once, so counting "?ref=" counts calls.
  for (size_t at = calls.find("?ref="); at != std::string::npos; at = calls.find("?ref=", at + 1)) refs++;
  // Two distinct references must mean exactly two calls, for 24 callers.
  EXPECT_EQ(refs, 2u) << calls;
  EXPECT_THAT(calls, HasSubstr("?ref=v1\n"));
  EXPECT_THAT(calls, HasSubstr("?ref=v2\n"));
}

// Every workflow of the shared corpus lints without a crash or a hang.
TEST(Lint, Corpus) {
  std::string corpus = NIMB_SHARED_DIR "/corpus";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  std::vector<std::string> argv = {NIMB_BIN, "lint", "--json"};
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  std::string line;
  // The first manifest line is a header and is skipped.
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::istringstream cols(line);
    std::string repo, commit, file;
    // Only the third column, the file path, is used; the first two are read to step past them.
    std::getline(cols, repo, '\t');
    std::getline(cols, commit, '\t');
    std::getline(cols, file, '\t');
    argv.push_back(corpus + "/" + file);
  }
  // A manifest with 1000 entries or fewer fails the test instead of passing on little input.
  ASSERT_GT(argv.size(), 1000u);
  RunResult r = run(argv);
  // Status 1 is accepted because corpus workflows may have errors.
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
  // Parsing without exceptions turns output that is not JSON into a discarded value, which the
  // next line reports.
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  // argv starts with three entries (binary, "lint", "--json"), so the array must hold one entry
  // per corpus file.
  EXPECT_EQ(j.size(), argv.size() - 3);
}

}  // namespace
}  // namespace nimb::e2e
