// Joining, heartbeats and claims of the runner protocol.
#include <algorithm>

#include "devserver/fleet.h"
#include "devserver/persist.h"
#include "devserver/runner_api.h"
#include "devserver/scheduler.h"
#include "devserver/store/crypto.h"
#include "support/json_parse.h"

namespace nimb::devserver {

namespace {

using Clock = std::chrono::system_clock;

constexpr int kHeartbeatMs = 1000;
// A claim's long poll lasts at most this long; wait_ms is clamped into 0..30000, so a runner
// asking for 60000 waits 30 seconds.
constexpr int64_t kMaxClaimWaitMs = 30000;

// The lease option is held in seconds and the protocol speaks milliseconds; for example,
// leaseSeconds 30 is sent as lease_ms 30000.
int leaseMs(const Store& s) { return s.opts.leaseSeconds * 1000; }

// A JSON object body within the protocol's limit; answers the failure.
std::optional<json> objectBody(const httplib::Request& req,
                               httplib::Response& res) {
  // The size is checked before anything is parsed, so an oversized body is refused without being
  // read as JSON. Every failure path here has already sent the answer, so callers only return on
  // nullopt.
  if (req.body.size() > kMaxRunnerJSON) {
    sendError(res, 413, "too_large", "the body exceeds 1 MiB");
    return std::nullopt;
  }
  std::optional<json> body = jsonBody(req, res);
  if (!body) return std::nullopt;
  if (!body->is_object()) {
    sendError(res, 400, "bad_request", "the body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// Gives nullopt when the key is absent or holds no JSON number. A number of another kind goes
// through get<T>, so 2.7 read as int gives 2.
template <typename T>
std::optional<T> number(const json& b, const char* key) {
  auto it = b.find(key);
  if (it == b.end() || !it->is_number()) return std::nullopt;
  return it->get<T>();
}

// Keeps only the string elements and at most 100 of them; other elements are skipped without
// error. A missing key or a non-array gives an empty list.
std::vector<std::string> textList(const json& b, const char* key) {
  std::vector<std::string> out;
  auto it = b.find(key);
  if (it == b.end() || !it->is_array()) return out;
  for (const json& v : *it) {
    if (v.is_string() && out.size() < 100) out.push_back(v.get<std::string>());
  }
  return out;
}

// What a join or a heartbeat says about the host.
void readHost(Runner& r, const json& b, Clock::time_point now) {
  // An empty or absent value leaves the field as it was. So a heartbeat that omits hostname keeps
  // the one sent at join. Longer values are cut to 255 bytes.
  auto setText = [&](const char* key, std::string& field) {
    if (std::string v = textAt(b, key); !v.empty()) field = v.substr(0, 255);
  };
  setText("hostname", r.hostname);
  setText("os", r.os);
  setText("arch", r.arch);
  setText("version", r.version);
  // The labels are replaced only when an array is sent. An empty array clears them, while an
  // absent key keeps the old ones.
  if (b.contains("labels") && b["labels"].is_array()) r.labels = textList(b, "labels");
  if (auto v = number<int>(b, "cpus")) r.cpus = *v;
  if (auto v = number<int64_t>(b, "memory_bytes")) r.memoryBytes = *v;
  if (auto v = number<int64_t>(b, "disk_bytes")) r.diskBytes = *v;
  // Unlike the host counts above, the three usage figures are overwritten on every call. A
  // heartbeat without them resets them to nullopt, and metricsAt moves only when at least one of
  // them arrived.
  r.cpuPercent = number<double>(b, "cpu_percent");
  r.memUsedBytes = number<int64_t>(b, "mem_used_bytes");
  r.diskFreeBytes = number<int64_t>(b, "disk_free_bytes");
  if (r.cpuPercent || r.memUsedBytes || r.diskFreeBytes) r.metricsAt = stamp(now);
  r.lastHeartbeatAt = stamp(now);
  r.status = api::RunnerStatus::Online;
}

void join(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<json> body = objectBody(req, res);
  if (!body) return;
  std::string token = textAt(*body, "token");
  if (token.empty()) {
    sendError(res, 400, "bad_request", "the body needs the join token");
    return;
  }
  Locked lock(s, res);
  Clock::time_point now = s.now();
  // Join tokens are kept only as hashes, so the presented token is hashed and matched against each
  // entry's tokenHash.
  std::string hash = sha256Hex(token);
  auto it = std::find_if(
      s.fleet.enrollTokens.begin(), s.fleet.enrollTokens.end(),
      [&](const EnrollToken& e) { return e.tokenHash == hash; });
  // Unknown and expired tokens get the same 401, so the caller cannot tell which case it hit. A
  // used token is erased below and so counts as unknown.
  if (it == s.fleet.enrollTokens.end() || it->expiresAt <= now) {
    sendError(res, 401, "invalid_join_token",
              "the join token is unknown, used or expired");
    return;
  }
  Runner r;
  r.id = newUUID();
  r.name = textAt(*body, "name").empty() ? it->name : textAt(*body, "name");
  r.autoUpdate = body->value("auto_update", false);
  readHost(r, *body, now);
  // The plain credential leaves only in this answer, and the runner keeps it; the store holds just
  // its hash. The prefix is what requireRunner looks for in the Authorization header.
  std::string credential = kCredentialPrefix + randomHex(24);
  r.credentialHash = sha256Hex(credential);
  // Touched before the erase, because `it` is invalid afterwards.
  s.touch(store::Table::EnrollTokens, it->id);
  s.fleet.enrollTokens.erase(it);  // one use only
  s.fleet.runners.push_back(r);
  s.touch(store::Table::Runners, r.id);
  sendJSON(res,
           ojson{{"runner_id", r.id},
                 {"name", r.name},
                 {"credential", credential},
                 {"heartbeat_ms", kHeartbeatMs},
                 {"lease_ms", leaseMs(s)}},
           201);
}

void heartbeat(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<json> body = objectBody(req, res);
  if (!body) return;
  Locked lock(s, res);
  Runner* r = requireRunner(s, req, res);
  if (r == nullptr) return;
  Clock::time_point now = s.now();
  readHost(*r, *body, now);
  s.touch(store::Table::Runners, r->id);
  std::vector<std::string> running = textList(*body, "jobs");
  // The ids returned here are sent back as `cancel`, for the runner to stop.
  std::vector<std::string> stop = renewLeases(s, r->id, running, now);
  std::vector<std::string> lost;
  // A reported job is lost unless some job with that id is assigned to this runner and is either
  // running or still waiting for the runner to stop. For example, a job whose lease ran out and
  // was reassigned appears under `lost`.
  for (const std::string& id : running) {
    bool held = false;
    for (SimRun& run : s.runs.runs) {
      for (SimJob& j : run.jobs) {
        held |= j.id == id && j.runnerId == r->id &&
                (j.status == "running" || j.stopPending);
      }
    }
    if (!held) lost.push_back(id);
  }
  // The count is what the runner reported, including jobs just listed as lost. claim() instead
  // recounts it from the store.
  r->activeJobs = static_cast<int>(running.size());
  advanceAll(s, now);
  s.work.notify_all();  // a renewed lease or a gate may free work
  sendJSON(res, ojson{{"draining", r->draining},
                      {"auto_update", r->autoUpdate},
                      {"cancel", stop},
                      {"lost", lost},
                      {"heartbeat_ms", kHeartbeatMs},
                      {"lease_ms", leaseMs(s)}});
}

void claim(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<json> body = objectBody(req, res);
  if (!body) return;
  // A missing or non-numeric wait_ms becomes 0, so the claim tries once and answers at once.
  // Negative values clamp to 0.
  int64_t waitMs = std::clamp<int64_t>(
      number<int64_t>(*body, "wait_ms").value_or(0), 0, kMaxClaimWaitMs);
  // This route takes a plain unique_lock rather than Locked, because the condition variable needs
  // one to release the mutex while it waits.
  std::unique_lock<std::mutex> lock(s.mu);
  // Authentication is checked before the deadline is set, so a bad credential gets its 401 without
  // any wait.
  if (requireRunner(s, req, res) == nullptr) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // The runner may be deleted or drained while the claim waits.
    Runner* r = requireRunner(s, req, res);
    if (r == nullptr) return;
    // Liveness comes from heartbeats alone, which are written through.
    Clock::time_point now = s.now();
    // A draining runner is offered no job, but it still waits out its deadline and then gets 204.
    if (!r->draining) {
      if (std::optional<Claim> c = claimJob(s, *r, now)) {
        r->activeJobs = activeJobs(s, r->id);
        s.touch(store::Table::Runs, c->run->id);
        s.touch(store::Table::Runners, r->id);
        // Written through before the job leaves, as every route does.
        if (Status st = flush(s); !st.ok()) {
          sendError(res, 500, "storage_failed",
                    "the claim could not be saved: " + st.error().text);
          return;
        }
        sendJSON(res, ojson{{"job", jobOrderJSON(s, *c->run, *c->job)},
                            {"job_id", c->job->id},
                            {"lease_ms", leaseMs(s)}});
        return;
      }
    }
    // Server shutdown ends the wait early with 204.
    if (s.stopping) break;
    // Woken by new work, or every so often for time-driven gates.
    if (s.work.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(500))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      break;
    }
  }
  // 204 with no body means no job could be handed out within the wait.
  res.status = 204;
}

}  // namespace

Runner* requireRunner(Store& s, const httplib::Request& req,
                      httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  // The credential sent must start with the prefix join gave it. substr(7) strips only "Bearer ",
  // so the hash covers the prefixed credential, just as join hashed it.
  const std::string bearer = std::string("Bearer ") + kCredentialPrefix;
  if (auth.starts_with(bearer)) {
    std::string hash = sha256Hex(auth.substr(7));
    for (Runner& r : s.fleet.runners) {
      // Runners are scanned in order and the first hash match wins. Runners without a credential
      // hash are never matched.
      if (!r.credentialHash.empty() && store::sameBytes(r.credentialHash, hash)) return &r;
    }
  }
  sendError(res, 401, "unauthorized", "a runner credential is required");
  return nullptr;
}

void mountRunnerLifecycle(httplib::Server& srv, Store& s) {
  std::string base = kRunnerApi;
  srv.Post(base + "/join", [&s](const auto& req, auto& res) { join(s, req, res); });
  srv.Post(base + "/heartbeat",
           [&s](const auto& req, auto& res) { heartbeat(s, req, res); });
  srv.Post(base + "/claim", [&s](const auto& req, auto& res) { claim(s, req, res); });
}

}  // namespace nimb::devserver
