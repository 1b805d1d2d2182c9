#pragma once
// A file's bytes as a stream, for uploads.

#include <string>

#include "support/error.h"
#include "support/io.h"

namespace nimb::runner::agent {

class FileSource : public ByteSource {
 public:
  static Result<std::unique_ptr<FileSource>> open(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  Result<size_t> read(char* buf, size_t n) override;
  uint64_t size() const { return size_; }  // when it was opened

 private:
  FileSource(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_;
  std::string path_;
  uint64_t size_;
};

// The SHA-256 of a file's bytes, hex.
Result<std::string> fileSha256(const std::string& path);

}  // namespace nimb::runner::agent
