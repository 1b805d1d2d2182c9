/*
 * A per-thread raw-DEFLATE compressor that compresses one DeflateBlock per run call: it resets,
 * primes the stream with the block's window, compresses the input with a sync or finish flush, and
 * grows the output buffer until the flush is complete. Each block also gets the CRC-32 of its
 * input.
 */
#include "bundle/block_deflate.h"

namespace nimb {

Expected<std::unique_ptr<BlockDeflater>> BlockDeflater::create(int level) {
  // Window bits -15 select raw DEFLATE, with no zlib header or trailer.
  std::unique_ptr<BlockDeflater> d(new BlockDeflater());
  // Negative window bits: raw DEFLATE; the member's one header and trailer
  // are written around the joined blocks.
  if (deflateInit2(&d->zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return errorf("gzip: cannot start the compressor");
  }
  return d;
}

BlockDeflater::~BlockDeflater() { deflateEnd(&zs_); }

void BlockDeflater::run(DeflateBlock& b) {
  b.status = Status();
  b.output.clear();
  // crc32(0, nullptr, 0) yields the initial CRC value; the input's CRC is taken before
  // compression.
  b.crc = static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.input.data()),
            static_cast<uInt>(b.input.size())));
  // Each block starts from a reset stream, so nothing from the previous block leaks into its
  // bytes.
  if (deflateReset(&zs_) != Z_OK) {
    b.status = errorf("gzip: compression failed");
    return;
  }
  if (!b.window.empty() &&
      deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(b.window.data()),
                           static_cast<uInt>(b.window.size())) != Z_OK) {
    b.status = errorf("gzip: compression failed");
    return;
  }
  zs_.next_in = reinterpret_cast<Bytef*>(b.input.data());
  zs_.avail_in = static_cast<uInt>(b.input.size());
  // The bound plus room for the flush marker is normally enough for one call.
  b.output.resize(deflateBound(&zs_, b.input.size()) + 16);
  size_t used = 0;
  // Only the last block ends the stream with Z_FINISH; the others stop at a byte boundary so the
  // next block can follow.
  const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs_.next_out = b.output.data() + used;
    zs_.avail_out = static_cast<uInt>(b.output.size() - used);
    int rc = deflate(&zs_, flush);
    used = b.output.size() - zs_.avail_out;
    if (rc == Z_STREAM_ERROR) {
      b.status = errorf("gzip: compression failed");
      return;
    }
    // For a sync flush, spare output space after all input is consumed means the flush marker was
    // written completely.
    bool finished = b.last ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out > 0;
    if (finished) break;
    // Otherwise the buffer doubles and deflate continues where it stopped, from used.
    b.output.resize(b.output.size() * 2);
  }
  b.output.resize(used);
}

}  // namespace nimb
