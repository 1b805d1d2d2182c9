#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nimb {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A local server run on its own thread for one test.
class TestServer {
 public:
  explicit TestServer(const std::string& host = "127.0.0.1") {
    port_ = srv.bind_to_any_port(host);
    url_ = "http://" + host + ":" + std::to_string(port_);
  }
  void start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    release = true;
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  httplib::Server srv;
  std::atomic<bool> release{false};  // ends the hanging handlers
  std::atomic<int> hits{0};

 private:
  int port_ = 0;
  std::string url_;
  std::thread thread_;
};

// Echoes what arrived: method, path, query, the headers the client controls
// and the body.
void echo(const httplib::Request& req, httplib::Response& res) {
  json v;
  v["method"] = req.method;
  v["target"] = req.target;
  v["auth"] = req.has_header("Authorization") ? req.get_header_value("Authorization") : "";
  v["type"] = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "";
  v["chunked"] = req.get_header_value("Transfer-Encoding") == "chunked";
  v["length"] = req.has_header("Content-Length");
  v["body"] = req.body;
  res.set_content(v.dump(), "application/json");
}

TEST(Client, BaseDropsEveryTrailingSlashAndKeepsAPathPrefix) {
  EXPECT_EQ(Client("http://h:1///", "").base(), "http://h:1/api/v1");
  EXPECT_EQ(Client("http://h:1", "").base(), "http://h:1/api/v1");
  EXPECT_EQ(Client("https://h/ci/", "").base(), "https://h/ci/api/v1");
}

TEST(Client, SendsHeadersQueryAndSortedBodyAsSpecified) {
  TestServer s;
  s.srv.Get(".*", echo);
  s.srv.Post(".*", echo);
  s.srv.Delete(".*", echo);
  s.start();
  Context ctx;

  Query q = {{"status", {"a b", "x&y"}}, {"project", {"p/1"}}};
  json out;
  ASSERT_TRUE(Client(s.url() + "/", "tok").get(ctx, "/runs", &q, &out).ok());
  EXPECT_EQ(out["target"], "/api/v1/runs?project=p%2F1&status=a+b&status=x%26y");
  EXPECT_EQ(out["auth"], "Bearer tok");
  EXPECT_EQ(out["type"], "");

  json body = {{"zeta", 1}, {"alpha", "ü"}};
  ASSERT_TRUE(Client(s.url(), "").post(ctx, "/auth/token", &body, &out).ok());
  EXPECT_EQ(out["method"], "POST");
  EXPECT_EQ(out["auth"], "") << "no token, no Authorization header";
  EXPECT_EQ(out["type"], "application/json");
  EXPECT_EQ(out["body"], R"({"alpha":"ü","zeta":1})");

  ASSERT_TRUE(Client(s.url(), "t").doRequest(ctx, "DELETE", "/x", nullptr, nullptr, &out).ok());
  EXPECT_EQ(out["method"], "DELETE");
  EXPECT_EQ(out["type"], "");
}

TEST(Client, AnswersBecomeResultsOrApiErrors) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string text;  // error text, or the "v" field of out on success
  };
  const std::vector<Case> cases = {
      {200, R"({"v":"new"})", true, "new"},
      {204, R"({"v":"ignored"})", true, "old"},
      {200, "", true, "old"},
      {201, R"({"v":"made"})", true, "made"},
      {404, R"({"error":{"code":"x","message":"y"}})", false, "x: y"},
      {409, R"({"error":{"code":"busy","message":""}})", false, "busy: "},
      {502, "  <html>Bad gateway</html>\n", false, "http_error: <html>Bad gateway</html>"},
      {500, " {\"error\":{\"message\":\"m\"}} ", false, R"(http_error: {"error":{"message":"m"}})"},
      {400, R"({"error":{"code":7,"message":"m"}})", false, R"(http_error: {"error":{"code":7,"message":"m"}})"},
      {503, "", false, "http_error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    TestServer s;
    s.srv.Get("/api/v1/thing", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    s.start();
    Context ctx;
    json out = {{"v", "old"}};
    Status st = Client(s.url(), "t").get(ctx, "/thing", nullptr, &out);
    ASSERT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().text);
    if (c.ok) {
      EXPECT_EQ(out["v"], c.text);
    } else {
      EXPECT_EQ(st.error().text, c.text);
      EXPECT_TRUE(isStatus(st.error(), c.status));
      EXPECT_FALSE(isStatus(st.error(), c.status + 1));
      EXPECT_EQ(out["v"], "old");
    }
  }
}

TEST(Client, StatusSurvivesWrapping) {
  TestServer s;
  s.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":{"code":"not_found","message":"gone"}})", "application/json");
  });
  s.start();
  Context ctx;
  Status st = Client(s.url(), "t").get(ctx, "/runs/1", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  Error e = wrap("look up bundle", st.error());
  EXPECT_TRUE(isStatus(e, 404));
  EXPECT_EQ(e.text, "look up bundle: not_found: gone");
  EXPECT_FALSE(isStatus(errorf("404"), 404));
}

TEST(Client, SuccessAnswerThatIsNotJSONIsAnError) {
  TestServer s;
  s.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>", "text/html");
  });
  s.start();
  Context ctx;
  json out = {{"v", "old"}};
  Status st = Client(s.url(), "t").get(ctx, "/x", nullptr, &out);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().kind, ErrorKind::Api);
  EXPECT_EQ(out["v"], "old");
  EXPECT_TRUE(Client(s.url(), "t").get(ctx, "/x", nullptr, nullptr).ok())
      << "without a destination the body is not decoded";
}

TEST(Client, AnswersAreReadUpTo32MiB) {
  TestServer s;
  const size_t cap = size_t(32) << 20;
  s.srv.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(cap + 4096, 'x'), "text/plain");
  });
  s.start();
  Context ctx;
  Status st = Client(s.url(), "t").get(ctx, "/big", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.size(), cap);
}

TEST(Client, UnencodableBodySendsNothing) {
  TestServer s;
  s.srv.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    s.hits++;
    echo(req, res);
  });
  s.start();
  Context ctx;
  json body = {{"name", std::string("\xff\xfe")}};
  Status st = Client(s.url(), "t").post(ctx, "/x", &body, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(s.hits, 0);
}

TEST(Client, BadAddressesFailBeforeSending) {
  Context ctx;
  Status st = Client("not an address", "").get(ctx, "/x", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("parse \"not an address/api/v1/x\""));
  st = Client("file:///etc", "").get(ctx, "/passwd", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "unsupported protocol scheme \"file\"");
}

// A port nothing listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(Client, TransportFailuresNameTheAddress) {
  int port = closedPort();
  std::string server = "http://127.0.0.1:" + std::to_string(port);
  Context ctx;
  Status st = Client(server, "t").get(ctx, "/runs", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith(server + "/api/v1/runs: "));

  StringSink sink;
  st = Client(server, "t").download(ctx, "/a/1/download", sink);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("GET \"" + server + "/api/v1/a/1/download\": "));
}

// A handler that answers only when the test ends.
void hang(TestServer& s) {
  s.srv.Get(".*", [&s](const httplib::Request&, httplib::Response& res) {
    while (!s.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("{}", "application/json");
  });
}

TEST(Client, DeadlineEndsAPendingRequest) {
  TestServer s;
  hang(s);
  s.start();
  Context ctx(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  Status st = Client(s.url(), "t").get(ctx, "/slow", nullptr, nullptr);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Deadline);
  EXPECT_EQ(st.error().text, s.url() + "/api/v1/slow: context deadline exceeded");
  EXPECT_LT(took, std::chrono::milliseconds(1500)) << "ends with the deadline, not the 30-second limit";
}

TEST(Client, CancellationEndsEveryKindOfRequestAtOnce) {
  TestServer s;
  hang(s);
  s.srv.Put(".*", [&s](const httplib::Request&, httplib::Response& res) {
    while (!s.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("{}", "application/json");
  });
  s.start();
  Client c(s.url(), "t");
  std::string none;
  struct EmptySource : ByteSource {
    Result<size_t> read(char*, size_t) override { return size_t(0); }
  } src;
  StringSink sink;
  const std::vector<std::function<Status(const Context&)>> calls = {
      [&](const Context& ctx) { return c.get(ctx, "/slow", nullptr, nullptr); },
      [&](const Context& ctx) { return c.putFile(ctx, "/up", src, nullptr); },
      [&](const Context& ctx) { return c.download(ctx, "/file", sink); },
  };
  for (const auto& call : calls) {
    Context ctx;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx.cancel();
    });
    auto t0 = Clock::now();
    Status st = call(ctx);
    auto took = Clock::now() - t0;
    stopper.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Cancelled);
    EXPECT_THAT(st.error().text, HasSubstr("context canceled"));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
  }
}

TEST(Client, RedirectsKeepAuthorizationOnlyOnTheSameHost) {
  TestServer other("localhost");
  other.srv.Get(".*", echo);
  other.start();
  TestServer s;
  s.srv.Get("/api/v1/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/v1/echo");
  });
  s.srv.Get("/api/v1/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/api/v1/echo");
  });
  s.srv.Get("/api/v1/echo", echo);
  s.srv.Get("/api/v1/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/v1/loop");
  });
  s.start();
  Context ctx;
  Client c(s.url(), "secret");
  json out;
  ASSERT_TRUE(c.get(ctx, "/same", nullptr, &out).ok());
  EXPECT_EQ(out["auth"], "Bearer secret");
  ASSERT_TRUE(c.get(ctx, "/away", nullptr, &out).ok());
  EXPECT_EQ(out["target"], "/api/v1/echo");
  EXPECT_EQ(out["auth"], "");
  Status st = c.get(ctx, "/loop", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().kind, ErrorKind::Api);
}

TEST(Client, PutFileStreamsTheBodyChunked) {
  TestServer s;
  s.srv.Put(".*", echo);
  s.start();
  struct Pieces : ByteSource {
    int left = 3;
    Result<size_t> read(char* buf, size_t n) override {
      if (left == 0 || n < 4) return size_t(0);
      left--;
      std::memcpy(buf, "abcd", 4);
      return size_t(4);
    }
  } src;
  Context ctx;
  json out;
  ASSERT_TRUE(Client(s.url(), "t").putFile(ctx, "/projects/p/source?sha256=ab", src, &out).ok());
  EXPECT_EQ(out["target"], "/api/v1/projects/p/source?sha256=ab");
  EXPECT_EQ(out["body"], "abcdabcdabcd");
  EXPECT_EQ(out["chunked"], true);
  EXPECT_EQ(out["length"], false);
  EXPECT_EQ(out["type"], "application/octet-stream");
  EXPECT_EQ(out["auth"], "Bearer t");
}

TEST(Client, PutFileReportsTheSourceError) {
  TestServer s;
  s.srv.Put(".*", echo);
  s.start();
  struct Broken : ByteSource {
    Result<size_t> read(char*, size_t) override { return errorf("disk on fire"); }
  } src;
  Context ctx;
  Status st = Client(s.url(), "t").putFile(ctx, "/up", src, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, s.url() + "/api/v1/up: disk on fire");
}

TEST(Client, DownloadWritesOnlyA200) {
  TestServer s;
  s.srv.Get("/api/v1/ok", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'z') + req.get_header_value("Authorization"),
                    "application/octet-stream");
  });
  s.srv.Get("/api/v1/partial", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_content("part", "application/octet-stream");
  });
  s.srv.Get("/api/v1/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(" {\"error\":{\"code\":\"nf\",\"message\":\"m\"}} ", "application/json");
  });
  s.start();
  Context ctx;
  Client c(s.url(), "t");

  StringSink sink;
  ASSERT_TRUE(c.download(ctx, "/ok", sink).ok());
  EXPECT_EQ(sink.s.size(), (3u << 20) + 8);
  EXPECT_THAT(sink.s, ::testing::EndsWith("zBearer t"));

  StringSink partial;
  Status st = c.download(ctx, "/partial", partial);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(isStatus(st.error(), 206));
  EXPECT_EQ(st.error().text, "http_error: part");
  EXPECT_EQ(partial.s, "");

  st = c.download(ctx, "/missing", partial);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, R"(http_error: {"error":{"code":"nf","message":"m"}})");
}

TEST(Client, DownloadReturnsTheSinkError) {
  TestServer s;
  s.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("data", "application/octet-stream");
  });
  s.start();
  struct Full : ByteSink {
    Status write(const char*, size_t) override { return errorf("no space left"); }
  } sink;
  Context ctx;
  Status st = Client(s.url(), "t").download(ctx, "/x", sink);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "no space left");
}

TEST(PathSegment, EncodesEverythingThatCouldChangeTheResource) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"run-1_a.b~c", "run-1_a.b~c"},
      {"!$&'()*+,;=", "!$&'()*+,;="},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"a b\tc\n", "a%20b%09c%0A"},
      {"é", "%C3%A9"},
      {":@", "%3A%40"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pathSegment(in), want) << in;
}

}  // namespace
}  // namespace nimb
