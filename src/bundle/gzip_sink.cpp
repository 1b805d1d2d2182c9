/*
 * Cuts the input into fixed blocks, compresses each primed with the tail of the block before it,
 * inline or on a DeflatePool, and writes the results in input order after a fixed gzip header.
 * Jobs pass from filling_ to inFlight_ to spare_ and are reused; the CRC and length are combined
 * per block and written as the trailer on close.
 */
#include "bundle/gzip_sink.h"

#include <zlib.h>

#include <algorithm>

namespace nimb {
namespace {

// Magic, DEFLATE, no flags, modification time 0, no extra flags, OS 255.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255};

void putLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

GzipSink::GzipSink(ByteSink& out) : out_(out) {}

GzipSink::~GzipSink() { pool_.reset(); }

Expected<std::unique_ptr<GzipSink>> GzipSink::create(ByteSink& out, unsigned threads, int level) {
  std::unique_ptr<GzipSink> s(new GzipSink(out));
  if (threads > 1) {
    s->pool_ = std::make_unique<DeflatePool>(threads, level);
    // A few blocks per worker keep every worker busy while the oldest is
    // written, and bound the memory whatever the input's size.
    s->maxInFlight_ = 2 * static_cast<size_t>(s->pool_->started());
    // With no worker started the pool is dropped and the sink falls back to one inline compressor.
    if (s->pool_->started() == 0) s->pool_.reset();
  }
  if (!s->pool_) {
    Expected<std::unique_ptr<BlockDeflater>> d = BlockDeflater::create(level);
    NIMB_TRY(d);
    s->inline_ = std::move(*d);
  }
  s->filling_ = s->spareJob();
  NIMB_TRY(out.write(reinterpret_cast<const char*>(kHeader), sizeof kHeader));
  return s;
}

std::shared_ptr<GzipSink::Job> GzipSink::spareJob() {
  if (spare_.empty()) {
    auto job = std::make_shared<Job>();
    job->block.input.reserve(kGzipBlock);
    return job;
  }
  std::shared_ptr<Job> job = std::move(spare_.back());
  spare_.pop_back();
  job->block.input.clear();
  job->done = false;
  return job;
}

Status GzipSink::write(const char* data, size_t n) {
  if (failed_ || closed_) return errorf("gzip: write after close or failure");
  while (n > 0) {
    std::vector<char>& in = filling_->block.input;
    size_t take = std::min(n, kGzipBlock - in.size());
    in.insert(in.end(), data, data + take);
    data += take;
    n -= take;
    if (in.size() == kGzipBlock) {
      Status st = submit(false);
      if (!st.ok()) {
        failed_ = true;
        return st;
      }
    }
  }
  return Status();
}

Status GzipSink::submit(bool last) {
  std::shared_ptr<Job> job = std::move(filling_);
  DeflateBlock& b = job->block;
  b.last = last;
  // The block takes the previous window before window_ is replaced by this block's last
  // kDeflateWindow bytes, or all of it when shorter.
  b.window = window_;
  size_t keep = std::min(b.input.size(), kDeflateWindow);
  window_.assign(b.input.end() - static_cast<std::ptrdiff_t>(keep), b.input.end());
  if (!pool_) {
    inline_->run(b);
    Status st = emit(b);
    // Inline mode reuses the same job for the next block being filled.
    filling_ = std::move(job);
    filling_->block.input.clear();
    return st;
  }
  inFlight_.push_back(job);
  pool_->submit(std::move(job));
  filling_ = spareJob();
  // Waits only while more than maxInFlight_ blocks are queued; with 2 workers that is 4, so a long
  // write holds about five blocks besides the one filling.
  return drain(maxInFlight_);
}

Status GzipSink::drain(size_t keep) {
  while (!inFlight_.empty()) {
    const std::shared_ptr<Job>& front = inFlight_.front();
    if (inFlight_.size() > keep) {
      pool_->wait(*front);
    } else if (!pool_->done(*front)) {
      break;
    }
    NIMB_TRY(emit(front->block));
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
  }
  return Status();
}

Status GzipSink::emit(const DeflateBlock& b) {
  if (!b.status.ok()) return b.status;
  NIMB_TRY(out_.write(reinterpret_cast<const char*>(b.output.data()), b.output.size()));
  // crc32_combine folds a block's CRC into the running one using that block's length, so blocks
  // compressed apart still give the CRC of the whole input.
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.input.size())));
  total_ += b.input.size();
  return Status();
}

Status GzipSink::close() {
  if (closed_) return Status();
  if (failed_) return errorf("gzip: close after failure");
  closed_ = true;
  Status st = submit(true);
  if (st.ok() && pool_) st = drain(0);
  if (!st.ok()) {
    failed_ = true;
    return st;
  }
  unsigned char trailer[8];
  putLE32(trailer, crc_);
  putLE32(trailer + 4, static_cast<uint32_t>(total_));  // the length modulo 2^32
  return out_.write(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

}  // namespace nimb
