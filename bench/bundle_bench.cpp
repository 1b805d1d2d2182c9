// Bundling a generated tree outside a Git work tree: listing, tar, gzip and
// both digests, end to end. Arguments: file count, total megabytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bundle/bundle.h"

namespace {

namespace fs = std::filesystem;

// Half source-like text, half noise, so the compressor does real work.
std::string content(size_t n, uint32_t seed) {
  std::string s;
  s.reserve(n);
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    if ((x >> 16) & 1) {
      s += fmt::format("int value_{} = compute({});\n", x % 1000, x % 97);
    } else {
      for (int i = 0; i < 32 && s.size() < n; i++) {
        x = x * 1103515245 + 12345;
        s += static_cast<char>(x >> 24);
      }
    }
  }
  s.resize(n);
  return s;
}

fs::path makeTree(int64_t files, int64_t megabytes) {
  fs::path root = fs::temp_directory_path() / fmt::format("nimb-bundle-bench-{}-{}", getpid(), files);
  fs::remove_all(root);
  size_t each = static_cast<size_t>(megabytes << 20) / static_cast<size_t>(files);
  for (int64_t i = 0; i < files; i++) {
    fs::path p = root / fmt::format("d{}", i % 100) / fmt::format("f{}.c", i);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content(each, static_cast<uint32_t>(i));
  }
  return root;
}

void BM_BundleDir(benchmark::State& state) {
  fs::path root = makeTree(state.range(0), state.range(1));
  int64_t bundleBytes = 0;
  for (auto _ : state) {
    nimb::Result<nimb::Bundle> b = nimb::bundleDir(root.string());
    if (!b.ok()) {
      state.SkipWithError(b.error().text.c_str());
      break;
    }
    bundleBytes = static_cast<int64_t>(fs::file_size(b->path));
    fs::remove(b->path);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(1) << 20));
  state.counters["bundle_MiB"] = static_cast<double>(bundleBytes) / (1 << 20);
  fs::remove_all(root);
}

BENCHMARK(BM_BundleDir)
    ->Args({1000, 20})
    ->Args({10000, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
