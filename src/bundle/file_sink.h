#pragma once
// A buffered sink on an open file descriptor, which it owns.

#include <string>
#include <vector>

#include "support/error.h"
#include "support/io.h"

namespace nimb {

class FileSink : public ByteSink {
 public:
  FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status write(const char* data, size_t n) override;
  // Flushes and closes the descriptor; later calls do nothing.
  Status close() override;

 private:
  Status flush();

  int fd_;
  std::string path_;
  std::vector<char> buf_;
};

}  // namespace nimb
