#pragma once
// A file's bytes as a stream, for uploads.

#include <cstdint>
#include <memory>
#include <string>

#include "support/error.h"
#include "support/io.h"
#include "support/unique_fd.h"

namespace nimb {

class FileSource : public ByteSource {
 public:
  static Expected<std::unique_ptr<FileSource>> open(const std::string& path);
  Expected<size_t> read(char* buf, size_t n) override;
  uint64_t size() const { return size_; }  // when it was opened

 private:
  FileSource(UniqueFd fd, std::string path, uint64_t size)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size) {}
  UniqueFd fd_;
  std::string path_;
  uint64_t size_;
};

}  // namespace nimb
