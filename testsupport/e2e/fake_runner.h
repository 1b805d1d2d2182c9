#pragma once
// A runner that speaks the runner protocol by hand, for tests of the
// control plane's side of it: every request is made as the test says, so
// leases, offsets and credentials can be driven to their edges.

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace nimb::e2e {

class FakeRunner {
 public:
  explicit FakeRunner(const std::string& url) : cli_(url) {
    cli_.set_read_timeout(40, 0);
  }

  // Joins with a join token; false when the control plane refused it.
  bool join(const std::string& token, const std::string& name,
            const nlohmann::json& labels = {"ubuntu-latest"}) {
    auto res = cli_.Post("/api/v1/runner/join",
                         nlohmann::json{{"token", token},
                                        {"name", name},
                                        {"labels", labels},
                                        {"os", "linux"},
                                        {"arch", "x64"},
                                        {"cpus", 4},
                                        {"memory_bytes", 4096LL << 20},
                                        {"disk_bytes", 100LL << 30}}
                             .dump(),
                         "application/json");
    if (!res || res->status != 201) return false;
    auto v = nlohmann::json::parse(res->body);
    credential = v["credential"];
    id = v["runner_id"];
    return true;
  }

  httplib::Headers auth() const {
    return {{"Authorization", "Bearer " + credential}};
  }

  httplib::Result post(const std::string& path, const nlohmann::json& body) {
    return cli_.Post("/api/v1/runner" + path, auth(), body.dump(), "application/json");
  }
  httplib::Result postRaw(const std::string& path, const std::string& body) {
    return cli_.Post("/api/v1/runner" + path, auth(), body, "application/octet-stream");
  }
  httplib::Result put(const std::string& path, const std::string& body) {
    return cli_.Put("/api/v1/runner" + path, auth(), body, "application/octet-stream");
  }
  httplib::Result get(const std::string& path) {
    return cli_.Get("/api/v1/runner" + path, auth());
  }

  // A claimed job's answer, or null on 204.
  nlohmann::json claim(int waitMs = 0) {
    auto res = post("/claim", {{"wait_ms", waitMs}});
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body);
  }

  // One step from start to finish with its log.
  void step(const std::string& job, int n, const std::string& log,
            const std::string& conclusion, int exitCode = 0) {
    std::string base = "/jobs/" + job + "/steps/" + std::to_string(n);
    post(base + "/start", nlohmann::json::object());
    postRaw(base + "/log?offset=0", log);
    post(base + "/finish", {{"outcome", conclusion},
                            {"conclusion", conclusion},
                            {"exit_code", exitCode},
                            {"outputs", nlohmann::json::object()},
                            {"error", ""},
                            {"last_lines", nlohmann::json::array()}});
  }

  std::string credential, id;

 private:
  httplib::Client cli_;
};

}  // namespace nimb::e2e
