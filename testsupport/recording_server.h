#pragma once
// The command tests' control plane: a local HTTP server that records every
// request and answers from canned replies, for checking what a command
// sends and prints.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/cli.h"
#include "support/context.h"
#include "testsupport/scoped_env.h"

namespace nimb::testing_support {

class RecordingServer {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
  };

  RecordingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    };
    srv_.Get(".*", handler);
    srv_.Post(".*", handler);
    srv_.Put(".*", handler);
    srv_.Delete(".*", handler);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RecordingServer() {
    srv_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies for "METHOD /path" (raw path under /api/v1, without query), used
  // in order; the last one repeats.
  void on(const std::string& method, const std::string& path, int status,
          const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[method + " /api/v1" + path].push_back({status, body});
  }

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  struct Reply {
    int status;
    std::string body;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({req.method, req.target, req.body});
    // The raw path: tests name routes as the client encodes them.
    std::string path = req.target.substr(0, req.target.find('?'));
    auto it = replies_.find(req.method + " " + path);
    if (it == replies_.end() || it->second.empty()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":"not_found","message":"no route"}})",
                      "application/json");
      return;
    }
    Reply r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }

  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::vector<Seen> seen_;
};

// A command-line state aimed at the server, writing into strings.
struct TestCli {
  explicit TestCli(const RecordingServer& srv, bool json = false) {
    c.server = srv.url();
    c.token = "tok";
    c.json = json;
    c.out = &out;
    c.err = &err;
  }
  Cli c;
  std::ostringstream out;
  std::ostringstream err;
};

// A command test against a recording server, with no developer settings
// (NIMB_SERVER, NIMB_TOKEN, NIMB_PROJECT) leaking in.
class ServerTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"NIMB_SERVER", std::nullopt},
                  {"NIMB_TOKEN", std::nullopt},
                  {"NIMB_PROJECT", std::nullopt}}};
  RecordingServer srv;
  Context ctx{std::chrono::seconds(60)};
};

}  // namespace nimb::testing_support
