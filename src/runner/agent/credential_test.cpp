/*
 * Runs the credential store against a fresh temporary folder per test: saving and reading back,
 * removal, narrowing an open folder, and refusing bad files, links and other users' folders. The
 * fixture's work folder sits two levels below the temporary root, so ensurePrivateDir must create
 * parents.
 */
#include "runner/agent/credential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nimb-cred-XXXXXX";
    // mkdtemp fills in the X's of tmpl in place, and root_ copies the resulting path before tmpl
    // goes out of scope.
    root_ = ::mkdtemp(tmpl);
    work_ = root_ + "/a/b/work";
  }
  void TearDown() override { fs::remove_all(root_); }

  // lstat reports a link's own mode, and only the permission bits are kept for comparison with
  // 0700 and 0600.
  static unsigned mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  void writeFile(const std::string& p, const std::string& text, mode_t m) {
    // The temporary stream writes and closes before chmod, so the file first has the process's
    // default mode.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), m);
  }

  std::string root_, work_;
};

TEST_F(CredentialTest, SavedPrivatelyAndReadBack) {
  ASSERT_TRUE(ensurePrivateDir(work_).ok());
  EXPECT_EQ(mode(work_), 0700u);
  EXPECT_EQ(mode(root_ + "/a"), 0700u);

  Credential c{"http://h:1", "r1", "builder", "nimbr_abc"};
  ASSERT_TRUE(saveCredential(work_, c).ok());
  EXPECT_EQ(mode(work_ + "/runner.json"), 0600u);
  // Nothing but the file is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);

  Expected<std::optional<Credential>> back = loadCredential(work_);
  ASSERT_TRUE(back.ok()) << back.error().text;
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ((*back)->controlUrl, "http://h:1");
  EXPECT_EQ((*back)->runnerId, "r1");
  EXPECT_EQ((*back)->name, "builder");
  EXPECT_EQ((*back)->secret, "nimbr_abc");

  ASSERT_TRUE(removeCredential(work_).ok());
  back = loadCredential(work_);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->has_value());
  EXPECT_TRUE(removeCredential(work_).ok());  // already gone
}

TEST_F(CredentialTest, AnOpenFolderIsNarrowed) {
  fs::create_directories(work_);
  ::chmod(work_.c_str(), 0755);
  ASSERT_TRUE(ensurePrivateDir(work_).ok());
  EXPECT_EQ(mode(work_), 0700u);
}

TEST_F(CredentialTest, RefusedFiles) {
  ASSERT_TRUE(ensurePrivateDir(work_).ok());
  std::string file = work_ + "/runner.json";
  struct Case {
    std::string text;
    mode_t mode;
    std::string message;
  };
  // Each case rewrites the same file. The first two are complete credentials refused only for
  // their group or other read bits; the rest are 0600 but malformed, missing credential, with an
  // empty runner_id, or a JSON array.
  std::vector<Case> cases = {
      {R"({"control_url":"u","runner_id":"r","credential":"c"})", 0644, "read by other users"},
      {R"({"control_url":"u","runner_id":"r","credential":"c"})", 0640, "read by other users"},
      {"not json", 0600, "damaged"},
      {R"({"control_url":"u","runner_id":"r"})", 0600, "damaged"},
      {R"({"control_url":"u","runner_id":"","credential":"c"})", 0600, "damaged"},
      {R"(["control_url"])", 0600, "damaged"},
  };
  for (const Case& c : cases) {
    writeFile(file, c.text, c.mode);
    Expected<std::optional<Credential>> r = loadCredential(work_);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error().text, HasSubstr(c.message));
  }
  fs::remove(file);
  // A link named runner.json that points at a valid 0600 file is still refused.
  fs::create_symlink(root_ + "/elsewhere", file);
  writeFile(root_ + "/elsewhere", R"({"control_url":"u","runner_id":"r","credential":"c"})", 0600);
  EXPECT_FALSE(loadCredential(work_).ok());
}

TEST_F(CredentialTest, FoldersThatAreNotOursAreRefused) {
  fs::create_directories(root_ + "/real");
  fs::create_directory_symlink(root_ + "/real", root_ + "/link");
  // The link itself is not a folder to lstat, even though its target is.
  Status st = ensurePrivateDir(root_ + "/link");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, HasSubstr("is not a folder"));

  std::string other = root_ + "/other";
  // Only root can give a folder to another user (65534 here); otherwise "/" serves, which mkdir
  // reports as existing.
  if (::geteuid() == 0) {
    fs::create_directory(other);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  } else {
    other = "/";  // root's
  }
  st = ensurePrivateDir(other);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, HasSubstr("belongs to another user"));
}

}  // namespace
}  // namespace nimb::runner::agent
