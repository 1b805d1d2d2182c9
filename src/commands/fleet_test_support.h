#pragma once
// Test support for the fleet commands: a local server that records every
// request and answers from canned replies, and a runner for one handler
// with captured output.

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "shell/cli.h"

namespace nimb::fleettest {

struct Seen {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string body;
};

class Recorder {
 public:
  Recorder() {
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
  ~Recorder() {
    srv_.stop();
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

  // The reply to "METHOD /path" (raw path under /api/v1, no query).
  void on(const std::string& method, const std::string& path, int status,
          const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[method + " /api/v1" + path] = {status, body};
  }

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  struct Reply {
    int status = 200;
    std::string body;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({req.method, req.target, req.body});
    std::string path = req.target.substr(0, req.target.find('?'));
    auto it = replies_.find(req.method + " " + path);
    if (it == replies_.end()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":"not_found","message":"no route"}})",
                      "application/json");
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, "application/json");
  }

  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

struct Ran {
  Status status;
  std::string out;
  std::string err;
  std::string text() const { return status.ok() ? "" : status.error().text; }
};

using Handler = Status (*)(Cli&, const Context&, const Args&);

// What a command finds configured.
struct Given {
  Given(std::string server = "", std::string project = "", bool json = false)
      : server(std::move(server)), project(std::move(project)), json(json) {}
  std::string server;  // empty: nothing configured
  std::string project;
  bool json = false;
  std::string input;  // standard input
};

inline Ran runCmd(Handler h, const Args& args, const Given& s) {
  // Only what the test sets may count.
  for (const char* v : {"NIMB_SERVER", "NIMB_TOKEN", "NIMB_PROJECT"}) unsetenv(v);
  Cli c;
  c.server = s.server;
  c.token = s.server.empty() ? "" : "test-token";
  c.project = s.project;
  c.json = s.json;
  std::ostringstream out, err;
  std::istringstream in(s.input);
  c.out = &out;
  c.err = &err;
  c.in = &in;
  Context ctx(std::chrono::seconds(20));
  Status st = h(c, ctx, args);
  return {st, out.str(), err.str()};
}

}  // namespace nimb::fleettest
