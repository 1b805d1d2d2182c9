// Linting many files at once: each file compiles on its own, so the work is
// spread over the machine's cores while the report keeps the files' order.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "lint/lint.h"

namespace nimb {
namespace {

// Takes files off a shared counter until none is left.
void lintWorker(const std::vector<lintTarget>& targets, const std::string& image,
                RemoteCache& cache, std::vector<lintFile>& results,
                std::atomic<size_t>& next) {
  for (size_t i = next++; i < targets.size(); i = next++) {
    results[i] = lintOne(targets[i].dir, targets[i].path, image, &cache);
  }
}

}  // namespace

std::vector<lintFile> lintAll(const std::vector<lintTarget>& targets,
                              const std::string& defaultImage, unsigned threads) {
  std::vector<lintFile> results(targets.size());
  std::atomic<size_t> next{0};
  RemoteCache cache;
  size_t want = std::min<size_t>(std::max(threads, 1u), targets.size());
  std::vector<std::thread> pool;
  for (size_t t = 1; t < want; t++) {
    try {
      pool.emplace_back(lintWorker, std::cref(targets), std::cref(defaultImage),
                        std::ref(cache), std::ref(results), std::ref(next));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  lintWorker(targets, defaultImage, cache, results, next);
  for (std::thread& t : pool) t.join();
  return results;
}

}  // namespace nimb
