// What a runner reports about the job it holds: step starts, log bytes,
// step and job results.
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "devserver/fleet.h"
#include "devserver/runner_api.h"
#include "devserver/scheduler.h"

namespace nimb::devserver {

namespace {

// ["runner", "jobs", JOB, ...] from the path.
std::string pathJob(const httplib::Request& req) {
  std::vector<std::string> seg = apiSegments(req);
  return seg.size() > 2 ? seg[2] : "";
}

std::optional<int> pathStep(const httplib::Request& req,
                            httplib::Response& res) {
  // The step number is the fifth path segment.
  std::vector<std::string> seg = apiSegments(req);
  int n = -1;
  const std::string v = seg.size() > 4 ? seg[4] : "";
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole segment must parse as a non-negative int. For example, "3" gives 3, while "", "3a",
  // "-1" and values that overflow answer 404.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0) {
    sendError(res, 404, "not_found", "no such step");
    return std::nullopt;
  }
  return n;
}

// The runner, its leased job and (for step routes) the step number, with the
// store locked; answers every failure itself.
// What the handler changes is written through when it lets go.
struct JobRequest {
  std::unique_ptr<Locked> lock;
  Runner* runner = nullptr;
  LeasedJob leased;
};
std::optional<JobRequest> open(Store& s, const httplib::Request& req,
                               httplib::Response& res) {
  // The lock is taken before the runner and the lease are looked up.
  JobRequest jr{std::make_unique<Locked>(s, res), nullptr, LeasedJob{}};
  jr.runner = requireRunner(s, req, res);
  if (jr.runner == nullptr) return std::nullopt;
  std::optional<LeasedJob> l = leasedJob(s, *jr.runner, pathJob(req), res);
  if (!l) return std::nullopt;
  jr.leased = *l;
  return jr;
}

std::optional<json> smallJSON(const httplib::Request& req,
                              httplib::Response& res) {
  // The size is checked before parsing. A body that parses but is not an object, such as [],
  // answers 400.
  if (req.body.size() > kMaxRunnerJSON) {
    sendError(res, 413, "too_large", "the body exceeds 1 MiB");
    return std::nullopt;
  }
  std::optional<json> b = jsonBody(req, res);
  if (b && !b->is_object()) {
    sendError(res, 400, "bad_request", "the body must be a JSON object");
    return std::nullopt;
  }
  return b;
}

// Steps are matched by their number field, not by their position in the list.
SimStep* stepOf(SimJob& j, int n) {
  for (SimStep& st : j.steps) {
    if (st.number == n) return &st;
  }
  return nullptr;
}

void stepStart(Store& s, const httplib::Request& req, httplib::Response& res) {
  // The step number is checked before the store is locked, so a bad path answers without taking
  // the lock.
  std::optional<int> n = pathStep(req, res);
  if (!n) return;
  std::optional<JobRequest> jr = open(s, req, res);
  if (!jr) return;
  Status st = stepStarted(*jr->leased.job, *n, s.now());
  s.touch(store::Table::Runs, jr->leased.run->id);
  if (!st.ok()) {
    sendError(res, 404, "not_found", st.error().text);
    return;
  }
  sendJSON(res, ojson::object());
}

void stepLog(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<int> n = pathStep(req, res);
  if (!n) return;
  // The chunk's size is checked before the offset and before locking.
  if (req.body.size() > kMaxLogChunk) {
    sendError(res, 413, "too_large", "a log chunk is at most 1 MiB");
    return;
  }
  size_t offset = 0;
  std::string o = req.has_param("offset") ? req.get_param_value("offset") : "";
  // The offset is required and must parse whole. For example, "12" passes, while "" or "12x"
  // answers 400.
  auto [end, ec] = std::from_chars(o.data(), o.data() + o.size(), offset);
  if (o.empty() || ec != std::errc() || end != o.data() + o.size()) {
    sendError(res, 400, "bad_request", "offset must be a byte offset");
    return;
  }
  std::optional<JobRequest> jr = open(s, req, res);
  if (!jr) return;
  // A step missing from the job answers 404 before any log append is tried.
  SimStep* step = stepOf(*jr->leased.job, *n);
  if (step == nullptr) {
    sendError(res, 404, "not_found", "no such step in the job");
    return;
  }
  Expected<LogAppend> a = appendStepLog(*jr->leased.job, *n, offset, req.body);
  if (!a.ok()) {
    sendError(res, 500, "storage_failed", "the log could not be stored: " + a.error().text);
    return;
  }
  // The 409 carries the stored size, which gives the byte a client can resend from.
  if (a->badOffset) {
    sendJSON(res, ojson{{"error", {{"code", "log_offset"},
                                   {"message", fmt::format("offset {} is past the stored {} bytes",
                                                           offset, a->size)}}},
                        {"size", a->size}},
             409);
    return;
  }
  // A step that has ended refuses further log bytes.
  if (a->refused) {
    sendError(res, 409, "step_finished", "the step has ended; its log is closed");
    return;
  }
  sendJSON(res, ojson{{"size", a->size}, {"capped", a->capped}});
}

// Keeps at most 20 string entries, each cut to 1000 bytes. Non-strings are skipped and do not
// count, so 25 strings keep only the first 20.
std::vector<std::string> lines(const json& b, const char* key) {
  std::vector<std::string> out;
  if (!b.contains(key) || !b[key].is_array()) return out;
  for (const json& l : b[key]) {
    if (l.is_string() && out.size() < 20) out.push_back(l.get<std::string>().substr(0, 1000));
  }
  return out;
}

void stepFinish(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<int> n = pathStep(req, res);
  if (!n) return;
  std::optional<json> b = smallJSON(req, res);
  if (!b) return;
  std::optional<JobRequest> jr = open(s, req, res);
  if (!jr) return;
  StepReport rep;
  rep.number = *n;
  rep.conclusion = b->value("conclusion", "");
  // Only an integer exit_code is taken; any other value leaves it unset.
  if (b->contains("exit_code") && (*b)["exit_code"].is_number_integer())
    rep.exitCode = (*b)["exit_code"].get<int>();
  rep.error = b->value("error", "");
  if (rep.error.size() > 1000) rep.error.resize(1000);
  rep.lastLines = lines(*b, "last_lines");
  // transient is true only for a JSON boolean true.
  rep.transient = b->contains("transient") && (*b)["transient"].is_boolean() &&
                  (*b)["transient"].get<bool>();
  Status st = stepFinished(*jr->leased.job, rep, s.now());
  s.touch(store::Table::Runs, jr->leased.run->id);
  if (!st.ok()) {
    sendError(res, 404, "not_found", st.error().text);
    return;
  }
  sendJSON(res, ojson::object());
}

void jobFinish(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<json> b = smallJSON(req, res);
  if (!b) return;
  std::optional<JobRequest> jr = open(s, req, res);
  if (!jr) return;
  JobReport rep;
  rep.conclusion = b->value("conclusion", "");
  rep.error = b->value("error", "");
  if (rep.error.size() > 1000) rep.error.resize(1000);
  // Only string outputs are kept; others are dropped.
  if (b->contains("outputs") && (*b)["outputs"].is_object()) {
    for (auto& [k, v] : (*b)["outputs"].items()) {
      if (v.is_string()) rep.outputs[k] = v.get<std::string>();
    }
  }
  Status st = jobFinished(s, *jr->leased.run, *jr->leased.job, rep, s.now());
  s.touch(store::Table::Runs, jr->leased.run->id);
  // The runner's job count is recomputed after the job's report is applied.
  jr->runner->activeJobs = activeJobs(s, jr->runner->id);
  s.work.notify_all();  // dependents may be ready now
  // The run touch, job count and wake-up above happen before the result is checked, so they also
  // happen when the report is refused.
  if (!st.ok()) {
    sendError(res, 400, "bad_request", st.error().text);
    return;
  }
  sendJSON(res, ojson::object());
}

}  // namespace

// Searches runs from the newest. The first job whose id matches decides the answer. It is leased
// only when it is assigned to this runner and is running or still has a stop pending; otherwise
// the answer is 409. If no job has that id, the answer is 404.
std::optional<LeasedJob> leasedJob(Store& s, const Runner& runner,
                                   const std::string& jobId,
                                   httplib::Response& res) {
  // Jobs being run belong to recent runs: search from the newest, so that
  // a long history does not slow every report down.
  for (auto it = s.runs.runs.rbegin(); it != s.runs.runs.rend(); ++it) {
    SimRun& r = *it;
    for (SimJob& j : r.jobs) {
      if (j.id != jobId) continue;
      if (j.runnerId == runner.id && (j.status == "running" || j.stopPending))
        return LeasedJob{&r, &j};
      sendError(res, 409, "lease_lost", "the job is not leased to this runner");
      return std::nullopt;
    }
  }
  sendError(res, 404, "not_found", "no such job");
  return std::nullopt;
}

void mountRunnerJobs(httplib::Server& srv, Store& s) {
  std::string job = std::string(kRunnerApi) + R"(/jobs/[^/]+)";
  // The step segment is validated by pathStep, not by the route pattern.
  srv.Post(job + R"(/steps/[^/]+/start)",
           [&s](const auto& req, auto& res) { stepStart(s, req, res); });
  srv.Post(job + R"(/steps/[^/]+/log)",
           [&s](const auto& req, auto& res) { stepLog(s, req, res); });
  srv.Post(job + R"(/steps/[^/]+/finish)",
           [&s](const auto& req, auto& res) { stepFinish(s, req, res); });
  srv.Post(job + "/finish", [&s](const auto& req, auto& res) { jobFinish(s, req, res); });
}

}  // namespace nimb::devserver
