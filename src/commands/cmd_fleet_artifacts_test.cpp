/*
 * Tests the artifacts and cache commands through runCmd against a RecordingServer. The tests cover
 * usage errors, the query each listing sends, table and JSON output, and what downloads leave on
 * disk. InTempDir gives each download test a fresh current directory, so relative output paths and
 * the listing from files() see only that test's files. TearDown returns to the old directory
 * before removing the new one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/command_run.h"
#include "testsupport/files.h"

namespace nimb {
namespace {

using nimb::testing_support::readFile;

namespace fs = std::filesystem;
using testing_support::RecordingServer;
using testing_support::runCmd;
using nlohmann::json;


// Runs each test in a fresh current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process id and test name keep the directories of concurrent runs apart, and remove_all
    // clears anything left under the same name.
    dir_ = fs::temp_directory_path() /
           ("nimb-artifacts-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    // Sorted, so the comparisons don't depend on the order the directory is read in.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path old_, dir_;
};

TEST(Artifacts, UsageTexts) {
  EXPECT_EQ(runCmd(cmdArtifacts, {}, {}).text(), "usage: nimb artifacts list|download");
  EXPECT_EQ(runCmd(cmdCache, {}, {}).text(), "usage: nimb cache list|delete");
  RecordingServer srv;
  EXPECT_EQ(runCmd(cmdArtifacts, {"get"}, {srv.url()}).text(),
            R"(unknown artifacts subcommand "get")");
  EXPECT_EQ(runCmd(cmdCache, {"purge"}, {srv.url()}).text(),
            R"(unknown cache subcommand "purge")");
  EXPECT_EQ(runCmd(cmdArtifacts, {"download"}, {srv.url()}).text(),
            "missing artifact id argument");
  EXPECT_EQ(runCmd(cmdCache, {"delete"}, {srv.url()}).text(), "missing cache id argument");
  // None of these usage or argument errors sent a request.
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Artifacts, ListQueryAndTable) {
  struct Case {
    std::vector<std::string> args;
    const char* target;
  } cases[] = {
      {{"list"}, "/api/v1/artifacts"},
      {{"list", "--limit="}, "/api/v1/artifacts"},
      {{"list", "--limit", "abc", "stray"}, "/api/v1/artifacts?limit=abc"},
  };
  // "--limit=" sends no query, a non-numeric limit is passed through as given, and the stray word
  // is ignored.
  for (const Case& c : cases) {
    RecordingServer srv;
    srv.on("GET", "/artifacts", 200, R"({"artifacts":[
      {"id":"0f0e0d0c0b0a","name":"dist","project_slug":"web","run_number":4,
       "size_bytes":1048576,"created_at":"2025-01-02T03:04:05Z"}]})");
    testing_support::Ran r = runCmd(cmdArtifacts, c.args, {srv.url()});
    ASSERT_TRUE(r.status.ok()) << r.text();
    EXPECT_EQ(srv.seen().at(0).target, c.target);
    // The id is cut to 8 characters, 1048576 bytes shows as 1.0M, and the age column shows the
    // date 2025-01-02.
    EXPECT_EQ(r.out,
              "ID        NAME  PROJECT  RUN#  SIZE  AGE\n"
              "0f0e0d0c  dist  web      4     1.0M  2025-01-02\n");
  }
}

TEST(Artifacts, ListJSONRecords) {
  RecordingServer srv;
  srv.on("GET", "/artifacts", 200,
         R"({"artifacts":[{"id":"a","created_at":"2025-01-02T03:04:05.500+01:00","extra":true}]})");
  testing_support::Ran r = runCmd(cmdArtifacts, {"list"}, {srv.url(), "", true});
  ASSERT_TRUE(r.status.ok()) << r.text();
  // Every known field appears in a fixed order, with defaults for missing ones. The unknown
  // "extra" key is dropped, and the time keeps its offset, written as .5.
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"a\",\n    \"run_id\": \"\",\n    \"name\": \"\",\n"
            "    \"size_bytes\": 0,\n    \"sha256\": \"\",\n"
            "    \"created_at\": \"2025-01-02T03:04:05.5+01:00\",\n"
            "    \"expires_at\": null,\n    \"run_number\": 0,\n"
            "    \"project_slug\": \"\"\n  }\n]\n");
}

TEST_F(InTempDir, DownloadWritesIdTarGzByteForByte) {
  RecordingServer srv;
  // The length is given because the bytes contain NULs, where a bare literal would stop.
  std::string bytes("\x1f\x8b\x08\0binary\xff\0tail", 15);
  srv.on("GET", "/artifacts/a1/download", 200, bytes);
  testing_support::Ran r = runCmd(cmdArtifacts, {"download", "a1"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out, "saved to a1.tar.gz\n");
  EXPECT_EQ(readFile(dir_ / "a1.tar.gz"), bytes);
  EXPECT_EQ(files(), std::vector<std::string>{"a1.tar.gz"});
  struct stat st{};
  ASSERT_EQ(::stat("a1.tar.gz", &st), 0);
  // umask is read by setting it and restoring it. The file must get 0666 minus the umask, as a
  // plainly created file would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(InTempDir, DownloadToOut) {
  RecordingServer srv;
  srv.on("GET", "/artifacts/a1/download", 200, "abc");
  fs::create_directory(dir_ / "sub");
  testing_support::Ran r =
      runCmd(cmdArtifacts, {"download", "--out", "sub/x.bin", "a1"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out, "saved to sub/x.bin\n");
  EXPECT_EQ(readFile(dir_ / "sub/x.bin"), "abc");
}

// A failed download never looks like a good one: no file appears, and a file
// that was there keeps its content.
TEST_F(InTempDir, FailedDownloadLeavesNoFile) {
  RecordingServer srv;
  srv.on("GET", "/artifacts/gone/download", 404, "artifact expired\n");
  testing_support::Ran r = runCmd(cmdArtifacts, {"download", "gone"}, {srv.url()});
  // The 404 body becomes the message, without its trailing newline.
  EXPECT_EQ(r.text(), "http_error: artifact expired");
  EXPECT_TRUE(files().empty());

  { std::ofstream("keep.tar.gz") << "old"; }
  r = runCmd(cmdArtifacts, {"download", "gone", "--out", "keep.tar.gz"}, {srv.url()});
  EXPECT_FALSE(r.status.ok());
  // The failed download left the old content in place and left no extra file.
  EXPECT_EQ(readFile(dir_ / "keep.tar.gz"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.tar.gz"});
}

TEST_F(InTempDir, UncreatableFileIsTheSystemError) {
  RecordingServer srv;
  srv.on("GET", "/artifacts/a1/download", 200, "abc");
  testing_support::Ran r =
      runCmd(cmdArtifacts, {"download", "a1", "--out", "missing/dir/x"}, {srv.url()});
  // The file is created before the request, so the open error comes back and nothing is sent.
  EXPECT_EQ(r.text(), "open missing/dir/x: no such file or directory");
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Cache, ListTableAndDelete) {
  RecordingServer srv;
  srv.on("GET", "/cache", 200, R"({"entries":[
    {"id":"c0ffee00c0ffee","key":"npm-linux-abc","scope":"project","size_bytes":3000},
    {"id":"c2","key":"k","scope":"org","size_bytes":1,"last_used_at":"2024-06-01T00:00:00Z"}]})");
  testing_support::Ran r = runCmd(cmdCache, {"list", "--limit", "5"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(srv.seen().at(0).target, "/api/v1/cache?limit=5");
  // The id is cut to 8 characters, 3000 bytes shows as 2.9K, and the missing last_used_at shows as
  // 0001-01-01.
  EXPECT_EQ(r.out,
            "ID        KEY            SCOPE    SIZE  LAST USED\n"
            "c0ffee00  npm-linux-abc  project  2.9K  0001-01-01\n"
            "c2        k              org      1B    2024-06-01\n");

  // No options after delete: a word starting with "--" is the id.
  srv.on("DELETE", "/cache/--limit", 204, "");
  r = runCmd(cmdCache, {"delete", "--limit"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out, "cache entry deleted\n");
  EXPECT_EQ(srv.seen().back().method, "DELETE");
  // The id goes into the path as it is, "--limit" included.
  EXPECT_EQ(srv.seen().back().target, "/api/v1/cache/--limit");
}

}  // namespace
}  // namespace nimb
