// Compiles every workflow file of the shared corpus of real-world files: no
// crash, no hang, and a result whose parts agree with each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "workflows/compile.h"

namespace nimb::workflows {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles() {
  std::vector<fs::path> files;
  fs::path root = fs::path(NIMB_SHARED_DIR) / "corpus";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".yml" || ext == ".yaml")) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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

TEST(Corpus, EveryFileCompiles) {
  std::vector<fs::path> files = corpusFiles();
  ASSERT_GT(files.size(), 1000u);
  Compiler c;
  c.DefaultImage = "debian:12";
  c.LabelImages = {{"ubuntu-latest", "ubuntu:24.04"}};
  int valid = 0, undecoded = 0;
  for (const fs::path& f : files) {
    Result r = Compile(readFile(f), c);
    checkConsistent(r, f.string());
    valid += r.Valid;
    undecoded += !r.Workflow;
  }
  std::cout << files.size() << " files: " << valid << " valid, " << undecoded
            << " not decoded\n";
}

}  // namespace
}  // namespace nimb::workflows
