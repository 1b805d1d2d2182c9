#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <thread>

#include "client/urlcode.h"
#include "support/json_parse.h"
#include "testsupport/scoped_env.h"

namespace nimb {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A local server run on its own thread for one test.
class LocalServer {
 public:
  explicit LocalServer(const std::string& host = "127.0.0.1") {
    port_ = srv.bind_to_any_port(host);
    url_ = "http://" + host + ":" + std::to_string(port_);
  }
  void start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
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
  LocalServer s;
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
      // Not a success, even with a decodable body.
      {300, R"({"v":"new"})", false, R"(http_error: {"v":"new"})"},
      {422, R"({"error":{"code":"","message":"m"}})", false,
       R"(http_error: {"error":{"code":"","message":"m"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    LocalServer s;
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
  LocalServer s;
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
  LocalServer s;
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
  LocalServer s;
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

// Answers that nest without end, or are nothing but openers, fail with one
// line instead of exhausting the stack or the memory.
TEST(Client, HostileNestingIsAnErrorNotACrash) {
  const std::string deep = R"({"user":)" + std::string(100000, '[');
  const std::string openers((size_t(32) << 20) - 1, '[');
  const std::string atLimit = std::string(512, '[') + std::string(512, ']');
  const std::string overLimit = "[" + atLimit + "]";
  struct Case {
    int status;
    const std::string* body;
    bool ok;
  };
  const Case cases[] = {{200, &deep, false},    {500, &deep, false},
                        {200, &openers, false}, {200, &atLimit, true},
                        {200, &overLimit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body->substr(0, 20));
    LocalServer s;
    s.srv.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(*c.body, "application/json");
    });
    s.start();
    Context ctx;
    json out;
    Status st = Client(s.url(), "t").get(ctx, "/me", nullptr, &out);
    ASSERT_EQ(st.ok(), c.ok);
    if (c.ok) continue;
    if (c.status >= 300) {
      EXPECT_EQ(st.error().code, "http_error");
    } else {
      EXPECT_EQ(st.error().text, "JSON nested deeper than 512 levels");
    }
  }
}

TEST(ParseJSON, DepthCountsBracketsOutsideStringsOnly) {
  EXPECT_TRUE(parseJSON(R"({"a":"[[[[[[","b":"\"[[["})", 1).ok());
  EXPECT_FALSE(parseJSON(R"({"a":[]})", 1).ok());
  EXPECT_TRUE(parseJSON(R"([[]])", 2).ok());
  EXPECT_FALSE(parseJSON(R"([[[]]])", 2).ok());
  Expected<json> bad = parseJSON("{");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().text, StartsWith("parse error at line 1"));
}

TEST(Client, UnencodableBodySendsNothing) {
  LocalServer s;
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
  // The last port there is passes; one past it is no address.
  EXPECT_TRUE(checkURL("http://127.0.0.1:65535/api/v1/x").ok());
  st = Client("http://127.0.0.1:65536", "").get(ctx, "/x", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("parse \"http://127.0.0.1:65536/api/v1/x\": "));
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

TEST(Client, PrintedAddressesCarryNoCredentials) {
  int port = closedPort();
  std::string host = "127.0.0.1:" + std::to_string(port);
  Context ctx;
  Status st = Client("http://user:secret@" + host, "t").get(ctx, "/runs", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("http://" + host + "/api/v1/runs: "));
  StringSink sink;
  st = Client("http://tok@" + host, "t").download(ctx, "/a", sink);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("GET \"http://" + host + "/api/v1/a\": "));
  st = Client("http://u:secret@bad host", "").get(ctx, "/x", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, StartsWith("parse \"http://bad host/api/v1/x\""));

  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"https://a:b@h:1/p?q=x@y", "https://h:1/p?q=x@y"},
                 Case{"https://a:b@c@h/", "https://h/"},
                 Case{"a:b@h/x@y", "h/x@y"},
                 Case{"https://h/p@x", "https://h/p@x"}}) {
    EXPECT_EQ(redactURL(c.in), c.out);
  }
}

// A handler that answers only when the test ends.
void hang(LocalServer& s) {
  s.srv.Get(".*", [&s](const httplib::Request&, httplib::Response& res) {
    while (!s.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("{}", "application/json");
  });
}

TEST(Client, DeadlineEndsAPendingRequest) {
  LocalServer s;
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
  LocalServer s;
  hang(s);
  s.srv.Put(".*", [&s](const httplib::Request&, httplib::Response& res) {
    while (!s.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("{}", "application/json");
  });
  s.start();
  Client c(s.url(), "t");
  std::string none;
  struct EmptySource : ByteSource {
    Expected<size_t> read(char*, size_t) override { return size_t(0); }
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

// A certificate for 127.0.0.1 made for one test, trusted through
// SSL_CERT_FILE while it lives.
class LocalCert {
 public:
  explicit LocalCert(const std::string& dir) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    path = dir + "/cert.pem";
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    trusted.emplace(std::map<std::string, std::optional<std::string>>{{"SSL_CERT_FILE", path}});
  }
  ~LocalCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string path;
  std::optional<testing_support::ScopedEnv> trusted;
};

// Redirects are followed with the token kept only where it belongs: the same
// host, also when the server moves to https; never another host or a
// downgrade to http. A body goes on only where the token may.
TEST(Client, RedirectsCarryCredentialsOnlyToTheSameHost) {
  char tmpl[] = "/tmp/nimb-cert-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  LocalCert cert(tmpl);
  httplib::SSLServer secure(cert.cert, cert.key);
  ASSERT_TRUE(secure.is_valid());
  int securePort = secure.bind_to_any_port("127.0.0.1");
  std::string secureURL = "https://127.0.0.1:" + std::to_string(securePort);
  std::thread secureThread([&] { secure.listen_after_bind(); });
  while (!secure.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  LocalServer other("localhost");
  other.srv.Get(".*", echo);
  other.srv.Post(".*", echo);
  other.start();
  LocalServer s;
  auto to = [](std::string where, int status = 302) {
    return [where, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(where, status);
    };
  };
  s.srv.Get("/api/v1/same", to("/api/v1/echo"));
  s.srv.Get("/api/v1/away", to(other.url() + "/api/v1/echo"));
  s.srv.Get("/api/v1/up", to(secureURL + "/api/v1/echo"));
  s.srv.Post("/api/v1/up", to(secureURL + "/api/v1/echo", 308));
  s.srv.Post("/api/v1/away", to(other.url() + "/api/v1/echo", 307));
  s.srv.Post("/api/v1/see", to(other.url() + "/api/v1/echo", 303));
  s.srv.Get("/api/v1/echo", echo);
  s.srv.Get("/api/v1/loop", to("/api/v1/loop"));
  s.start();
  secure.Get("/api/v1/echo", echo);
  secure.Post("/api/v1/echo", echo);
  secure.Get("/api/v1/down", to(s.url() + "/api/v1/echo"));

  Context ctx;
  json out;
  json password = {{"password", "hunter2"}};
  struct Case {
    std::string server, method, path;
    std::string auth;  // what arrived at the end
    std::string body;
  };
  const Case cases[] = {
      {s.url(), "GET", "/same", "Bearer secret", ""},
      {s.url(), "GET", "/away", "", ""},
      {s.url(), "GET", "/up", "Bearer secret", ""},
      {s.url(), "POST", "/up", "Bearer secret", R"({"password":"hunter2"})"},
      {s.url(), "POST", "/see", "", ""},
      {secureURL, "GET", "/down", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Client client(c.server, "secret");
    out = json();
    Status st = client.doRequest(ctx, c.method, c.path, nullptr,
                                 c.method == "POST" ? &password : nullptr, &out);
    ASSERT_TRUE(st.ok()) << st.error().text;
    EXPECT_EQ(out["target"], "/api/v1/echo");
    EXPECT_EQ(out["auth"], c.auth);
    EXPECT_EQ(out["body"], c.body);
  }
  // The password is not re-sent to another host: the redirect is the answer.
  Status st = Client(s.url(), "secret").post(ctx, "/away", &password, &out);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(isStatus(st.error(), 307));
  st = Client(s.url(), "secret").get(ctx, "/loop", nullptr, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, s.url() + "/api/v1/loop: stopped after 10 redirects");

  secure.stop();
  secureThread.join();
  std::filesystem::remove_all(tmpl);
}

TEST(Client, PutFileStreamsTheBodyChunked) {
  LocalServer s;
  s.srv.Put(".*", echo);
  s.start();
  struct Pieces : ByteSource {
    int left = 3;
    Expected<size_t> read(char* buf, size_t n) override {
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
  LocalServer s;
  s.srv.Put(".*", echo);
  s.start();
  struct Broken : ByteSource {
    Expected<size_t> read(char*, size_t) override { return errorf("disk on fire"); }
  } src;
  Context ctx;
  Status st = Client(s.url(), "t").putFile(ctx, "/up", src, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, s.url() + "/api/v1/up: disk on fire");
}

TEST(Client, DownloadWritesOnlyA200) {
  LocalServer s;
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
  LocalServer s;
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
