#pragma once
// A byte source that passes reads through and reports the running total,
// for progress on uploads.

#include <cstdint>
#include <functional>
#include <utility>

#include "support/io.h"

namespace nimb {

class CountingSource : public ByteSource {
 public:
  using Report = std::function<void(int64_t total)>;

  CountingSource(ByteSource& inner, Report report)
      : inner_(inner), report_(std::move(report)) {}

  Expected<size_t> read(char* buf, size_t n) override {
    Expected<size_t> got = inner_.read(buf, n);
    if (got.ok() && *got > 0) {
      count_ += static_cast<int64_t>(*got);
      if (report_) report_(count_);
    }
    return got;
  }
  int64_t count() const { return count_; }

 private:
  ByteSource& inner_;
  Report report_;
  int64_t count_ = 0;
};

}  // namespace nimb
