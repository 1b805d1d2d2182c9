#pragma once
// Incremental SHA-256 with a lowercase hexadecimal result.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The 32 bytes of the digest; the object is spent afterwards.
  std::string digest();
  // The 64-digit digest; the object is spent afterwards.
  std::string hexDigest();

 private:
  struct Impl;
  Impl* impl_;
};

// The digest of one text, in hexadecimal.
std::string sha256Hex(std::string_view s);
// Feeds a file's bytes to h.
Status hashFile(const std::string& path, Sha256& h);
// The SHA-256 of a file's bytes, hex.
Expected<std::string> fileSha256(const std::string& path);

}  // namespace nimb
