/*
 * Tests ControlPlane against FakePlane. SetUp joins with the test token, builds a client from the
 * credential with a quick policy, then queues J1 and claims it so the job routes are accepted.
 * Tests turn the fake's failure counters (failRequests, garbleAnswers, loseLogAnswers) to check
 * which errors are final and which are retried, and that files arrive whole.
 */
#include "runner/agent/control_plane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/fake_plane.h"
#include "support/sha256.h"

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;
using testing_support::FakePlane;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Retries start at 1 ms, grow to at most 5 ms, and stop after 2 s.
RetryPolicy quick() {
  return RetryPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                     std::chrono::milliseconds(2000)};
}

class ControlPlaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nimb-cp-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ControlPlane anon(plane_.url(), "", quick());
    Expected<json> j = anon.join(ctx_, {{"token", "nimbj_test"}, {"name", "n"}});
    ASSERT_TRUE(j.ok()) << j.error().text;
    cp_ = std::make_unique<ControlPlane>(plane_.url(), (*j)["credential"].get<std::string>(),
                                         quick());
    plane_.addJob("J1", {{"job_key", "build"}});
    // A wait of 0 is enough because J1 is already queued.
    Expected<std::optional<json>> c = cp_->claim(ctx_, 0);
    ASSERT_TRUE(c.ok() && *c) << (c.ok() ? "204" : c.error().text);
  }
  void TearDown() override { fs::remove_all(dir_); }

  FakePlane plane_;
  Context ctx_;
  std::unique_ptr<ControlPlane> cp_;
  std::string dir_;
};

TEST_F(ControlPlaneTest, AJoinTokenServesOnce) {
  ControlPlane anon(plane_.url(), "", quick());
  Expected<json> again = anon.join(ctx_, {{"token", "nimbj_test"}});
  ASSERT_FALSE(again.ok());
  // The token was spent by SetUp's join, so the second join fails with 401.
  EXPECT_EQ(again.error().status, 401);
  EXPECT_EQ(again.error().code, "invalid_join_token");
}

TEST_F(ControlPlaneTest, TransientFailuresAreRetriedOthersAreNot) {
  plane_.failRequests = 3;  // 503 three times
  EXPECT_TRUE(cp_->stepStart(ctx_, "J1", 1).ok());
  EXPECT_TRUE(plane_.jobs["J1"].steps[1].started);

  Status st = cp_->stepStart(ctx_, "nope", 1);  // 409 lease_lost: final
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "lease_lost");

  ControlPlane stranger(plane_.url(), "nimb_usertoken", quick());
  st = stranger.stepStart(ctx_, "J1", 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().status, 401);

  // A control plane that stays away: the policy gives up.
  ControlPlane gone("http://127.0.0.1:1", "x",
                    RetryPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                std::chrono::milliseconds(30)});
  // Port 1 on loopback is not expected to accept connections, so every attempt fails in transport
  // until the 30 ms give-up ends the call.
  EXPECT_FALSE(gone.stepStart(ctx_, "J1", 1).ok());
}

TEST_F(ControlPlaneTest, AnUnusableAnswerIsFinal) {
  // Counted before, to show below that each unusable answer cost exactly one request.
  int before = plane_.requests;
  plane_.garbleAnswers = 1;
  Expected<std::optional<json>> r = cp_->jobJSON(ctx_, "GET", "J1", "/artifacts", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "bad_answer");
  plane_.garbleAnswers = 1;
  Expected<LogAck> a = cp_->appendLog(ctx_, "J1", 1, 0, "x");
  ASSERT_FALSE(a.ok());
  EXPECT_THAT(a.error().text, HasSubstr("without its size"));
  EXPECT_EQ(plane_.requests, before + 2);  // neither was repeated
}

TEST_F(ControlPlaneTest, ALostLogAnswerStoresNothingTwice) {
  plane_.loseLogAnswers = 2;  // stored, but the answer is a 503
  Expected<LogAck> a = cp_->appendLog(ctx_, "J1", 1, 0, "hello ");
  ASSERT_TRUE(a.ok()) << a.error().text;
  // 6 and not 12: retrying after the lost answers did not store "hello " again.
  EXPECT_EQ(a->size, 6u);
  a = cp_->appendLog(ctx_, "J1", 1, 6, "world");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(plane_.jobs["J1"].steps[1].log, "hello world");

  // Ahead of what the control plane holds: its size comes back to go on from.
  a = cp_->appendLog(ctx_, "J1", 1, 50, "x");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->size, 11u);
}

TEST_F(ControlPlaneTest, ClaimWithNothingQueued) {
  auto t0 = std::chrono::steady_clock::now();
  Expected<std::optional<json>> c = cp_->claim(ctx_, 100);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(*c);
  // 90 instead of 100 leaves slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
}

TEST_F(ControlPlaneTest, FilesTravelWholeWithTheirHash) {
  std::string src = dir_ + "/a.tar.gz";
  std::string bytes(300000, '\0');
  // 300000 bytes in a repeating pattern that includes zero bytes, so a text-mode or truncating
  // path would change the data.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(src, std::ios::binary) << bytes;
  Expected<json> up = cp_->upload(ctx_, "J1", "/artifacts/dist", src);
  ASSERT_TRUE(up.ok()) << up.error().text;
  EXPECT_EQ((*up)["sha256"], sha256Hex(bytes));
  EXPECT_EQ(plane_.artifacts["dist"], bytes);

  std::string dest = dir_ + "/back";
  ASSERT_TRUE(cp_->download(ctx_, "J1", "/artifacts/dist", dest).ok());
  std::stringstream got;
  got << std::ifstream(dest, std::ios::binary).rdbuf();
  EXPECT_EQ(got.str(), bytes);

  // A failed download leaves nothing behind.
  Status st = cp_->download(ctx_, "J1", "/artifacts/none", dir_ + "/none");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().status, 404);
  EXPECT_FALSE(fs::exists(dir_ + "/none"));
  // Only a.tar.gz and back remain: the failed download left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace nimb::runner::agent
