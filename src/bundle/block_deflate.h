#pragma once
// One block of a gzip member compressed on its own: raw DEFLATE primed with
// the window that precedes the block, ended by a sync flush (the last block
// by the final block instead). Blocks compressed apart, in any order and on
// any thread, join into one valid stream, and a block's bytes depend only on
// its input and its window.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/error.h"

namespace nimb {

// DEFLATE's largest back-reference distance.
constexpr size_t kDeflateWindow = 32 * 1024;

struct DeflateBlock {
  std::vector<char> input;
  std::vector<char> window;  // up to kDeflateWindow bytes preceding input
  bool last = false;
  // Results.
  std::vector<unsigned char> output;
  uint32_t crc = 0;  // CRC-32 of input
  Status status;
};

// A compressor state, reused block after block by one thread.
class BlockDeflater {
 public:
  static Expected<std::unique_ptr<BlockDeflater>> create(int level);
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Fills b's output and crc, or sets b.status.
  void run(DeflateBlock& b);

 private:
  BlockDeflater() = default;
  z_stream zs_{};
};

}  // namespace nimb
