// The completion scripts run in real bash and zsh: what each offers at the
// cursor, with a stand-in nimb on PATH playing the server.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using nimb::testing_support::TempDir;
using Words = std::vector<std::string>;

// Answers list commands the way `nimb --json` does: an indented array whose
// records start with "id"; nested records carry ids that are not offered.
const char* kFakeNimb = R"(#!/bin/sh
echo "$@" >> "$FAKE_LOG"
[ -n "$FAKE_HANG" ] && exec sleep 30
[ -n "$FAKE_OFFLINE" ] && { echo "nimb: no server configured" >&2; exit 1; }
case "$*" in
  *"runs list"*) printf '[\n  {\n    "id": "run-1",\n    "jobs": [\n      {\n        "id": "job-x"\n      }\n    ]\n  },\n  {\n    "id": "run-2"\n  }\n]\n' ;;
  *"runners list"*) printf '[\n  {\n    "id": "runner-a",\n    "name": "a"\n  }\n]\n' ;;
  *"artifacts list"*) printf '[\n  {\n    "id": "art-9"\n  }\n]\n' ;;
esac
)";

// Checks the bash and zsh completion scripts by sourcing them in a real shell inside a Sandbox.
// Each check sets the shell's completion variables by hand, calls the completion code and reads
// the offered words one per line. Sandbox builds a temporary repository and puts the kFakeNimb
// script first on PATH. That script appends its arguments to a log and prints canned JSON for list
// commands, or fails or sleeps when FAKE_OFFLINE or FAKE_HANG is set. shellWord and array turn C++
// strings into a shell array literal, and lines splits the output back into words.
std::string shellWord(const std::string& w) {
  std::string out = "'";
  // Each single quote becomes '\'', which closes the quoting, adds an escaped quote and reopens
  // it; it's becomes 'it'\''s'.
  for (char ch : w) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::string array(const Words& words) {
  std::string s = "(";
  // An empty word still becomes '' and keeps its slot, which matters because the word at the
  // cursor is often empty.
  for (const std::string& w : words) s += shellWord(w) + " ";
  return s + ")";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // printf with an empty COMPREPLY still prints one bare newline, so empty lines are dropped and
  // "nothing offered" comes back as an empty vector.
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// A repository with two workflow files and one other file, and the fake
// nimb in a bin directory of its own.
struct Sandbox {
  // Removed with the Sandbox, along with the repository, the script and the call log.
  TempDir tmp;
  std::map<std::string, std::string> env;
  Sandbox() {
    // Two workflow files with different extensions and one .txt file, so tests can check that only
    // .yml and .yaml are offered.
    writeFile(fs::path(tmp.path()) / ".github/workflows/ci.yml", "on: push\n");
    writeFile(fs::path(tmp.path()) / ".github/workflows/deploy.yaml", "on: push\n");
    writeFile(fs::path(tmp.path()) / ".github/workflows/notes.txt", "x\n");
    // The script is named nimb and sits in its own directory, which is put first on PATH so it
    // runs instead of any installed nimb.
    fs::path bin = fs::path(tmp.path()) / "bin/nimb";
    writeFile(bin, kFakeNimb);
    ::chmod(bin.c_str(), 0755);
    env = {{"PATH", bin.parent_path().string() + ":" + std::getenv("PATH")},
           {"FAKE_LOG", tmp.path() + "/calls"}};
  }
  std::string calls() const { return readFile(tmp.path() + "/calls"); }

  // words: the command line up to the cursor, the last one the word being
  // completed.
  Words bash(const Words& words) const {
    // COMP_CWORD is the zero-based index of the last word: {"nimb","ru"} gives COMP_CWORD=1.
    std::string script = "source " NIMB_SOURCE_DIR "/completions/nimb.bash; COMP_WORDS=" +
                         array(words) + "; COMP_CWORD=" + std::to_string(words.size() - 1) +
                         "; _nimb; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The repository is the working directory so relative workflow paths resolve; --norc keeps the
    // user's bash setup out.
    RunResult r = runIn(tmp.path(), {"/bin/bash", "--norc", "-c", script}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Completion must be silent: any stderr output fails the check.
    EXPECT_EQ(r.err, "");
    return lines(r.out);
  }

  // The zsh function with the completion system's builtins standing in:
  // compadd prints what it is given (the real one would filter by the
  // prefix), _message and _files say what they were asked for.
  Words zsh(const Words& words) const {
    // CURRENT is one-based, so it equals the word count: {"nimb",""} gives CURRENT=2. compadd -a
    // prints the named array through (P) expansion, and _describe prints each "word:description"
    // entry cut at its first colon.
    std::string script =
        "compadd() { if [[ $1 == -a ]]; then print -l -- ${(P)2}; else [[ $1 == -- ]] && shift; "
        "print -l -- \"$@\"; fi }; "
        "_describe() { local a=${@[-1]}; print -l -- ${${(P)a}%%:*} }; "
        "_message() { print -r -- \"MESSAGE:$1\" }; "
        "_files() { print -r -- \"FILES:$*\" }; "
        "words=" + array(words) + "; CURRENT=" + std::to_string(words.size()) +
        "; source " NIMB_SOURCE_DIR "/completions/_nimb";
    // -f skips the zsh startup files; env finds zsh on the Sandbox PATH.
    RunResult r = runIn(tmp.path(), {"/usr/bin/env", "zsh", "-f", "-c", script}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return lines(r.out);
  }
};

TEST(Completion, PositionalWordsInBothShells) {
  Sandbox sb;
  struct Case {
    Words line;
    Words offered;
  };
  // Ids come from the script's canned list output; job-x sits in a nested record, so an exact
  // match also proves that only top-level ids are offered.
  const Case cases[] = {
      {{"nimb", "config", "set", ""}, {"server", "token", "token_id", "project"}},
      {{"nimb", "config", "get", ""}, {"server", "token", "token_id", "project"}},
      {{"nimb", "settings", "set", ""}, {"self_heal", "public_ci", "auto_update", "fork_gate"}},
      {{"nimb", "settings", "set", "self_heal", ""}, {"off", "auto", "approve"}},
      {{"nimb", "settings", "set", "fork_gate", ""}, {"off", "all", "first-time"}},
      {{"nimb", "runners", "self-update", "r1", ""}, {"on", "off"}},
      {{"nimb", "exec", ""}, {".github/workflows/ci.yml", ".github/workflows/deploy.yaml"}},
      {{"nimb", "--json", "exec", "--dir", ".", ""}, {".github/workflows/ci.yml", ".github/workflows/deploy.yaml"}},
      {{"nimb", "lint", "--format", ""}, {"text", "json", "gcc", "github", "sarif"}},
      {{"nimb", "runs", "logs", ""}, {"run-1", "run-2"}},
      {{"nimb", "runs", "cancel", ""}, {"run-1", "run-2"}},
      {{"nimb", "runners", "drain", ""}, {"runner-a"}},
      {{"nimb", "artifacts", "download", ""}, {"art-9"}},
      {{"nimb", "runs", "logs", "run-1", ""}, {"--job", "--step", "--follow"}},
      {{"nimb", "runs", ""}, {"list", "show", "trigger", "cancel", "approve", "rerun", "logs", "remediate"}},
      {{"nimb", "runners", ""}, {"list", "drain", "undrain", "delete", "self-update", "enroll"}},
  };
  for (const Case& c : cases) {
    // Order is ignored; array(c.line) labels a failing case.
    EXPECT_THAT(sb.bash(c.line), ::testing::UnorderedElementsAreArray(c.offered)) << array(c.line);
    EXPECT_THAT(sb.zsh(c.line), ::testing::UnorderedElementsAreArray(c.offered)) << array(c.line);
  }
}

TEST(Completion, WordsAtTheStartAndForOptions) {
  Sandbox sb;
  // bash filters by the "ru" prefix itself, while this zsh harness's compadd does not filter, so
  // zsh is checked with an empty word and a superset.
  EXPECT_THAT(sb.bash({"nimb", "ru"}), UnorderedElementsAre("runs", "runners"));
  EXPECT_THAT(sb.zsh({"nimb", ""}), IsSupersetOf({"runs", "runners", "lint", "version", "help"}));
  EXPECT_THAT(sb.bash({"nimb", "--"}), IsSupersetOf({"--server", "--json", "--help"}));
  // Global options are never offered where a value belongs.
  for (const Words& line : {Words{"nimb", "config", "set", ""}, Words{"nimb", "config", "set", "server", ""}}) {
    EXPECT_THAT(sb.bash(line), Not(Contains("--server")));
    EXPECT_THAT(sb.zsh(line), Not(Contains("--server")));
  }
  // lint takes workflow files and directories.
  EXPECT_THAT(sb.bash({"nimb", "lint", ""}),
              IsSupersetOf({".github/workflows/ci.yml", ".github/workflows/deploy.yaml", ".github", "bin"}));
  // zsh hands directories to _files with -/, whereas bash lists directories such as .github and
  // bin itself.
  EXPECT_THAT(sb.zsh({"nimb", "lint", ""}), IsSupersetOf({".github/workflows/ci.yml", "FILES:-/"}));
  EXPECT_THAT(sb.bash({"nimb", "lint", ""}), Not(Contains(".github/workflows/notes.txt")));
}

TEST(Completion, ServerIdsUseTheGlobalsOfTheLine) {
  Sandbox sb;
  sb.bash({"nimb", "--server", "http://127.0.0.1:9", "--project=demo", "runs", "show", ""});
  // The globals from the line are forwarded before --json, and the id list is capped with --limit
  // 50.
  EXPECT_EQ(sb.calls(), "--server http://127.0.0.1:9 --project=demo --json runs list --limit 50\n");
}

TEST(Completion, OfflineOrSlowServersAreSilentAndBounded) {
  Sandbox sb;
  sb.env["FAKE_OFFLINE"] = "1";
  EXPECT_THAT(sb.bash({"nimb", "runs", "logs", ""}), ::testing::IsEmpty());
  // Offline, bash offers nothing, while zsh shows a message naming what belongs there.
  EXPECT_THAT(sb.zsh({"nimb", "runs", "logs", ""}), ::testing::ElementsAre("MESSAGE:run id"));

  sb.env.erase("FAKE_OFFLINE");
  sb.env["FAKE_HANG"] = "1";
  // The value is in seconds: 0.3 s against the script's 30 s sleep.
  sb.env["NIMB_COMPLETION_TIMEOUT"] = "0.3";
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(sb.bash({"nimb", "runners", "drain", ""}), ::testing::IsEmpty());
  EXPECT_THAT(sb.zsh({"nimb", "runners", "drain", ""}), ::testing::ElementsAre("MESSAGE:runner id"));
  // 20 s is a generous bound for two shells; anything near 30 s means the sleep was not cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
      << "the stand-in sleeps 30 s; the time limit must cut it short";
}

}  // namespace
}  // namespace nimb::e2e
