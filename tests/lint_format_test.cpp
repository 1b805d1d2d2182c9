// `nimb lint --format`: positions in the forms editors, CI logs and code
// scanning read, and the choice of format itself.
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using nimb::testing_support::TempDir;

// b.yml: an unknown trigger filter (warning) at line 4, column 5; c.yml: a
// step without run or uses (error) at line 6, column 9.
struct Repo {
  TempDir tmp;
  fs::path wf() const { return fs::path(tmp.path()) / ".github/workflows"; }
  Repo() {
    // Columns count from 1: in c.yml the six spaces and "- " put "name" at column 9.
    writeFile(wf() / "b.yml",
              "name: Nightly\non:\n  push:\n    branchez: [main]\njobs:\n  build:\n"
              "    runs-on: ubuntu-latest\n    steps:\n      - run: make\n");
    writeFile(wf() / "c.yml",
              "on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n"
              "      - name: nothing\n");
  }
  // lint runs from the repository root, so reported paths are relative to it, as the expected
  // ".github/workflows/..." strings assume.
  RunResult lint(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {NIMB_BIN, "lint"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runIn(tmp.path(), argv);
  }
};

TEST(LintFormat, GccLinesForEditors) {
  Repo repo;
  RunResult r = repo.lint({"--format", "gcc"});
  EXPECT_EQ(r.status, 1);
  // Only c.yml is counted; b.yml's warning shows in the output but not in the error count.
  EXPECT_EQ(r.err, "nimb: 1 workflow(s) have errors\n");
  EXPECT_THAT(r.out, HasSubstr(".github/workflows/b.yml:4:5: warning: "));
  // The warning's message text is left unchecked; only its code in brackets at the end of the
  // line.
  EXPECT_THAT(r.out, HasSubstr(" [trigger-key]\n"));
  EXPECT_THAT(r.out, HasSubstr(".github/workflows/c.yml:6:9: error: step must define either 'run' or 'uses' [step-empty]\n"));
  // Files are reported in name order.
  EXPECT_LT(r.out.find("b.yml"), r.out.find("c.yml"));
}

TEST(LintFormat, GithubAnnotationsEscapeTheirProperties) {
  Repo repo;
  RunResult r = repo.lint({"--format=github"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("::warning file=.github/workflows/b.yml,line=4,col=5,title=trigger-key::"));
  EXPECT_THAT(r.out, HasSubstr("::error file=.github/workflows/c.yml,line=6,col=9,title=step-empty::"
                               "step must define either 'run' or 'uses'\n"));

  // A file name with the separators of the annotation syntax in it.
  fs::path odd = fs::path(repo.tmp.path()) / "a,b:c.yml";
  // The copy sits outside .github/workflows and is linted by naming it on the command line.
  fs::copy_file(repo.wf() / "c.yml", odd);
  r = runIn(repo.tmp.path(), {NIMB_BIN, "lint", "a,b:c.yml", "--format", "github"});
  // In the file property ',' becomes %2C and ':' becomes %3A, so the annotation's own separators
  // stay unambiguous.
  EXPECT_THAT(r.out, HasSubstr("::error file=a%2Cb%3Ac.yml,line=6,"));
}

// What the SARIF 2.1.0 schema requires of the parts written here.
void expectSarif(const nlohmann::json& log) {
  EXPECT_EQ(log["version"], "2.1.0");
  EXPECT_EQ(log["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
  ASSERT_TRUE(log["runs"].is_array());
  ASSERT_EQ(log["runs"].size(), 1u);
  const auto& run = log["runs"][0];
  const auto& driver = run["tool"]["driver"];
  EXPECT_EQ(driver["name"], "nimb");
  std::set<std::string> ids;
  // A rule id may appear only once in driver.rules, however many results use it.
  for (const auto& rule : driver["rules"]) {
    ASSERT_TRUE(rule["id"].is_string());
    EXPECT_TRUE(ids.insert(rule["id"].get<std::string>()).second) << "one rule per code";
  }
  ASSERT_TRUE(run["results"].is_array());
  for (const auto& res : run["results"]) {
    // ruleIndex must point into rules and name the same id as the result's ruleId.
    size_t index = res["ruleIndex"];
    ASSERT_LT(index, driver["rules"].size());
    EXPECT_EQ(driver["rules"][index]["id"], res["ruleId"]);
    // MatchesRegex must match the whole string, so only these four level names pass.
    EXPECT_THAT(res["level"].get<std::string>(), MatchesRegex("none|note|warning|error"));
    EXPECT_FALSE(res["message"]["text"].get<std::string>().empty());
    // Only the first location of each result is checked.
    const auto& loc = res["locations"][0]["physicalLocation"];
    EXPECT_TRUE(loc["artifactLocation"]["uri"].is_string());
    // SARIF lines and columns start at 1.
    EXPECT_GE(loc["region"]["startLine"].get<int>(), 1);
    EXPECT_GE(loc["region"]["startColumn"].get<int>(), 1);
  }
}

TEST(LintFormat, SarifForCodeScanning) {
  Repo repo;
  // d.yml repeats c.yml's error, giving three results from only two rule codes.
  fs::copy_file(repo.wf() / "c.yml", repo.wf() / "d.yml");
  RunResult r = repo.lint({"--format", "sarif"});
  EXPECT_EQ(r.status, 1);
  nlohmann::json log = nlohmann::json::parse(r.out);
  expectSarif(log);
  const auto& results = log["runs"][0]["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(log["runs"][0]["tool"]["driver"]["rules"].size(), 2u) << "c.yml and d.yml share step-empty";
  // results[1] is c.yml's error: b.yml's warning comes first and d.yml's copy last, in file-name
  // order.
  const auto& err = results[1];
  EXPECT_EQ(err["ruleId"], "step-empty");
  EXPECT_EQ(err["level"], "error");
  EXPECT_EQ(err["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], ".github/workflows/c.yml");
  EXPECT_EQ(err["locations"][0]["physicalLocation"]["region"]["startLine"], 6);
  // The logical location names the step by its YAML path, with steps counted from 0.
  EXPECT_EQ(err["locations"][0]["logicalLocations"][0]["fullyQualifiedName"], "jobs.a.steps[0]");
}

TEST(LintFormat, ChoiceOfFormat) {
  Repo repo;
  RunResult text = repo.lint({});
  EXPECT_EQ(repo.lint({"--format", "text"}).out, text.out);
  // When both --format and --json are given, --format decides.
  EXPECT_EQ(repo.lint({"--format", "text", "--json"}).out, text.out) << "an explicit format wins";
  EXPECT_EQ(repo.lint({"--format", "json"}).out, repo.lint({"--json"}).out);

  RunResult bad = repo.lint({"--format", "xml"});
  // An unknown format is a usage error: status 2 and nothing on stdout.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "nimb: unknown lint format \"xml\" (use text, json, gcc, github or sarif)\n");
  // --format with no value following is also a usage error.
  EXPECT_EQ(repo.lint({"--format"}).status, 2);

  // A clean file prints nothing in the line formats and succeeds.
  fs::remove(repo.wf() / "b.yml");
  fs::remove(repo.wf() / "c.yml");
  writeFile(repo.wf() / "ok.yml", "on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n      - run: make\n");
  // Only ok.yml is left, so there is nothing to report.
  RunResult clean = repo.lint({"--format", "gcc"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
}

}  // namespace
}  // namespace nimb::e2e
