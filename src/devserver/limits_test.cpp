// Request limits by route, checked before a body is read.
#include <gtest/gtest.h>

#include "devserver/limits.h"
#include "testsupport/devserver_server.h"

namespace nimb::devserver {
namespace {

// Each case goes straight to checkRequestLimits, with no server. A body of exactly kMaxJSONBody
// passes and one byte more gets 413. A 20-digit length overflows stoull and is treated as
// SIZE_MAX, so it also gets 413. Chunked bodies get 411, except on the upload route, which skips
// the body checks. Up to kMaxRanges ranges pass and one more gets 416.
TEST(LimitsTest, BodiesAndRangesByRoute) {
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    size_t ranges;
    int status;  // 0: let through
  };
  std::string big = std::to_string(kMaxJSONBody + 1);
  std::string edge = std::to_string(kMaxJSONBody);
  std::vector<Case> cases = {
      {"POST", "/api/v1/projects", {{"Content-Length", edge}}, 0, 0},
      {"POST", "/api/v1/projects", {{"Content-Length", big}}, 0, 413},
      {"PUT", "/api/v1/secrets/X", {{"Content-Length", "99999999999999999999"}}, 0, 413},
      {"POST", "/api/v1/projects", {{"Transfer-Encoding", "chunked"}}, 0, 411},
      // The upload route bounds its own body as it streams.
      {"PUT", "/api/v1/projects/demo/source", {{"Content-Length", big}}, 0, 0},
      {"PUT", "/api/v1/projects/demo/source", {{"Transfer-Encoding", "chunked"}}, 0, 0},
      {"GET", "/api/v1/artifacts/x/download", {}, kMaxRanges, 0},
      {"GET", "/api/v1/artifacts/x/download", {}, kMaxRanges + 1, 416},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    // Only the number of ranges is checked, so each is a small distinct byte span.
    for (size_t i = 0; i < c.ranges; i++) req.ranges.push_back({i * 10, i * 10 + 1});
    httplib::Response res;
    auto handled = checkRequestLimits(req, res);
    if (c.status == 0) {
      EXPECT_EQ(handled, httplib::Server::HandlerResponse::Unhandled) << c.path;
    } else {
      EXPECT_EQ(handled, httplib::Server::HandlerResponse::Handled) << c.path;
      EXPECT_EQ(res.status, c.status) << c.path;
    }
  }
}

// A multipart PUT to the source route of an existing project is answered with 400 naming the raw
// request body, rather than failing the server. The sha256 query value is 64 hex characters.
TEST(LimitsTest, MultipartUploadIsA400NotACrash) {
  testing_support::TestServer srv;
  std::string token = srv.signIn();
  httplib::Client c("127.0.0.1", srv.port());
  httplib::MultipartFormDataItems items = {{"file", "bytes", "b.tar.gz", "application/gzip"}};
  httplib::Headers h = {{"Authorization", "Bearer " + token}};
  std::string hash(64, 'a');
  srv.call("POST", "/projects", {{"slug", "demo"}, {"repo_url", "https://x/y.git"}}, token);
  auto r = c.Put(("/api/v1/projects/demo/source?sha256=" + hash).c_str(), h, items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("raw request body"), std::string::npos);
}

}  // namespace
}  // namespace nimb::devserver
