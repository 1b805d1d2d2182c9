#pragma once
// A tar stream on a byte sink: a header, then exactly as many body bytes as
// the header's size, then the next header; close() writes the end marker.
// A body longer or shorter than its header says is an error, never padded
// or cut, so an entry always matches its header.

#include <cstdint>
#include <string>

#include "bundle/tar_header.h"
#include "support/error.h"
#include "support/io.h"

namespace nimb {

class TarWriter {
 public:
  explicit TarWriter(ByteSink& out) : out_(out) {}

  Status writeHeader(const TarHeader& h);
  // Body bytes of the current entry.
  Status write(const char* data, size_t n);
  // Pads the current entry to a whole block; fails when its body fell short
  // of the recorded size. writeHeader and close call it too.
  Status endEntry();
  // Ends the last entry and writes two zero blocks; does not close the sink.
  Status close();

 private:
  ByteSink& out_;
  std::string name_;
  int64_t remaining_ = 0;
  int64_t size_ = 0;
  bool closed_ = false;
};

}  // namespace nimb
