/*
 * Runs cmdSplit inside a fresh temporary directory that is made the current directory for each
 * test. The directory holds three top-level files a, b and c, plus two Go test files under src.
 * run() captures what the command writes, or turns a failed Status into "error: " plus its
 * message, so every check compares plain strings. The tests cover the exact text output, stripping
 * the root from paths, the JSON layout and its key order, and one message for each validation.
 * SetUp changes the working directory and TearDown restores it, so the two must stay paired.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "testsupport/temp_dir.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;

class SplitCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    prev_ = fs::current_path();
    fs::current_path(tmp_.path());
    for (const char* f : {"a", "b", "c", "src/pkg/x_test.go", "src/y_test.go"}) {
      // A bare name such as "a" has an empty parent path, so "." is created instead of passing an
      // empty path.
      fs::create_directories(fs::path(f).parent_path().empty() ? "." : fs::path(f).parent_path());
      std::ofstream(f) << "x";
    }
  }
  void TearDown() override { fs::current_path(prev_); }

  // The output, or "error: " + the message.
  std::string run(const Args& args, bool json = false) {
    Cli c;
    std::ostringstream out;
    c.out = &out;
    c.json = json;
    Status s = cmdSplit(c, args);
    return s.ok() ? out.str() : "error: " + s.error().text;
  }

  testing_support::TempDir tmp_;
  fs::path prev_;
};

// "[ac]" matches a and c but not b, so 2 files are spread over 3 shards and one shard is left
// empty.
TEST_F(SplitCommand, TextOutput) {
  // An empty shard still gets both its summary line and its contents header, just with no paths
  // under it.
  EXPECT_EQ(run({"--pattern", "[ac]", "--shards", "3"}),
            "strategy:\n"
            "  split: 3\n"
            "# Each copy gets NIMB_SHARD (1-based) and NIMB_SHARDS. Partition the work on those.\n"
            "# 2 files across 3 shards:\n"
            "#   shard 1: 0 files\n"
            "#   shard 2: 1 files\n"
            "#   shard 3: 1 files\n"
            "\n"
            "Shard contents:\n"
            "  shard 1 (0):\n"
            "  shard 2 (1):\n"
            "    a\n"
            "  shard 3 (1):\n"
            "    c\n");
}

// With --root src the matches are listed relative to src, so the paths appear without the src/
// prefix.
TEST_F(SplitCommand, RootIsTakenOffThePaths) {
  const std::string tail =
      "Shard contents:\n  shard 1 (0):\n  shard 2 (2):\n    pkg/x_test.go\n    y_test.go\n";
  std::string out = run({"--pattern", "**/*_test.go", "--shards", "2", "--root", "src"});
  EXPECT_TRUE(out.ends_with(tail)) << out;
  // A root spelled differently from the cleaned matches stays in front.
  out = run({"--pattern", "**/*_test.go", "--shards", "2", "--root", "src/"});
  EXPECT_NE(out.find("  shard 1 (2):\n    src/pkg/x_test.go\n    src/y_test.go\n"),
            std::string::npos)
      << out;
  // "**" under src also matches the pkg directory, so 3 entries are counted instead of 2.
  out = run({"--pattern", "**", "--shards", "2", "--root", "src"});
  EXPECT_NE(out.find("# 3 files across 2 shards:"), std::string::npos) << out;  // pkg too
}

// The keys come out sorted and the empty shard 2 is null rather than an empty array.
TEST_F(SplitCommand, JSONForm) {
  EXPECT_EQ(run({"--pattern", "a", "--shards", "2"}, true),
            "{\n"
            "  \"buckets\": {\n"
            "    \"1\": [\n"
            "      \"a\"\n"
            "    ],\n"
            "    \"2\": null\n"
            "  },\n"
            "  \"env\": [\n"
            "    \"NIMB_SHARD\",\n"
            "    \"NIMB_SHARDS\"\n"
            "  ],\n"
            "  \"shards\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"split\": 2\n"
            "}\n");
  // Parsing with ordered_json keeps the order of the document, so the keys read back show the
  // order in which they were written.
  auto doc = nlohmann::ordered_json::parse(run({"--pattern", "*", "--shards", "12"}, true));
  std::vector<std::string> order;
  for (const auto& [k, v] : doc["buckets"].items()) order.push_back(k);
  // The shard keys are strings, so they sort as text: "10" to "12" come before "2".
  EXPECT_EQ(order, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6",
                                             "7", "8", "9"}));
}

// Each row holds the arguments and the exact message expected. The rows cover a missing or empty
// --pattern, a missing, too small, non-numeric or too large --shards, a glob syntax error, and an
// empty match under the default and a missing root.
TEST_F(SplitCommand, Errors) {
  struct {
    Args args;
    std::string want;
  } rows[] = {
      {{"--shards", "2"}, "error: --pattern is required (e.g. --pattern '**/*_test.go')"},
      {{"--pattern", "", "--shards", "2"}, "error: --pattern is required (e.g. --pattern '**/*_test.go')"},
      {{"--pattern", "*"}, "error: --shards must be >= 2"},
      {{"--pattern", "*", "--shards", "1"}, "error: --shards must be >= 2"},
      {{"--pattern", "*", "--shards", "0"}, "error: --shards must be >= 2"},
      {{"--pattern", "*", "--shards", "x"}, "error: --shards must be >= 2"},
      {{"--pattern", "*", "--shards", "99999999999"}, "error: --shards must be <= 1000000"},
      {{"--pattern", "[", "--shards", "2"}, "error: bad pattern: syntax error in pattern"},
      {{"--pattern", "*.none", "--shards", "2"}, "error: no files matched *.none under ."},
      {{"--pattern", "*", "--shards", "2", "--root", "nosuch"}, "error: no files matched * under nosuch"},
  };
  // PrintToString names the failing row's arguments in the test output.
  for (const auto& r : rows) EXPECT_EQ(run(r.args), r.want) << ::testing::PrintToString(r.args);
}

}  // namespace
}  // namespace nimb
