#include "support/atomic_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;

size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// However writing ends, only the target remains: a failed rename and an
// abandoned file both remove their temporary file.
TEST(AtomicFile, FailuresLeaveNoTemporaryFile) {
  testing_support::TempDir dir;
  std::string target = dir.path() + "/out.tar.gz";
  fs::create_directories(target + "/x");  // a rename cannot replace it
  {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.ok()) << f.error().text;
    ASSERT_TRUE((*f)->write("abc", 3).ok());
    Status st = (*f)->commit();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "rename " + target + ": is a directory");
  }
  EXPECT_EQ(entries(dir.path()), 1u);
  fs::remove_all(target);
  {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->write("abc", 3).ok());
  }
  EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace nimb
