#pragma once
// One gzip member written through to another sink, compressed on several
// threads: the input is cut into fixed-size blocks, each compressed at the
// given level primed with the 32 KiB before it, and the blocks are joined in
// order under one header (no name, comment or extra field, modification time
// 0, operating-system byte 255) and one trailer. The bytes depend on the
// input alone, never on the number of threads.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "bundle/deflate_pool.h"
#include "support/error.h"
#include "support/io.h"

namespace nimb {

// Input bytes per block: big enough that the flush between blocks costs
// little, small enough that a few per thread stay cheap in memory.
constexpr size_t kGzipBlock = 128 * 1024;

class GzipSink : public ByteSink {
 public:
  // threads <= 1 compresses on the caller's thread.
  static Expected<std::unique_ptr<GzipSink>> create(ByteSink& out, unsigned threads,
                                                  int level = 6);
  // Stops the workers at once; blocks not yet written are dropped.
  ~GzipSink() override;
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  Status write(const char* data, size_t n) override;
  // Compresses and writes the rest and the trailer; does not close the sink.
  Status close() override;

 private:
  using Job = DeflatePool::Job;
  explicit GzipSink(ByteSink& out);

  Status submit(bool last);
  // Writes the finished blocks at the head of the queue in order, first
  // waiting until no more than `keep` blocks are in flight.
  Status drain(size_t keep);
  Status emit(const DeflateBlock& b);
  std::shared_ptr<Job> spareJob();

  ByteSink& out_;
  std::unique_ptr<BlockDeflater> inline_;  // when no pool
  std::unique_ptr<DeflatePool> pool_;
  size_t maxInFlight_ = 1;
  std::shared_ptr<Job> filling_;
  std::vector<char> window_;  // the last bytes of the block before filling_
  std::deque<std::shared_ptr<Job>> inFlight_;
  std::vector<std::shared_ptr<Job>> spare_;
  uint32_t crc_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace nimb
