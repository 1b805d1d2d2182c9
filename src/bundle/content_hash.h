#pragma once
// Recomputes a bundle's content hash from its bytes, as they arrive: the
// gzip member is inflated and the tar entries read one by one, so whoever
// stores a bundle can check that its bytes match the hash it is filed under.

#include <memory>
#include <string>

#include "support/error.h"
#include "support/io.h"

namespace nimb {

class ContentHasher : public ByteSink {
 public:
  ContentHasher();
  ~ContentHasher() override;
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  // Compressed bundle bytes; fails on anything that is not a bundle.
  Status write(const char* data, size_t n) override;
  // Checks that the archive ended properly.
  Status close() override;
  // The content hash; valid after a successful close().
  std::string hash() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimb
