#pragma once
// Byte streams: the REST client's uploads and downloads, the bundle writer
// and the compressor all meet on these two interfaces.

#include <cstddef>
#include <string>

#include "support/error.h"

namespace nimb {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(const char* data, size_t n) = 0;
  // Flushes whatever the sink buffers; called once after the last write.
  virtual Status close() { return Status(); }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; 0 means the end of the stream.
  virtual Expected<size_t> read(char* buf, size_t n) = 0;
};

// A sink that appends to a string (tests, small bodies).
class StringSink : public ByteSink {
 public:
  Status write(const char* data, size_t n) override {
    s.append(data, n);
    return Status();
  }
  std::string s;
};

}  // namespace nimb
