#include "testsupport/fake_plane.h"

namespace nimb::runner::agent::testing_support {

namespace {

using json = nlohmann::json;
using Req = httplib::Request;
using Res = httplib::Response;

// The error code is used as both the code and the message.
void fail(Res& res, int status, const std::string& code) {
  res.status = status;
  res.set_content(json{{"error", {{"code", code}, {"message", code}}}}.dump(),
                  "application/json");
}

void answer(Res& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

// Routes are mounted before binding, so they exist by the time the first request arrives.
FakePlane::FakePlane() {
  mount();
  // bind_to_any_port chooses a free port, which is built into url_.
  int port = srv_.bind_to_any_port("127.0.0.1");
  url_ = "http://127.0.0.1:" + std::to_string(port);
  // listen_after_bind blocks on its own thread. The constructor spins until is_running, so url()
  // can be used as soon as it returns.
  thread_ = std::thread([this] { srv_.listen_after_bind(); });
  while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlane::~FakePlane() {
  // closing_ is set before the notify, so a claim waiting on changed sees it and returns instead
  // of waiting out its wait_ms.
  closing_ = true;
  changed.notify_all();
  srv_.stop();
  thread_.join();
}

// An id added twice replaces the stored job and appears twice in queue.
void FakePlane::addJob(const std::string& id, json order) {
  std::lock_guard<std::mutex> lock(mu);
  FakeJob j;
  j.id = id;
  j.order = std::move(order);
  jobs[id] = j;
  queue.push_back(id);
  changed.notify_all();
}

// runners is kept and only credentials are cleared, so from then on every authenticated route
// answers 401.
void FakePlane::deleteRunners() {
  std::lock_guard<std::mutex> lock(mu);
  credentials.clear();
  changed.notify_all();
}

void FakePlane::mount() {
  const std::string base = "/api/v1/runner";
  // Every handler: lock, fault injection, credential check, then the route.
  auto route = [this](bool authed, auto fn) {
    // mu stays held for the whole handler, including fn.
    return [this, authed, fn](const Req& req, Res& res) {
      std::unique_lock<std::mutex> lock(mu);
      // This check runs before authentication, so it also covers join. These requests are not
      // counted in requests and do not notify changed.
      if (failRequests > 0) {
        failRequests--;
        fail(res, 503, "unavailable");
        return;
      }
      std::string runner;
      if (authed) {
        std::string h = req.get_header_value("Authorization");
        // "Bearer " is 7 characters; the rest of the header is looked up as the secret. A missing
        // or differently prefixed header counts as unknown.
        auto c = h.starts_with("Bearer ") ? credentials.find(h.substr(7)) : credentials.end();
        if (c == credentials.end()) {
          fail(res, 401, "unauthorized");
          return;
        }
        runner = c->second;
      }
      // fn receives the lock so that claim can wait on changed.
      fn(lock, runner, req, res);
      // Counts every request that reached fn, including those fn answered with an error.
      requests++;
      // The HTML replaces the answer only after fn has changed state. A claimed job, for example,
      // stays leased even though the runner sees no job.
      if (garbleAnswers > 0) {
        garbleAnswers--;
        res.status = 200;
        res.set_content("<html>proxy error</html>", "text/html");
      }
      changed.notify_all();
    };
  };
  using Lock = std::unique_lock<std::mutex>;

  // Each join token works once because erase consumes it. Runner ids go r1, r2, and so on, from
  // runners.size() + 1.
  srv_.Post(base + "/join", route(false, [this](Lock&, const std::string&, const Req& req, Res& res) {
    // Parsing does not throw. A bad body is not an object, so the token is empty and the join is
    // refused.
    json b = json::parse(req.body, nullptr, false);
    std::string token = b.is_object() ? b.value("token", "") : "";
    if (joinTokens.erase(token) == 0) return fail(res, 401, "invalid_join_token");
    std::string id = "r" + std::to_string(runners.size() + 1);
    std::string secret = "nimbr_" + id + "secret";
    credentials[secret] = id;
    runners[id] = b;
    answer(res, {{"runner_id", id}, {"name", b.value("name", "")}, {"credential", secret},
                 {"heartbeat_ms", heartbeatMs}, {"lease_ms", 15000}}, 201);
  }));

  // The body replaces the runner's stored state. Ids in cancel and lost are reported only if the
  // runner lists them in its "jobs".
  srv_.Post(base + "/heartbeat", route(true, [this](Lock&, const std::string& r, const Req& req, Res& res) {
    runners[r] = json::parse(req.body, nullptr, false);
    beats++;
    json mine = json::array(), gone = json::array();
    for (const json& id : runners[r].value("jobs", json::array())) {
      std::string s = id.get<std::string>();
      if (cancel.count(s)) mine.push_back(s);
      if (lost.count(s)) gone.push_back(s);
    }
    answer(res, {{"draining", draining}, {"auto_update", autoUpdate}, {"cancel", mine},
                 {"lost", gone}, {"heartbeat_ms", heartbeatMs}, {"lease_ms", 15000}});
  }));

  // Waits up to wait_ms for a job, for draining, or for closing; the wait releases mu so other
  // requests proceed. With wait_ms 0 or missing, it answers at once.
  srv_.Post(base + "/claim", route(true, [this](Lock& lock, const std::string& r, const Req& req, Res& res) {
    claims++;
    json b = json::parse(req.body, nullptr, false);
    int wait = b.is_object() ? b.value("wait_ms", 0) : 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    changed.wait_until(lock, until, [&] { return closing_ || draining || !queue.empty(); });
    // Draining wins over a queued job. Shutting down with an empty queue also gives 204.
    if (draining || queue.empty()) {
      res.status = 204;
      return;
    }
    // Popping the id and recording the runner is what leases the job to the caller.
    FakeJob& j = jobs[queue.front()];
    queue.pop_front();
    j.runner = r;
    answer(res, {{"job_id", j.id}, {"job", j.order}, {"lease_ms", 15000}});
  }));

  // Job routes: the job must be leased to the caller.
  auto jobRoute = [this, route](auto fn) {
    // Answers 409 lease_lost when the job is unknown, is leased to another runner, has finished,
    // or is in lost.
    return route(true, [this, fn](Lock& lock, const std::string& r, const Req& req, Res& res) {
      // matches[1] is the job id; matches[2] is the next group in each route.
      auto j = jobs.find(req.matches[1]);
      if (j == jobs.end() || j->second.runner != r || !j->second.finish.is_null() ||
          lost.count(j->first)) {
        return fail(res, 409, "lease_lost");
      }
      fn(lock, j->second, req, res);
    });
  };
  const std::string job = base + "/jobs/([^/]+)";

  srv_.Post(job + R"(/steps/(\d+)/start)", jobRoute([](Lock&, FakeJob& j, const Req& req, Res& res) {
    // operator[] creates the step on first mention, so steps may arrive in any order.
    j.steps[std::stoi(req.matches[2])].started = true;
    answer(res, json::object());
  }));

  // offset is where the body starts in the log, and only bytes past the current end are appended,
  // so a resent chunk is not duplicated. With a 10-byte log, offset 6 and an 8-byte body, 6 + 8 =
  // 14 > 10, so body.substr(4) appends 4 bytes and the size becomes 14. An offset past the end
  // answers 409 with the size to resume from.
  srv_.Post(job + R"(/steps/(\d+)/log)", jobRoute([this](Lock&, FakeJob& j, const Req& req, Res& res) {
    FakeStep& s = j.steps[std::stoi(req.matches[2])];
    uint64_t offset = std::stoull(req.get_param_value("offset"));
    if (offset > s.log.size()) {
      return answer(res, {{"error", {{"code", "log_offset"}, {"message", "gap"}}},
                          {"size", s.log.size()}}, 409);
    }
    if (offset + req.body.size() > s.log.size()) {
      s.log += req.body.substr(s.log.size() - offset);
    }
    // The bytes are already stored when this fault answers 503, like an answer lost on the way
    // back.
    if (loseLogAnswers > 0) {
      loseLogAnswers--;
      return fail(res, 503, "unavailable");
    }
    answer(res, {{"size", s.log.size()}, {"capped", false}});
  }));

  srv_.Post(job + R"(/steps/(\d+)/finish)", jobRoute([](Lock&, FakeJob& j, const Req& req, Res& res) {
    j.steps[std::stoi(req.matches[2])].finish = json::parse(req.body, nullptr, false);
    answer(res, json::object());
  }));

  // Once a job has a finish, every job route for it answers 409.
  srv_.Post(job + "/finish", jobRoute([](Lock&, FakeJob& j, const Req& req, Res& res) {
    j.finish = json::parse(req.body, nullptr, false);
    answer(res, json::object());
  }));

  srv_.Get(job + "/source", jobRoute([](Lock&, FakeJob&, const Req&, Res& res) {
    res.set_content("source-bytes", "application/octet-stream");
  }));

  // Artifacts are keyed by name alone and shared across all jobs. Replacing one needs
  // overwrite=true exactly.
  srv_.Put(job + "/artifacts/([^/?]+)", jobRoute([this](Lock&, FakeJob&, const Req& req, Res& res) {
    std::string name = req.matches[2];
    if (artifacts.count(name) && req.get_param_value("overwrite") != "true") {
      return fail(res, 409, "artifact_exists");
    }
    artifacts[name] = req.body;
    // The sha256 is echoed from the query, not computed.
    answer(res, {{"id", name}, {"name", name}, {"size_bytes", req.body.size()},
                 {"sha256", req.get_param_value("sha256")}}, 201);
  }));

  srv_.Get(job + "/artifacts", jobRoute([this](Lock&, FakeJob&, const Req&, Res& res) {
    json list = json::array();
    for (const auto& [n, b] : artifacts) list.push_back({{"name", n}, {"size_bytes", b.size()}});
    answer(res, {{"artifacts", list}});
  }));

  srv_.Get(job + "/artifacts/([^/]+)", jobRoute([this](Lock&, FakeJob&, const Req& req, Res& res) {
    auto a = artifacts.find(req.matches[2]);
    if (a == artifacts.end()) return fail(res, 404, "not_found");
    res.set_content(a->second, "application/octet-stream");
  }));

  // Tries each key in turn: first an exact match, then a prefix match, each scanning newest first.
  // With cache ["a-1", "a-2"] and keys ["a-"], there is no exact hit, and the prefix pass returns
  // id "1" with key "a-2". With no hit at all, it answers 204.
  srv_.Post(job + "/cache/restore", jobRoute([this](Lock&, FakeJob&, const Req& req, Res& res) {
    json b = json::parse(req.body, nullptr, false);
    for (const json& k : b.value("keys", json::array())) {
      std::string key = k.get<std::string>();
      for (size_t exact = 1; exact <= 2; exact++) {
        for (size_t i = cache.size(); i-- > 0;) {
          bool hit = exact == 1 ? cache[i].first == key : cache[i].first.starts_with(key);
          if (hit) {
            return answer(res, {{"id", std::to_string(i)}, {"key", cache[i].first},
                                {"size_bytes", cache[i].second.size()}});
          }
        }
      }
    }
    res.status = 204;
  }));

  // The id is the entry's index in cache.
  srv_.Get(job + R"(/cache/(\d+))", jobRoute([this](Lock&, FakeJob&, const Req& req, Res& res) {
    size_t i = std::stoul(req.matches[2]);
    if (i >= cache.size()) return fail(res, 404, "not_found");
    res.set_content(cache[i].second, "application/octet-stream");
  }));

  // A key already present answers 409 and is not replaced. The new entry's id is its index.
  srv_.Put(job + "/cache", jobRoute([this](Lock&, FakeJob&, const Req& req, Res& res) {
    std::string key = req.get_param_value("key");
    for (const auto& e : cache) {
      if (e.first == key) return fail(res, 409, "cache_exists");
    }
    cache.emplace_back(key, req.body);
    answer(res, {{"id", std::to_string(cache.size() - 1)}, {"key", key},
                 {"size_bytes", req.body.size()}}, 201);
  }));
}

}  // namespace nimb::runner::agent::testing_support
