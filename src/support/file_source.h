#pragma once
// A file's bytes as a stream, for uploads.

#include <memory>
#include <string>

#include "support/error.h"
#include "support/io.h"
#include "support/unique_fd.h"

namespace nimb {

class FileSource : public ByteSource {
 public:
  static Result<std::unique_ptr<FileSource>> open(const std::string& path);
  Result<size_t> read(char* buf, size_t n) override;

 private:
  FileSource(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

}  // namespace nimb
