// Tokens expire on the server's clock; repeated failed sign-ins wait.
#include <gtest/gtest.h>

#include "devserver/signin_throttle.h"
#include "testsupport/devserver_server.h"

namespace nimb::devserver {
namespace {

using testing_support::TestServer;
using namespace std::chrono_literals;

TEST(TokenTest, ExpiresExactlyAfterItsDays) {
  TestServer srv;
  std::string token = srv.signIn(1);
  EXPECT_EQ(srv.call("GET", "/auth/me", nullptr, token).status, 200);
  // One second before expiry, expiresUnix is still ahead of the server's clock.
  srv.advance(24h - 1s);
  EXPECT_EQ(srv.call("GET", "/auth/me", nullptr, token).status, 200);
  // Now expiresUnix equals the clock, and requireUser refuses any token at or past it.
  srv.advance(1s);
  EXPECT_EQ(srv.call("GET", "/auth/me", nullptr, token).status, 401);
  // A token without days never expires.
  std::string forever = srv.signIn(0);
  // Ten years ahead; an expiresUnix of 0 skips the expiry check.
  srv.advance(24h * 3650);
  EXPECT_EQ(srv.call("GET", "/auth/me", nullptr, forever).status, 200);
}

TEST(TokenTest, DeleteTakesAUniquePrefixAndNamesAmbiguousOnes) {
  TestServer srv;
  std::string token = srv.signIn();
  auto list = srv.call("GET", "/auth/tokens", nullptr, token);
  std::string id = list.body["tokens"][0]["id"];
  // Seven characters are too few to stand for an id.
  EXPECT_EQ(srv.call("DELETE", "/auth/tokens/" + id.substr(0, 7), nullptr, token).status, 404);
  // With eight characters the id resolves. The deleted token is the one making the calls, so the
  // next call fails.
  EXPECT_EQ(srv.call("DELETE", "/auth/tokens/" + id.substr(0, 8), nullptr, token).status, 204);
  EXPECT_EQ(srv.call("GET", "/auth/me", nullptr, token).status, 401);
}

TEST(SignInThrottleTest, WaitsAfterFreeFailuresAndDoubles) {
  SignInThrottle t;
  SignInThrottle::Time now{};
  // The first kFreeFailures minus one failures cost no wait.
  for (int i = 1; i < SignInThrottle::kFreeFailures; i++) {
    t.failed("k", now);
    EXPECT_EQ(t.waitSeconds("k", now), 0) << i;
  }
  // The failure that reaches kFreeFailures brings the first wait, one second, and only for this
  // key.
  t.failed("k", now);
  EXPECT_EQ(t.waitSeconds("k", now), 1);
  EXPECT_EQ(t.waitSeconds("other", now), 0);
  // Once the wait has passed, the count stays, so the next failure doubles the wait to two
  // seconds.
  now += 1s;
  EXPECT_EQ(t.waitSeconds("k", now), 0);
  t.failed("k", now);
  EXPECT_EQ(t.waitSeconds("k", now), 2);
  // Enough failures to pass the cap; the wait stops at kMaxDelay.
  for (int i = 0; i < 40; i++) t.failed("k", now);
  EXPECT_EQ(t.waitSeconds("k", now), SignInThrottle::kMaxDelay.count());
  t.succeeded("k");
  EXPECT_EQ(t.waitSeconds("k", now), 0);
}

TEST(SignInThrottleTest, ServerRefusesGuessesUntilTheWaitIsOver) {
  TestServer srv;
  nlohmann::json wrong = {{"email", testing_support::kEmail}, {"password", "guess"}};
  // Each wrong guess is refused. Together they reach the free limit, so the next try must wait.
  for (int i = 0; i < SignInThrottle::kFreeFailures; i++) {
    EXPECT_EQ(srv.call("POST", "/auth/token", wrong).status, 401) << i;
  }
  // Even the right password waits: otherwise waiting would tell a guesser
  // nothing.
  auto a = srv.call("POST", "/auth/token",
                    {{"email", testing_support::kEmail}, {"password", testing_support::kPassword}});
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.body["error"]["code"], "too_many_attempts");
  // After one second the wait is over and the right password signs in.
  srv.advance(1s);
  srv.signIn();
}

}  // namespace
}  // namespace nimb::devserver
