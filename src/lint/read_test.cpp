#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lint/lint.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;

class ReadWorkflowFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nimb-lintread-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    repo_ = top_ / "repo";
    fs::create_directories(repo_ / "wf");
    fs::create_directories(top_ / "outside");
    std::ofstream(top_ / "outside/secret.yml") << "on: push\n";
    std::ofstream(repo_ / "wf/ok.yml") << "on: push\n";
  }
  void TearDown() override { fs::remove_all(top_); }

  Expected<std::string> read(const std::string& rel) {
    return readWorkflowFile(repo_.string(), (repo_ / rel).string());
  }

  fs::path top_, repo_;
};

void sized(const fs::path& p, uintmax_t n) {
  std::ofstream(p).close();
  fs::resize_file(p, n);
}

TEST_F(ReadWorkflowFile, ReadsRegularFilesInsideTheRepository) {
  fs::create_symlink("ok.yml", repo_ / "wf/alias.yml");  // a link that stays inside
  for (const char* rel : {"wf/ok.yml", "wf/alias.yml"}) {
    Expected<std::string> r = read(rel);
    ASSERT_TRUE(r.ok()) << rel << ": " << r.error().text;
    EXPECT_EQ(*r, "on: push\n");
  }
}

// Links out of the repository are refused whether the file itself or a
// folder on its way is the link; nothing of the target is read.
TEST_F(ReadWorkflowFile, LinksLeavingTheRepositoryAreRefused) {
  fs::create_symlink(top_ / "outside/secret.yml", repo_ / "wf/file-link.yml");
  fs::create_directory_symlink(top_ / "outside", repo_ / "linked");
  fs::create_symlink("../../outside/secret.yml", repo_ / "wf/relative.yml");
  for (const char* rel : {"wf/file-link.yml", "linked/secret.yml", "wf/relative.yml"}) {
    Expected<std::string> r = read(rel);
    ASSERT_FALSE(r.ok()) << rel;
    EXPECT_EQ(r.error().text, "open " + (repo_ / rel).string() + ": resolves outside the repository");
  }
}

// A FIFO would block a plain open until a writer came; it is refused at once
// (the test's timeout catches a hang), as is a device reached inside.
TEST_F(ReadWorkflowFile, OnlyRegularFiles) {
  ASSERT_EQ(mkfifo((repo_ / "wf/pipe.yml").c_str(), 0600), 0);
  Expected<std::string> fifo = read("wf/pipe.yml");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().text, "open " + (repo_ / "wf/pipe.yml").string() + ": not a regular file");
  fs::create_directories(repo_ / "wf/dir.yml");
  Expected<std::string> dir = read("wf/dir.yml");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text, "read " + (repo_ / "wf/dir.yml").string() + ": is a directory");
  Expected<std::string> missing = read("wf/none.yml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "open " + (repo_ / "wf/none.yml").string() + ": no such file or directory");
}

// The size named is the file's, not the amount a reader took; the limit
// itself is accepted.
TEST_F(ReadWorkflowFile, TooLargeNamesTheFileSize) {
  constexpr size_t kLimit = 8u << 20;
  sized(repo_ / "wf/at.yml", kLimit);
  Expected<std::string> at = read("wf/at.yml");
  ASSERT_TRUE(at.ok()) << at.error().text;
  EXPECT_EQ(at->size(), kLimit);
  sized(repo_ / "wf/big.yml", 3 * kLimit + 7);
  Expected<std::string> big = read("wf/big.yml");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text, "document is too large (25165831 bytes; the limit is 8388608)");
}

}  // namespace
}  // namespace nimb
