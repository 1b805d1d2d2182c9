/*
 * Makes a unique directory under the system temp path and deletes it, contents included, when the
 * object is destroyed.
 */
#pragma once
// A temporary directory, removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace nimb::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "nimb-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace nimb::testing_support
