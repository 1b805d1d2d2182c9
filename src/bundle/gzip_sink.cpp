#include "bundle/gzip_sink.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace nimb {

struct GzipSink::Impl {
  ByteSink& out;
  z_stream zs;
  gz_header header;  // zlib reads it when the first output is produced
  std::vector<unsigned char> buf = std::vector<unsigned char>(64 * 1024);
  bool closed = false;
  explicit Impl(ByteSink& o) : out(o) {
    std::memset(&zs, 0, sizeof zs);
    std::memset(&header, 0, sizeof header);
  }
  ~Impl() { deflateEnd(&zs); }

  Status run(int flush) {
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return errorf("gzip: compression failed");
      size_t have = buf.size() - zs.avail_out;
      if (have > 0) {
        NIMB_TRY(out.write(reinterpret_cast<const char*>(buf.data()), have));
      }
    } while (zs.avail_out == 0);
    return Status();
  }
};

GzipSink::GzipSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GzipSink::~GzipSink() = default;

Result<std::unique_ptr<GzipSink>> GzipSink::create(ByteSink& out, int level) {
  auto impl = std::make_unique<Impl>(out);
  // 15 + 16: the largest window, wrapped as gzip instead of zlib.
  if (deflateInit2(&impl->zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return errorf("gzip: cannot start the compressor");
  }
  impl->header.os = 255;
  impl->header.time = 0;
  if (deflateSetHeader(&impl->zs, &impl->header) != Z_OK) {
    return errorf("gzip: cannot set the header");
  }
  return std::unique_ptr<GzipSink>(new GzipSink(std::move(impl)));
}

Status GzipSink::write(const char* data, size_t n) {
  if (impl_->closed) return errorf("gzip: write after close");
  while (n > 0) {
    // avail_in is 32 bits wide: feed large writes in pieces.
    uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    impl_->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    impl_->zs.avail_in = piece;
    NIMB_TRY(impl_->run(Z_NO_FLUSH));
    data += piece;
    n -= piece;
  }
  return Status();
}

Status GzipSink::close() {
  if (impl_->closed) return Status();
  impl_->closed = true;
  impl_->zs.next_in = nullptr;
  impl_->zs.avail_in = 0;
  return impl_->run(Z_FINISH);
}

}  // namespace nimb
