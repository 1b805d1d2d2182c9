// Environments of a project and the deployments waiting at their gates.
#include <algorithm>

#include "devserver/answers.h"
#include "devserver/fleet.h"
#include "devserver/fleet_hooks.h"
#include "devserver/id_prefix.h"
#include "devserver/persist.h"

namespace nimb::devserver {

namespace {

using Clock = std::chrono::system_clock;

// Checked only when putEnvironment adds a new name: 100 environments per project, and a bound on
// how many slugs may hold environments.
constexpr size_t kMaxEnvironments = 100;  // per project
constexpr size_t kMaxProjects = 1000;
// The bounds readGate applies; 30*24*60 = 43200 minutes, the figure quoted in its error text.
constexpr int64_t kMaxApprovals = 10;
constexpr int64_t kMaxWaitMinutes = 30 * 24 * 60;

// ["projects", SLUG, "environments"(, NAME)]; nullopt answers 404.
struct EnvPath {
  std::string slug, name;
};
std::optional<EnvPath> envPath(const httplib::Request& req, bool named,
                               httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  // The routes match with .+, which also crosses "/". Counting segments here turns a slug or name
  // spread over several segments into a 404, while an encoded "/" stays inside its segment.
  size_t want = named ? 4 : 3;
  if (seg.size() != want || seg[0] != "projects" || seg[2] != "environments" ||
      seg[1].empty() || (named && seg[3].empty())) {
    sendError(res, 404, "not_found", "no such resource");
    return std::nullopt;
  }
  return EnvPath{seg[1], named ? seg[3] : ""};
}

// Bytes of 0x80 and above pass, so UTF-8 names are accepted. Only ASCII control bytes and DEL are
// refused.
bool validName(const std::string& n) {
  return !n.empty() && n.size() <= 255 &&
         std::none_of(n.begin(), n.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
         });
}

// A list of strings or null; false when it is anything else.
bool stringList(const json& body, const char* key,
                std::vector<std::string>& out) {
  auto it = body.find(key);
  // A missing or null key leaves out untouched and counts as valid. Empty strings fail, and more
  // than 100 items fail once all have been read.
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& v : *it) {
    if (!v.is_string() || v.get<std::string>().empty()) return false;
    out.push_back(v.get<std::string>());
  }
  return out.size() <= 100;
}

bool integer(const json& body, const char* key, int64_t lo, int64_t hi,
             int64_t& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  int64_t v = it->get<int64_t>();
  // A large unsigned JSON number is judged by its true value before the int64_t read can wrap it
  // into range. A missing or null key leaves out at its previous value.
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(hi)) return false;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// The body's gate, or an error text.
std::optional<std::string> readGate(const json& body, Environment& e) {
  // The checks stop at the first error. The caller discards e on any error, so a partly filled
  // gate is never stored.
  if (!body.is_object()) return "body must be an object";
  if (auto p = body.find("protected"); p != body.end() && !p->is_null()) {
    if (!p->is_boolean()) return "protected must be true or false";
    e.isProtected = p->get<bool>();
  }
  if (!integer(body, "required_approvals", 0, kMaxApprovals,
               e.requiredApprovals)) {
    return "required_approvals must be an integer from 0 to 10";
  }
  if (!integer(body, "wait_minutes", 0, kMaxWaitMinutes, e.waitMinutes)) {
    return "wait_minutes must be an integer from 0 to 43200";
  }
  // Both lists are made present and empty first, so a body that omits them stores empty lists.
  e.reviewerEmails.emplace();
  e.branchPatterns.emplace();
  if (!stringList(body, "reviewer_emails", *e.reviewerEmails)) {
    return "reviewer_emails must be a list of e-mail addresses";
  }
  if (!stringList(body, "branch_patterns", *e.branchPatterns)) {
    return "branch_patterns must be a list of patterns";
  }
  // A missing, null or "" policy means "all", which drops any patterns.
  // {"branch_patterns":["main"]} alone therefore stores none, while "selected" needs at least one.
  e.branchPolicy = "all";
  if (auto b = body.find("branch_policy"); b != body.end() && !b->is_null()) {
    if (!b->is_string()) return "branch_policy must be all or selected";
    std::string p = b->get<std::string>();
    if (p != "" && p != "all" && p != "selected") {
      return "branch_policy must be all or selected";
    }
    if (!p.empty()) e.branchPolicy = p;
  }
  if (e.branchPolicy == "selected" && e.branchPatterns->empty()) {
    return "branch_policy selected needs at least one branch pattern";
  }
  if (e.branchPolicy == "all") e.branchPatterns->clear();
  return std::nullopt;
}

void listEnvironments(Store& s, const httplib::Request& req,
                      httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<EnvPath> p = envPath(req, false, res);
  if (!p) return;
  ojson list = ojson::array();
  if (auto it = s.fleet.environments.find(p->slug);
      it != s.fleet.environments.end()) {
    for (const Environment& e : it->second) list.push_back(api::encode(toApi(e)));
  }
  sendJSON(res, ojson{{"environments", list}});
}

void putEnvironment(Store& s, const httplib::Request& req,
                    httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<EnvPath> p = envPath(req, true, res);
  if (!p) return;
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  if (!validName(p->name)) {
    sendError(res, 400, "invalid_name",
              "environment names are 1 to 255 bytes without control "
              "characters");
    return;
  }
  Environment e;
  e.name = p->name;
  e.createdAt = stamp(s.now());
  // A PUT replaces the whole gate: fields the body omits take readGate's values, not the stored
  // ones. Only createdAt is carried over from an existing environment of that name.
  if (std::optional<std::string> bad = readGate(*body, e)) {
    sendError(res, 400, "bad_request", *bad);
    return;
  }
  s.touch(store::Table::Environments, environmentKey(p->slug, e.name));
  // operator[] creates an empty list for a new slug, so the project count already includes it. A
  // new name gets 409 at 100 environments, or when it is a project's first and the count exceeds
  // 1000. The just-created empty list is then erased again.
  auto& list = s.fleet.environments[p->slug];
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Environment& x) { return x.name == e.name; });
  if (it != list.end()) {
    e.createdAt = it->createdAt;
    *it = e;
  } else if (list.size() >= kMaxEnvironments ||
             (list.empty() && s.fleet.environments.size() > kMaxProjects)) {
    if (list.empty()) s.fleet.environments.erase(p->slug);
    sendError(res, 409, "too_many_environments", "environment limit reached");
    return;
  } else {
    list.push_back(e);
  }
  sendJSON(res, ojson{{"environment", api::encode(toApi(e))}});
}

void deleteEnvironment(Store& s, const httplib::Request& req,
                       httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<EnvPath> p = envPath(req, true, res);
  if (!p) return;
  auto it = s.fleet.environments.find(p->slug);
  size_t removed = 0;
  if (it != s.fleet.environments.end()) {
    removed = std::erase_if(
        it->second, [&](const Environment& e) { return e.name == p->name; });
    // Removing a project's last environment also removes its slug from the map, so it no longer
    // counts toward the project bound.
    if (it->second.empty()) s.fleet.environments.erase(it);
  }
  if (removed == 0) {
    sendError(res, 404, "not_found", "no such environment");
    return;
  }
  s.touch(store::Table::Environments, environmentKey(p->slug, p->name));
  res.status = 204;
}

void listDeployments(Store& s, const httplib::Request& req,
                     httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<std::string> project = queryValue(req, "project");
  Clock::time_point now = s.now();
  ojson list = ojson::array();
  for (Deployment& d : s.fleet.deployments) {
    std::string before = d.status;
    // The gate is re-evaluated first, and a status change is touched. A deployment whose wait and
    // approvals are complete becomes approved and is left out, since only "waiting" ones are
    // listed.
    gateState(s.fleet, d.jobId, now);  // a finished wait opens the gate
    if (d.status != before) s.touch(store::Table::Deployments, d.id);
    if (d.status != "waiting") continue;
    if (project && d.projectSlug != *project) continue;
    list.push_back(api::encode(toApi(d)));
  }
  sendJSON(res, ojson{{"deployments", list}});
}

const Environment* environmentOf(const FleetState& f, const Deployment& d) {
  auto it = f.environments.find(d.projectSlug);
  if (it == f.environments.end()) return nullptr;
  for (const Environment& e : it->second) {
    if (e.name == d.environmentName) return &e;
  }
  return nullptr;
}

// The local control plane has one user, so every approval counts: that is
// how a gate that needs two approvals opens here.
void decide(Store& s, const httplib::Request& req, httplib::Response& res,
            bool approve) {
  Locked lock(s, res);
  const User* user = requireUser(s, req, res);
  if (!user) return;
  std::string jobId = resolveId(
      apiSegments(req).at(1), s.fleet.deployments,
      [](const Deployment& d) -> const std::string& { return d.jobId; }, res,
      "no deployment of that job is waiting");
  if (jobId.empty()) return;
  Clock::time_point now = s.now();
  auto it = std::find_if(
      s.fleet.deployments.begin(), s.fleet.deployments.end(),
      [&](const Deployment& d) { return d.jobId == jobId; });
  if (it != s.fleet.deployments.end()) {
    // Refreshing the gate before the status check means a deployment that has just turned approved
    // answers 404, like one that never waited.
    gateState(s.fleet, jobId, now);
    s.touch(store::Table::Deployments, it->id);
  }
  if (it == s.fleet.deployments.end() || it->status != "waiting") {
    sendError(res, 404, "not_found", "no deployment of that job is waiting");
    return;
  }
  const Environment* env = environmentOf(s.fleet, *it);
  // With no environment or an empty reviewer list, any signed-in user may decide. Otherwise the
  // user's e-mail must be on the list.
  const std::vector<std::string>& reviewers =
      env ? items(env->reviewerEmails) : items(std::nullopt);
  if (!reviewers.empty() &&
      std::find(reviewers.begin(), reviewers.end(), user->email) ==
          reviewers.end()) {
    sendError(res, 403, "forbidden",
              "you are not a reviewer of " + it->environmentName);
    return;
  }
  // The gate is recomputed right after the approval. With required_approvals 2 and the wait
  // already over, the second approval opens it. A rejection sticks, because gateState answers
  // Rejected before looking at approvals.
  if (approve) {
    it->approvals.push_back(Approval{user->email, now});
    gateState(s.fleet, jobId, now);
  } else {
    it->status = "rejected";
  }
  sendJSON(res, api::encode(toApi(*it)));
}

}  // namespace

void mountEnvironments(httplib::Server& srv, Store& s) {
  std::string api = kApi;
  srv.Get(api + R"(/projects/.+/environments)",
          [&s](const auto& req, auto& res) { listEnvironments(s, req, res); });
  srv.Put(api + R"(/projects/.+/environments/.+)",
          [&s](const auto& req, auto& res) { putEnvironment(s, req, res); });
  srv.Delete(api + R"(/projects/.+/environments/.+)",
             [&s](const auto& req, auto& res) {
               deleteEnvironment(s, req, res);
             });
  srv.Get(api + "/deployments", [&s](const auto& req, auto& res) {
    listDeployments(s, req, res);
  });
  // The [^/]+ pattern keeps the job id to one segment, so segment 1 is what resolveId matches
  // against each deployment's jobId.
  srv.Post(api + R"(/jobs/[^/]+/approve)", [&s](const auto& req, auto& res) {
    decide(s, req, res, true);
  });
  srv.Post(api + R"(/jobs/[^/]+/reject)", [&s](const auto& req, auto& res) {
    decide(s, req, res, false);
  });
}

}  // namespace nimb::devserver
