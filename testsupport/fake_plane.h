#pragma once
// A small control plane speaking the runner routes, in memory, on loopback:
// enough to drive the runner and to inject the faults it must survive.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimb::runner::agent::testing_support {

struct FakeStep {
  bool started = false;
  std::string log;
  nlohmann::json finish;  // null until finished
};

struct FakeJob {
  std::string id;
  nlohmann::json order;
  std::string runner;       // who holds the lease; empty while queued
  nlohmann::json finish;    // null until finished
  std::map<int, FakeStep> steps;
};

class FakePlane {
 public:
  FakePlane();
  ~FakePlane();
  const std::string& url() const { return url_; }

  // All below lock mu.
  std::mutex mu;
  std::condition_variable changed;  // any request handled
  std::set<std::string> joinTokens{"nimbj_test"};
  std::map<std::string, std::string> credentials;  // secret -> runner id
  std::map<std::string, nlohmann::json> runners;   // id -> last join or beat body
  std::deque<std::string> queue;                    // job ids waiting
  std::map<std::string, FakeJob> jobs;
  std::map<std::string, std::string> artifacts;     // name -> bytes
  std::vector<std::pair<std::string, std::string>> cache;  // key, bytes; oldest first
  bool draining = false;
  bool autoUpdate = false;
  std::set<std::string> cancel;  // job ids answered in "cancel"
  std::set<std::string> lost;    // job ids answered in "lost"
  int heartbeatMs = 50;
  int beats = 0;
  int claims = 0;
  // Faults: answers 503 to this many log requests after storing their
  // bytes (a lost answer), and to this many requests of any route before
  // looking at them.
  int loseLogAnswers = 0;
  int failRequests = 0;
  int garbleAnswers = 0;  // this many answers become 200 with an HTML page
  int requests = 0;

  // Queues a job; the order needs only what the test's executor reads.
  void addJob(const std::string& id, nlohmann::json order);
  // Forgets every credential: the runners are deleted.
  void deleteRunners();
  // Waits up to 10 s for pred (mu held while it is evaluated).
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), pred);
  }

 private:
  void mount();
  httplib::Server srv_;
  std::string url_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
};

}  // namespace nimb::runner::agent::testing_support
