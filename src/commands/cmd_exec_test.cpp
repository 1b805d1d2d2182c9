/*
 * Drives exec against canned server answers and checks which requests it sends. It also checks
 * that the temporary directory is empty afterwards. The fixture writes a one-file tree to bundle
 * and points TMPDIR at its own tmp subdirectory, so leftovers counts only files exec left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/commands.h"
#include "testsupport/recording_server.h"
#include "testsupport/temp_dir.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TestCli;

// exec against canned answers: what it sends, and that the bundle is gone
// however it ends.
class ExecCmdTest : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    fs::create_directories(tree());
    fs::create_directories(tmp());
    std::ofstream(tree() / "main.c") << "int main(void) { return 0; }\n";
  }
  fs::path tree() const { return fs::path(dir_.path()) / "tree"; }
  fs::path tmp() const { return fs::path(dir_.path()) / "tmp"; }
  size_t leftovers() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()));
  }
  Status exec(RecordingServer& s, std::vector<std::string> extra = {}) {
    TestCli t(s);
    t.c.project = "demo";
    std::vector<std::string> args{"ci.yml", "--dir", tree().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return cmdExec(t.c, ctx, args);
  }

  TempDir dir_;
  // Declared after dir_ because members are initialized in declaration order and this one uses
  // dir_.path().
  ScopedEnv tmpEnv_{{{"TMPDIR", dir_.path() + "/tmp"}}};
};

TEST_F(ExecCmdTest, FailedLookupUploadsNothing) {
  // Both a server error and an auth error stop exec after the lookup, with the server's code and
  // message as the error text.
  for (int status : {500, 401}) {
    SCOPED_TRACE(status);
    RecordingServer s;
    s.on("GET", "/projects/demo/source/resolve", status,
         R"({"error":{"code":"boom","message":"lookup failed"}})");
    Status st = exec(s);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(isStatus(st.error(), status));
    EXPECT_EQ(st.error().text, "boom: lookup failed");
    ASSERT_EQ(s.seen().size(), 1u) << "no upload, no trigger";
    EXPECT_EQ(leftovers(), 0u);
  }
}

TEST_F(ExecCmdTest, CancelledRunWithoutConclusionFailsWithItsStatus) {
  srv.on("GET", "/projects/demo/source/resolve", 200, R"({"bundle_ref":"b1"})");
  srv.on("GET", "/projects/demo/workflows", 200,
         R"({"workflows":[{"id":"w1","path":".github/workflows/ci.yml","name":"CI"}]})");
  srv.on("POST", "/projects/demo/workflows/w1/runs", 201, R"({"run":{"id":"r1","run_number":4}})");
  srv.on("GET", "/runs/r1", 200,
         R"({"run":{"id":"r1","status":"cancelled","conclusion":""},"jobs":[]})");
  srv.on("GET", "/artifacts", 200, R"({"artifacts":[]})");
  Status st = exec(srv, {"--pull", (fs::path(dir_.path()) / "out").string()});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "run concluded cancelled");
  // The last request is the artifact listing with limit 500, so --pull ran even though the run
  // failed.
  EXPECT_EQ(srv.seen().back().target, "/api/v1/artifacts?limit=500");
  // The listing was empty, so the pull directory was never created.
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "out"));
  EXPECT_EQ(leftovers(), 0u);
}

}  // namespace
}  // namespace nimb
