#pragma once
// Worker threads that compress blocks handed to them, each with its own
// compressor state. Blocks finish in any order; the caller waits for the
// one it needs next.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bundle/block_deflate.h"

namespace nimb {

class DeflatePool {
 public:
  struct Job {
    DeflateBlock block;
    bool done = false;  // guarded by the pool's mutex
  };

  // Starts up to `threads` workers; started() says how many did.
  DeflatePool(unsigned threads, int level);
  // Drops the blocks not yet begun, lets the running ones end and joins.
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  unsigned started() const { return static_cast<unsigned>(workers_.size()); }
  void submit(std::shared_ptr<Job> job);
  bool done(const Job& job);
  // Blocks until job is done.
  void wait(const Job& job);

 private:
  void work();

  const int level_;
  std::mutex mu_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace nimb
