// split over 100,000 paths: the assignment alone, and glob plus assignment
// over a generated tree.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "split/split.h"
#include "support/glob.h"

namespace {

namespace fs = std::filesystem;

// 1000 directories of 100 files each give 100,000 paths. BM_GlobAndAssign checks its match count
// against this product.
constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 100;

// Builds paths like root/pkg12/sub/file7_test.go once, before the timed loop.
std::vector<std::string> syntheticPaths() {
  std::vector<std::string> paths;
  for (int d = 0; d < kDirs; d++)
    for (int f = 0; f < kFilesPerDir; f++)
      paths.push_back(fmt::format("root/pkg{}/sub/file{}_test.go", d, f));
  return paths;
}

void BM_AssignShards(benchmark::State& state) {
  const std::vector<std::string> paths = syntheticPaths();
  for (auto _ : state) {
    auto buckets = nimb::assignShards(paths, "root", 8);
    benchmark::DoNotOptimize(buckets);
  }
  // Items processed are iterations times 100,000 paths.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_AssignShards)->Unit(benchmark::kMillisecond);

// A tree of 100,000 empty files, made once and removed at exit.
const std::string& tree() {
  // mkdtemp fills in the XXXXXX part of the buffer itself, which is why data() is passed. If it
  // fails, root stays empty.
  static const std::string root = [] {
    std::string tmpl = (fs::temp_directory_path() / "nimb-split-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::string();
    for (int d = 0; d < kDirs; d++) {
      fs::path dir = fs::path(tmpl) / fmt::format("pkg{}", d) / "sub";
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; f++)
        std::ofstream(dir / fmt::format("file{}_test.go", f));
    }
    return tmpl;
  }();
  // A static object whose destructor runs at program exit and removes the tree. The error_code
  // overload reports a failed removal instead of throwing.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup;
  return root;
}

void BM_GlobAndAssign(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) {
    auto matches = nimb::glob(root + "/**/*_test.go");
    // Stops the benchmark with an error if the glob fails or does not find exactly 100,000 files.
    if (!matches.ok() || matches->size() != size_t{kDirs} * kFilesPerDir) {
      state.SkipWithError("unexpected matches");
      break;
    }
    auto buckets = nimb::assignShards(*matches, root, 8);
    benchmark::DoNotOptimize(buckets);
  }
}
BENCHMARK(BM_GlobAndAssign)->Unit(benchmark::kMillisecond);

}  // namespace
