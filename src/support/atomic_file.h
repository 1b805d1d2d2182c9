#pragma once
// A file that appears under its name only when complete: bytes go to a
// temporary file beside the target, which commit() renames over it. Until
// then an existing file of that name is untouched, and a file that is never
// committed is removed.

#include <memory>
#include <string>

#include "support/error.h"
#include "support/io.h"

namespace nimb {

class AtomicFile : public ByteSink {
 public:
  // Creates the temporary file with permissions 0666 before the process's
  // file-creation mask. Errors name the target path.
  static Expected<std::unique_ptr<AtomicFile>> create(const std::string& path);

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() override;  // discards the temporary file unless committed

  Status write(const char* data, size_t n) override;
  // Closes the temporary file and renames it to the target.
  Status commit();
  // Removes the temporary file; the target keeps what it held before.
  void discard();

  const std::string& path() const { return path_; }

 private:
  AtomicFile(std::string path, std::string tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  bool done_ = false;
};

}  // namespace nimb
