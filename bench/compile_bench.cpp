// Compile throughput over the real-world workflow corpus, and over one
// synthetic document at the job limit with matrices.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "workflows/model.h"

namespace {

namespace fs = std::filesystem;
using nimb::workflows::Compile;
using nimb::workflows::Compiler;

// Reads every regular .yml and .yaml file under the shared corpus directory once, on the first
// call, and keeps the texts for all later calls. The static initialiser runs only once even across
// threads, and it keeps file reading out of the timed loop.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> out;
    fs::path root = fs::path(NIMB_SHARED_DIR) / "corpus";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".yml" && ext != ".yaml")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out.push_back(ss.str());
    }
    return out;
  }();
  return docs;
}

// Both benchmarks compile with the same settings: a default image and one label mapped to its own
// image.
Compiler compiler() {
  Compiler c;
  c.DefaultImage = "debian:12";
  c.LabelImages = {{"ubuntu-latest", "ubuntu:24.04"}};
  return c;
}

void BM_CompileCorpus(benchmark::State& state) {
  const auto& docs = corpus();
  Compiler c = compiler();
  // Bytes add up over every iteration, so SetBytesProcessed gets the run's total; for example, 3
  // iterations over a 2 MB corpus report 6 MB.
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& doc : docs) {
      // DoNotOptimize keeps each compile result alive, so the call is not optimised away.
      benchmark::DoNotOptimize(Compile(doc, c));
      bytes += static_cast<int64_t>(doc.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["files"] = static_cast<double>(docs.size());
}
BENCHMARK(BM_CompileCorpus)->Unit(benchmark::kMillisecond);

// 256 jobs, each with a 4x4 matrix and a chain of needs.
std::string wideDocument() {
  std::string doc = "name: wide\non: push\njobs:\n";
  for (int i = 0; i < 256; i++) {
    // In fmt, doubled braces are literal, so ${{{{ matrix.os }}}} emits ${{ matrix.os }}. The
    // {:03} pads the index, so job 7 is named j007.
    doc += fmt::format(
        "  j{:03}:\n    name: 'Job ${{{{ matrix.os }}}} ${{{{ matrix.v }}}}'\n"
        "    runs-on: ${{{{ matrix.os }}}}\n"
        "    strategy:\n      matrix:\n        os: [a, b, c, d]\n        v: [1, 2, 3, 4]\n"
        "    steps:\n      - uses: actions/checkout@v4\n"
        "      - run: make test V=${{{{ matrix.v }}}}\n",
        i);
    // Job j000 has no needs and every later job needs the one before it, so the 256 jobs form a
    // single chain.
    if (i > 0) doc += fmt::format("    needs: j{:03}\n", i - 1);
  }
  return doc;
}

void BM_CompileWide(benchmark::State& state) {
  std::string doc = wideDocument();
  Compiler c = compiler();
  for (auto _ : state) benchmark::DoNotOptimize(Compile(doc, c));
  // Reports iterations times the document's size as the bytes processed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_CompileWide)->Unit(benchmark::kMillisecond);

}  // namespace
