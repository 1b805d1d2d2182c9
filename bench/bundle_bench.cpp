// Bundling a generated tree outside a Git work tree: listing, tar, gzip and
// both digests, end to end. Arguments: file count, total megabytes,
// compressing threads (0: every usable processor).
//
// With NIMB_BUNDLE_TREE=DIR set, one more benchmark bundles DIR once,
// generating NIMB_BUNDLE_TREE_MB megabytes of files there first when DIR
// does not exist (bench/bundle/run.sh times it against tar and gzip).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bundle/bundle.h"

namespace {

namespace fs = std::filesystem;

// Lines of a C-like language: keywords, a few thousand identifiers, numbers,
// indentation and comments, so the compressor sees what a source tree gives
// it (about 4:1 at level 6).
std::string content(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"if", "for", "while", "return", "const", "int",
                                       "auto", "struct", "static", "void", "char", "else"};
  static const char* const kOps[] = {" = ", " + ", " - ", " * ", " == ", " < ", ", ", "->"};
  std::string s;
  s.reserve(n + 200);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] { return (x = x * 1103515245 + 12345) >> 8; };
  while (s.size() < n) {
    s.append(2 * (next() % 4), ' ');
    if (next() % 9 == 0) {
      s += fmt::format("// {} {} of item_{}\n", kWords[next() % 12], kWords[next() % 12], next() % 5000);
      continue;
    }
    s += kWords[next() % 12];
    s += fmt::format(" name_{}", next() % 3000);
    for (uint32_t k = next() % 5; k > 0; k--) {
      s += kOps[next() % 8];
      s += next() % 3 == 0 ? fmt::format("{}", next() % 100000) : fmt::format("field_{}", next() % 4000);
    }
    s += next() % 4 == 0 ? " {\n" : ";\n";
  }
  s.resize(n);
  return s;
}

void makeTree(const fs::path& root, int64_t files, int64_t megabytes) {
  size_t each = static_cast<size_t>(megabytes << 20) / static_cast<size_t>(files);
  for (int64_t i = 0; i < files; i++) {
    fs::path p = root / fmt::format("d{}", i % 100) / fmt::format("f{}.c", i);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content(each, static_cast<uint32_t>(i));
  }
}

void bundleOnce(benchmark::State& state, const fs::path& root, unsigned threads) {
  int64_t bundleBytes = 0;
  nimb::BundleOptions opts;
  opts.threads = threads;
  for (auto _ : state) {
    nimb::Expected<nimb::Bundle> b = nimb::bundleDir(root.string(), opts);
    if (!b.ok()) {
      state.SkipWithError(b.error().text.c_str());
      break;
    }
    bundleBytes = static_cast<int64_t>(fs::file_size(b->path));
    fs::remove(b->path);
  }
  state.counters["bundle_MiB"] = static_cast<double>(bundleBytes) / (1 << 20);
}

void BM_BundleDir(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() /
                  fmt::format("nimb-bundle-bench-{}-{}", getpid(), state.range(0));
  fs::remove_all(root);
  makeTree(root, state.range(0), state.range(1));
  bundleOnce(state, root, static_cast<unsigned>(state.range(2)));
  state.SetBytesProcessed(state.iterations() * (state.range(1) << 20));
  fs::remove_all(root);
}

BENCHMARK(BM_BundleDir)
    ->Args({1000, 20, 1})
    ->Args({1000, 20, 0})
    ->Args({10000, 200, 1})
    ->Args({10000, 200, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Registered only when asked for, so `make bench` stays self-contained.
const bool kTreeRegistered = [] {
  const char* dir = std::getenv("NIMB_BUNDLE_TREE");
  if (dir == nullptr || *dir == '\0') return false;
  benchmark::RegisterBenchmark("BM_BundleTree", [root = fs::path(dir)](benchmark::State& state) {
    if (!fs::exists(root)) {
      const char* mb = std::getenv("NIMB_BUNDLE_TREE_MB");
      int64_t megabytes = mb != nullptr ? std::atoll(mb) : 320;
      makeTree(root, megabytes * 40, megabytes);  // about 25 KiB a file
    }
    bundleOnce(state, root, 0);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  return true;
}();

}  // namespace
