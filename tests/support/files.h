#pragma once
// File helpers for end-to-end tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nimb::e2e {

// Writes text to p byte for byte, creating the parent directories.
inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace nimb::e2e
