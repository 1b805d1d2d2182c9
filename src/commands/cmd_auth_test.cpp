/*
 * Tests sign-in, token creation and deletion, and sign-out against a RecordingServer that gives
 * canned answers and records each request. The fixture clears the NIMB_ variables and points
 * XDG_CONFIG_HOME at a temporary directory, so the config is read and written only there.
 * savedConfig parses without exceptions, so a missing or broken file gives a discarded value
 * instead of a throw.
 */
#include <chrono>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testsupport/recording_server.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace nimb {
namespace {

using testing_support::RecordingServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TestCli;
using json = nlohmann::json;

// A token record with only created_at set, reused as the record in the sign-in and token-create
// answers.
constexpr const char* kRecord = R"({"id":"tid-1","name":"n","prefix":"nimb_abc",
  "scopes":null,"last_used_at":null,"expires_at":null,"created_at":"2026-01-02T03:04:05Z"})";

class AuthCmdTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env_{{{"NIMB_SERVER", std::nullopt},
                  {"NIMB_TOKEN", std::nullopt},
                  {"NIMB_PROJECT", std::nullopt},
                  {"XDG_CONFIG_HOME", dir.path()}}};
  RecordingServer srv;
  Context ctx{std::chrono::seconds(60)};

  json savedConfig() {
    std::ifstream f(dir.path() + "/nimb/config.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }
};

TEST_F(AuthCmdTest, LoginPromptsReadsAPipeAndSendsTheFullBody) {
  srv.on("POST", "/auth/token", 201,
         std::string(R"({"token":"nimb_secret","record":)") + kRecord +
             R"(,"user":{"email":"a@b.c"}})");
  TestCli t(srv);
  t.c.token = "";
  std::istringstream in("  a@b.c \n pw word\r\n");
  t.c.in = &in;
  Status st = cmdLogin(t.c, ctx, {});
  ASSERT_TRUE(st.ok()) << st.error().text;
  EXPECT_EQ(t.err.str(), "email: password: ");
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(json::parse(srv.seen()[0].body),
            json({{"email", "a@b.c"}, {"password", " pw word"}, {"name", ""}, {"days", 0}}));
  EXPECT_EQ(t.out.str(), "logged in as a@b.c; token nimb_abc… saved to " + dir.path() +
                             "/nimb/config.json\n");
  json cfg = savedConfig();
  EXPECT_EQ(cfg["server"], srv.url());
  EXPECT_EQ(cfg["token"], "nimb_secret");
  EXPECT_EQ(cfg["token_id"], "tid-1");
}

TEST_F(AuthCmdTest, TokenCreateSendsNullScopesAndZeroDaysByDefault) {
  srv.on("POST", "/auth/tokens", 201, std::string(R"({"token":"nimb_new","record":)") + kRecord + "}");
  TestCli t(srv);
  ASSERT_TRUE(cmdToken(t.c, ctx, {"create"}).ok());
  EXPECT_EQ(json::parse(srv.seen()[0].body),
            json({{"name", ""}, {"scopes", nullptr}, {"days", 0}}));
  EXPECT_EQ(t.out.str(), "token n created; save it now — it is shown once:\nnimb_new\n");

  // "a,,b" drops the empty item, and "30" is sent as the number 30.
  ASSERT_TRUE(cmdToken(t.c, ctx, {"create", "--scopes", "a,,b", "--days", "30"}).ok());
  EXPECT_EQ(json::parse(srv.seen()[1].body),
            json({{"name", ""}, {"scopes", {"a", "b"}}, {"days", 30}}));
}

TEST_F(AuthCmdTest, IdentifiersAreOneEncodedPathSegment) {
  TestCli t(srv);
  (void)cmdToken(t.c, ctx, {"delete", "a/../me"});  // what was sent is what counts
  ASSERT_EQ(srv.seen().size(), 1u);
  // The slashes become %2F, so the id stays one segment after the /api/v1 prefix.
  EXPECT_EQ(srv.seen()[0].target, "/api/v1/auth/tokens/a%2F..%2Fme");
}

TEST_F(AuthCmdTest, LogoutWithoutTokenSendsNothingAndStillClears) {
  TestCli t(srv);
  t.c.cfg.server = srv.url();
  t.c.cfg.token = "stale";  // no token id: nothing to revoke
  t.c.cfg.project = "web";
  ASSERT_TRUE(cmdLogout(t.c, ctx).ok());
  EXPECT_TRUE(srv.seen().empty());
  EXPECT_EQ(t.out.str(), "logged out; local credentials cleared\n");
  json cfg = savedConfig();
  EXPECT_EQ(cfg["token"], "");
  // The cleared id is left out of the file, while the cleared token is written as an empty string.
  EXPECT_FALSE(cfg.contains("token_id"));
  EXPECT_EQ(cfg["project"], "web");
}

TEST_F(AuthCmdTest, LogoutIgnoresAFailedRevocation) {
  srv.on("DELETE", "/auth/tokens/tid-1", 500, "boom");
  TestCli t(srv);
  // Fields in order: server, token, token id, project.
  t.c.cfg = {srv.url(), "tok", "tid-1", ""};
  ASSERT_TRUE(cmdLogout(t.c, ctx).ok());
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(srv.seen()[0].target, "/api/v1/auth/tokens/tid-1");
  // The 500 on DELETE did not stop the token from being cleared.
  EXPECT_EQ(savedConfig()["token"], "");
}

}  // namespace
}  // namespace nimb
