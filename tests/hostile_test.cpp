// Hostile answers and requests: nesting without end, huge error bodies and
// text that would drive the terminal. Each ends with one clear line and a
// defined status, never a crash.
#include <httplib.h>

#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/pty_run.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using ::testing::HasSubstr;

// A server on 127.0.0.1 that gives every request the same answer.
class FixedServer {
 public:
  // The handler captures status and body by value because it runs on the server thread long after
  // the constructor's arguments are gone; ".*" matches any GET path.
  FixedServer(int status, std::string body) {
    srv_.Get(".*", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding before the thread starts fixes the port, so url() is valid as soon as construction
    // returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The spin on is_running() below keeps a request sent right after construction from reaching a
    // socket that is not yet listening.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(), since listen_after_bind() blocks the thread until the server
  // stops.
  ~FixedServer() {
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Hostile, DeeplyNestedAnswerIsOneLineNotACrash) {
  // The "user" value opens 100000 brackets and never closes them, far past the 512-level limit the
  // expected message names.
  FixedServer s(200, R"({"user":)" + std::string(100000, '['));
  RunResult r = run({NIMB_BIN, "whoami"}, {{"NIMB_SERVER", s.url()}, {"NIMB_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: JSON nested deeper than 512 levels\n");
}

TEST(Hostile, DeeplyNestedRequestIsRefusedAndTheServerLivesOn) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  httplib::Client cli(srv.url());
  // Here the brackets are balanced, so only the depth of the body sets it apart from an ordinary
  // request.
  std::string deep = R"({"email":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto res = cli.Post("/api/v1/auth/token", deep, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // A sign-in after the hostile request shows the same server process still answers.
  EXPECT_FALSE(srv.signIn().empty()) << "still serving";
}

TEST(Hostile, ServerTextIsEscapedOnATerminalAndExactThroughAPipe) {
  const std::string message = "\x1b[2J\rnimb: forged";
  FixedServer s(403, R"({"error":{"code":"x","message":"\u001b[2J\rnimb: forged"}})");
  std::map<std::string, std::string> env{{"NIMB_SERVER", s.url()}, {"NIMB_TOKEN", "t"}};
  PtyResult t = runWithTerminal({NIMB_BIN, "whoami"}, env, 60);
  EXPECT_EQ(t.status, 1);
  // On a terminal the ESC byte and the carriage return come out as backslash escapes, and no raw
  // ESC byte may reach it; through a pipe the same text is printed unchanged.
  EXPECT_THAT(t.term, HasSubstr("nimb: x: \\x1b[2J\\rnimb: forged"));
  EXPECT_THAT(t.term, ::testing::Not(HasSubstr("\x1b")));
  RunResult p = run({NIMB_BIN, "whoami"}, env);
  EXPECT_EQ(p.err, "nimb: x: " + message + "\n");
}

TEST(Hostile, HugeErrorBodyIsCutInTheLine) {
  FixedServer s(502, std::string(1 << 20, 'e'));
  RunResult r = run({NIMB_BIN, "whoami"}, {{"NIMB_SERVER", s.url()}, {"NIMB_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1);
  std::string head = "nimb: http_error: ";
  // head is 18 bytes, so the line keeps 4096 - (18 - 6) = 4084 'e' characters of the 1 MiB body,
  // then an ellipsis.
  EXPECT_EQ(r.err, head + std::string(4096 - (head.size() - 6), 'e') + "…\n");
}

}  // namespace
}  // namespace nimb::e2e
