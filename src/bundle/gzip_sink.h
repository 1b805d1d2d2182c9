#pragma once
// One gzip member written through to another sink: DEFLATE at the given
// level, header with modification time 0, operating-system byte 255 and no
// name, comment or extra field, so equal input gives equal bytes.

#include <memory>

#include "support/error.h"
#include "support/io.h"

namespace nimb {

class GzipSink : public ByteSink {
 public:
  static Result<std::unique_ptr<GzipSink>> create(ByteSink& out, int level = 6);
  ~GzipSink() override;
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  Status write(const char* data, size_t n) override;
  // Writes the rest of the stream and the trailer to the sink; does not
  // close the sink.
  Status close() override;

 private:
  struct Impl;
  explicit GzipSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimb
