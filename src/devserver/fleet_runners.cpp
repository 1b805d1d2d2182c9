// Runners and enrollment tokens.
#include <algorithm>

#include "devserver/answers.h"
#include "devserver/fleet.h"
#include "devserver/scheduler.h"
#include "devserver/id_prefix.h"

namespace nimb::devserver {

namespace {

using Clock = std::chrono::system_clock;

// A runner whose last beat is older than a lease is offline; its jobs are
// counted from the scheduler's leases.
void refreshStates(Store& s, Clock::time_point now) {
  // A runner is online when its last beat is no older than the lease. A beat exactly leaseSeconds
  // old still counts, and a runner that never beat is offline.
  auto lease = std::chrono::seconds(s.opts.leaseSeconds);
  for (Runner& r : s.fleet.runners) {
    bool beating = r.lastHeartbeatAt && now - r.lastHeartbeatAt->at <= lease;
    r.status = beating ? api::RunnerStatus::Online : api::RunnerStatus::Offline;
    // Recounted from the scheduler on each refresh rather than kept between listings.
    r.activeJobs = activeJobs(s, r.id);
  }
}

// The runner the path names by id or unique prefix; "" after answering.
std::string resolveRunner(const FleetState& f, const httplib::Request& req,
                          httplib::Response& res) {
  // Segment 1 is the runner's part of the path, as in runners/ID/drain; a shortened id needs at
  // least kMinIdPrefix characters.
  return resolveId(apiSegments(req).at(1), f.runners,
                   [](const Runner& r) -> const std::string& { return r.id; }, res,
                   "no such runner");
}

Runner* findRunner(FleetState& f, const std::string& id) {
  for (Runner& r : f.runners) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// POST /runners/ID/<action> with one boolean key in the body.
void toggle(Store& s, const httplib::Request& req, httplib::Response& res,
            const char* key, bool Runner::*field) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  // A non-object body leaves v at end, so the single check below answers 400 for every bad shape.
  auto v = body->is_object() ? body->find(key) : body->end();
  if (!body->is_object() || v == body->end() || !v->is_boolean()) {
    sendError(res, 400, "bad_request",
              std::string("body needs the boolean ") + key);
    return;
  }
  // The body is checked first, so a bad body answers 400 even for an unknown runner.
  std::string id = resolveRunner(s.fleet, req, res);
  if (id.empty()) return;
  // Not null: the id was just resolved among the same runners under the same lock.
  Runner* r = findRunner(s.fleet, id);
  // The member pointer selects draining or autoUpdate, whichever mountRunners passed.
  r->*field = v->get<bool>();
  s.work.notify_all();  // an undrained runner's claim may take work now
  s.touch(store::Table::Runners, id);
  sendJSON(res, runnerJSON(*r));
}

void listRunners(Store& s, const httplib::Request& req,
                 httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  // Statuses are recomputed at every listing, so a silent runner turns offline once its last beat
  // passes the lease.
  refreshStates(s, s.now());
  ojson list = ojson::array();
  for (const Runner& r : s.fleet.runners) list.push_back(runnerJSON(r));
  sendJSON(res, ojson{{"runners", list}});
}

void deleteRunner(Store& s, const httplib::Request& req,
                  httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::string id = resolveRunner(s.fleet, req, res);
  if (id.empty()) return;
  std::erase_if(s.fleet.runners, [&](const Runner& r) { return r.id == id; });
  s.touch(store::Table::Runners, id);
  res.status = 204;
}

constexpr int64_t kDefaultTTL = 60;
// In minutes: 60 by default and at most 7 × 24 × 60 = 10080, one week.
constexpr int64_t kMaxTTL = 7 * 24 * 60;
// Caps the live tokens, counted after the expired ones are pruned.
constexpr size_t kMaxTokens = 1000;

void enroll(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  std::string name = "runner";
  int64_t ttl = kDefaultTTL;
  if (body->is_object()) {
    if (auto n = body->find("name"); n != body->end() && n->is_string() &&
                                     !n->get<std::string>().empty()) {
      name = n->get<std::string>();
    }
    // Only a positive integer is taken, clamped to kMaxTTL: 20000 becomes 10080, while zero,
    // negatives or strings keep 60.
    if (auto t = body->find("ttl_minutes");
        t != body->end() && t->is_number_integer() && t->get<int64_t>() > 0) {
      ttl = std::min(t->get<int64_t>(), kMaxTTL);
    }
  }
  Clock::time_point now = s.now();
  // Tokens whose expiry is at or before now are dropped and touched, so they free room under
  // kMaxTokens.
  std::erase_if(s.fleet.enrollTokens, [&](const EnrollToken& e) {
    if (e.expiresAt > now) return false;
    s.touch(store::Table::EnrollTokens, e.id);
    return true;
  });
  if (s.fleet.enrollTokens.size() >= kMaxTokens) {
    sendError(res, 429, "too_many_tokens",
              "too many unused enrollment tokens; wait for some to expire");
    return;
  }
  EnrollToken t;
  t.id = newUUID();
  t.name = name;
  // Only the hash is kept; the plain token appears in this answer alone.
  std::string token = "nimbj_" + randomHex(24);
  t.tokenHash = sha256Hex(token);
  t.expiresAt = now + std::chrono::minutes(ttl);
  s.fleet.enrollTokens.push_back(t);
  s.touch(store::Table::EnrollTokens, t.id);
  ojson answer = api::encode(api::EnrollAnswer{token, t.id, rfc3339(t.expiresAt)});
  // Puts the token's name into the record right after its id key.
  answer["record"] = withKeyAfter(answer["record"], "id", "name", t.name);
  sendJSON(res, answer, 201);
}

}  // namespace

void mountRunners(httplib::Server& srv, Store& s) {
  std::string api = kApi;
  // Each handler captures the Store by reference, so the Store must outlive the server; each [^/]+
  // pattern matches one path segment.
  srv.Get(api + "/runners", [&s](const auto& req, auto& res) {
    listRunners(s, req, res);
  });
  srv.Post(api + R"(/runners/[^/]+/drain)", [&s](const auto& req, auto& res) {
    toggle(s, req, res, "draining", &Runner::draining);
  });
  srv.Post(api + R"(/runners/[^/]+/auto-update)",
           [&s](const auto& req, auto& res) {
             toggle(s, req, res, "enabled", &Runner::autoUpdate);
           });
  srv.Delete(api + R"(/runners/[^/]+)", [&s](const auto& req, auto& res) {
    deleteRunner(s, req, res);
  });
  srv.Post(api + "/enroll-tokens", [&s](const auto& req, auto& res) {
    enroll(s, req, res);
  });
}

}  // namespace nimb::devserver
