#pragma once
// Whole files in and out, for setting a test up and checking what it left.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nimb::testing_support {

// Writes text to p byte for byte, replacing it, creating the parent
// directories.
inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace nimb::testing_support
