/*
 * Runs the whole devserver inside the test process: it opens a data folder, opens and starts the
 * store, mounts every route and binds an OS-chosen loopback port. It then serves on a background
 * thread. The server's clock reads an atomic nanosecond counter that only advance() moves, so
 * time-based behaviour is driven by the test. When any setup step fails, the constructor records a
 * gtest failure and returns early, leaving port_ at 0 and no thread running.
 */
#pragma once
// For the devserver's own tests: the whole server on a loopback port, on a
// fake clock, with its state in a folder the test chooses or a throw-away
// one.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/listener.h"
#include "devserver/server.h"

namespace nimb::devserver::testing_support {

inline constexpr const char* kEmail = "dev@example.com";
inline constexpr const char* kPassword = "correct horse battery";

class TestServer {
 public:
  // dataPath empty: a throw-away folder.
  explicit TestServer(const std::string& dataPath = "",
                      const std::string& email = kEmail,
                      const std::string& password = kPassword) {
    Options o;
    o.userEmail = email;
    o.userPassword = password;
    o.speed = 1;
    // The clock is read on the server thread while advance() writes from the test thread, hence
    // the atomic.
    o.clock = [this] {
      return FleetTime(FleetTime::duration(nanos_.load()));
    };
    store::DataOptions d;
    d.path = dataPath;
    d.lifetime = dataPath.empty() ? store::Lifetime::Throwaway
                                  : store::Lifetime::Kept;
    auto dir = store::DataDir::open(d);
    if (!dir.ok()) {
      ADD_FAILURE() << dir.error().text;
      return;
    }
    // The boolean from openStore is handed unchanged to startStore.
    Expected<bool> first = openStore(s_, o, std::move(*dir));
    if (!first.ok()) {
      ADD_FAILURE() << first.error().text;
      return;
    }
    auto warnings = startStore(s_, *first);
    if (!warnings.ok()) {
      ADD_FAILURE() << warnings.error().text;
      return;
    }
    warnings_ = *warnings;
    mountAll(srv_, s_);
    // Port 0 lets the OS pick a free port, and bindListener returns the chosen one.
    Expected<int> port = bindListener(srv_, "127.0.0.1", 0);
    if (!port.ok()) {
      ADD_FAILURE() << port.error().text;
      return;
    }
    port_ = *port;
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
  }
  ~TestServer() {
    // stop() must come first, or listen_after_bind never returns and join() blocks forever.
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void advance(std::chrono::duration<double> d) {
    // A double duration allows fractions: advance(1.5s) adds 1500000000 ns.
    nanos_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  Store& store() { return s_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

  struct CallResult {
    int status = 0;
    nlohmann::json body;
    std::string raw;
  };

  CallResult call(const std::string& method, const std::string& path,
                  const nlohmann::json& body = nullptr,
                  const std::string& token = "") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string b = body.is_null() ? "" : body.dump();
    std::string p = "/api/v1" + path;
    httplib::Result r =
        method == "GET"      ? c.Get(p.c_str(), h)
        : method == "DELETE" ? c.Delete(p.c_str(), h)
        : method == "PUT"    ? c.Put(p.c_str(), h, b, "application/json")
                             : c.Post(p.c_str(), h, b, "application/json");
    CallResult a;
    // No HTTP answer at all yields status 0 with an empty body.
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    // With exceptions off, a body that is not JSON parses to a discarded value instead of
    // throwing.
    a.body = nlohmann::json::parse(r->body, nullptr, false);
    return a;
  }

  std::string signIn(int days = 0) {
    CallResult a = call("POST", "/auth/token",
                    {{"email", kEmail}, {"password", kPassword}, {"days", days}});
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("token", "");
  }

  int port() const { return port_; }

 private:
  // 2030-01-01T00:00:00Z, so times in answers are easy to read.
  std::atomic<int64_t> nanos_{1893456000LL * 1000000000LL};
  Store s_;
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::vector<std::string> warnings_;
};

}  // namespace nimb::devserver::testing_support
