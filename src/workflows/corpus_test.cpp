// Compiles every workflow file of the shared corpus of real-world files: no
// crash, no hang, and a result whose parts agree with each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

#include "workflows/compile.h"
#include "testsupport/files.h"

namespace nimb::workflows {
namespace {

using nimb::testing_support::readFile;

namespace fs = std::filesystem;

fs::path corpusRoot() { return fs::path(NIMB_SHARED_DIR) / "corpus"; }

std::vector<fs::path> corpusFiles() {
  std::vector<fs::path> files;
  fs::path root = corpusRoot();
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".yml" || ext == ".yaml")) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}


void checkConsistent(const Result& r, const std::string& file) {
  bool errors = false;
  for (const Diagnostic& d : r.Diagnostics) {
    EXPECT_TRUE(d.Level == "error" || d.Level == "warning" || d.Level == "info") << file;
    EXPECT_FALSE(d.Code.empty()) << file;
    EXPECT_EQ(d.Message.find('\n'), std::string::npos) << file << ": " << d.Message;
    errors |= d.Level == "error";
  }
  EXPECT_EQ(r.Valid, !errors) << file;
  EXPECT_EQ(r.Workflow.has_value(), r.Plan.has_value()) << file;
  if (!r.Plan) {
    ASSERT_EQ(r.Diagnostics.size(), 1u) << file;
    EXPECT_EQ(r.Diagnostics[0].Code, "yaml") << file;
    return;
  }
  std::set<std::string> keys;
  for (const JobPlan& j : r.Plan->Jobs) keys.insert(j.Key);
  for (const Edge& e : r.Plan->Edges) {
    EXPECT_TRUE(keys.count(e.From) && keys.count(e.To)) << file << ": " << e.From;
  }
  // The plan must serialise: the writer refuses invalid UTF-8.
  EXPECT_NO_THROW((void)planToJSON(*r.Plan).dump()) << file;
}

// The corpus's outcome in brief: how many files are valid, and how many
// findings each level and code has, one "key<TAB>count" line each.
std::string summaryOf(const std::vector<fs::path>& files, const Compiler& c,
                      bool check) {
  std::map<std::string, int> counts;
  for (const fs::path& f : files) {
    Result r = Compile(readFile(f), c);
    if (check) checkConsistent(r, f.string());
    counts["files"]++;
    counts["valid"] += r.Valid;
    counts["not-decoded"] += !r.Workflow;
    for (const Diagnostic& d : r.Diagnostics) counts[d.Level + " " + d.Code]++;
  }
  std::string out;
  for (const auto& [k, n] : counts) out += k + "\t" + std::to_string(n) + "\n";
  return out;
}

// Lines of one text missing from the other, marked "-" (expected) and "+"
// (found).
std::string lineDiff(const std::string& want, const std::string& got) {
  auto lines = [](const std::string& t) {
    std::set<std::string> out;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  };
  std::set<std::string> w = lines(want), g = lines(got);
  std::string out;
  for (const std::string& l : w)
    if (!g.count(l)) out += "- " + l + "\n";
  for (const std::string& l : g)
    if (!w.count(l)) out += "+ " + l + "\n";
  return out;
}

Compiler corpusCompiler() {
  Compiler c;
  c.DefaultImage = "debian:12";
  c.LabelImages = {{"ubuntu-latest", "ubuntu:24.04"}};
  return c;
}

TEST(Corpus, EveryFileCompiles) {
  if (!fs::is_directory(corpusRoot()))
    GTEST_SKIP() << "no corpus at " << corpusRoot() << " (NIMB_SHARED_DIR)";
  std::vector<fs::path> files = corpusFiles();
  ASSERT_GT(files.size(), 1000u);
  std::string got = summaryOf(files, corpusCompiler(), true);
  std::cout << got;
}

// A change that rejects valid workflows, or finds more or fewer problems in
// real files, shows here as a changed count.
TEST(Corpus, OutcomeMatchesExpectation) {
  if (!fs::is_directory(corpusRoot()))
    GTEST_SKIP() << "no corpus at " << corpusRoot() << " (NIMB_SHARED_DIR)";
  fs::path expectFile = fs::path(NIMB_SOURCE_DIR) / "src/workflows/testdata/corpus_expect.tsv";
  std::string got = summaryOf(corpusFiles(), corpusCompiler(), false);
  if (const char* update = std::getenv("NIMB_UPDATE_CORPUS_EXPECT"); update && *update) {
    std::ofstream(expectFile, std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << expectFile;
  }
  std::string want = readFile(expectFile);
  EXPECT_EQ(want, got) << "corpus outcome changed (- expected, + found):\n"
                       << lineDiff(want, got)
                       << "If the change is intended, regenerate " << expectFile
                       << " by running this test with NIMB_UPDATE_CORPUS_EXPECT=1.";
}

}  // namespace
}  // namespace nimb::workflows
