/*
 * Each TestRunner first uses a user token to have the server make an enrollment token, then joins
 * with it. It keeps the returned credential and runner id for every later request. The runner JSON
 * calls go through TestServer::call under /runner. Log bodies and artifacts are raw bytes, so
 * step() and upload() send them with their own httplib client and the same bearer credential.
 */
#pragma once
// A runner for unit tests that speaks the runner protocol to a TestServer:
// it joins with a fresh enrollment token, claims, reports steps and results
// and uploads archives as a test tells it.

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testsupport/devserver_server.h"

namespace nimb::devserver::testing_support {

class TestRunner {
 public:
  TestRunner(TestServer& srv, const std::string& userToken, const std::string& name = "r1")
      : srv_(srv) {
    // An empty join token results when the user token is refused; the join below then fails its
    // EXPECT.
    std::string join = srv.call("POST", "/enroll-tokens", {{"name", name}}, userToken)
                           .body.value("token", "");
    auto a = srv.call("POST", "/runner/join",
                      {{"token", join}, {"labels", {"ubuntu-latest", "self-hosted"}}});
    EXPECT_EQ(a.status, 201) << a.raw;
    credential = a.body.value("credential", "");
    id = a.body.value("runner_id", "");
  }

  TestServer::CallResult call(const std::string& method, const std::string& path,
                              const nlohmann::json& body = nlohmann::json::object()) {
    // Every runner request carries the runner credential, not the user token.
    return srv_.call(method, "/runner" + path, body, credential);
  }

  // The claim answer, or null when no job is ready.
  nlohmann::json claim() {
    // wait_ms 0 makes the claim answer at once instead of waiting for a job.
    auto a = call("POST", "/claim", {{"wait_ms", 0}});
    return a.status == 200 ? a.body : nlohmann::json();
  }

  void step(const std::string& job, int n, const std::string& log,
            const std::string& conclusion = "success", int exitCode = 0) {
    std::string base = "/jobs/" + job + "/steps/" + std::to_string(n);
    call("POST", base + "/start");
    httplib::Client c("127.0.0.1", srv_.port());
    // The whole log goes up as one chunk starting at offset 0, between the step's start and finish
    // calls.
    c.Post(("/api/v1/runner" + base + "/log?offset=0").c_str(),
           {{"Authorization", "Bearer " + credential}}, log, "application/octet-stream");
    call("POST", base + "/finish", {{"conclusion", conclusion}, {"exit_code", exitCode}});
  }

  int upload(const std::string& job, const std::string& name, const std::string& bytes) {
    httplib::Client c("127.0.0.1", srv_.port());
    // The checksum of the bytes travels in the query string, so the server can check the upload
    // against it.
    auto r = c.Put(("/api/v1/runner/jobs/" + job + "/artifacts/" + name +
                    "?sha256=" + sha256Hex(bytes)).c_str(),
                   {{"Authorization", "Bearer " + credential}}, bytes,
                   "application/octet-stream");
    // 0 means no HTTP answer at all; otherwise this is the server's status code.
    return r ? r->status : 0;
  }

  void finish(const std::string& job, const std::string& conclusion = "success") {
    call("POST", "/jobs/" + job + "/finish", {{"conclusion", conclusion}});
  }

  std::string credential, id;

 private:
  TestServer& srv_;
};

}  // namespace nimb::devserver::testing_support
