// The runs routes of the local control plane.
#include "devserver/runs.h"

#include <charconv>

#include "api/runs.h"
#include "devserver/bundle_reader.h"
#include "devserver/dispatch_inputs.h"
#include "devserver/fleet.h"
#include "devserver/id_prefix.h"
#include "devserver/locked_route.h"
#include "devserver/persist.h"
#include "devserver/projects.h"
#include "devserver/runner_api.h"
#include "devserver/scheduler.h"
#include "devserver/server.h"
#include "support/utf8.h"
#include "support/json_parse.h"

namespace nimb::devserver {

namespace {

// Log chunks are served in pieces of at most this many bytes.
constexpr size_t kMaxChunk = 64 * 1024;


// The run named by the path's second segment, brought up to date; answers
// 404 itself.
SimRun* pathRun(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  // resolveId takes either a full id or an id prefix; the tests show that an 8-character unique
  // prefix resolves and an ambiguous one is answered 409. On failure it has already answered and
  // gives an empty id. Because the id came from these runs, findRun cannot return null here.
  std::string id = resolveId(
      seg.size() >= 2 ? seg[1] : "", s.runs.runs,
      [](const SimRun& r) -> const std::string& { return r.id; }, res,
      "no such run");
  if (id.empty()) return nullptr;
  SimRun* r = findRun(s.runs, id);
  advanceRun(s, *r, s.now());
  return r;
}

bool active(const SimRun& r) {
  return r.status == "queued" || r.status == "running";
}

void listRuns(Store& s, const httplib::Request& req, httplib::Response& res) {
  // The default page size is 50. The tests show limit=0 and limit=1001 both get 400.
  std::optional<size_t> limit = limitParam(req, res, 50);
  if (!limit) return;
  size_t offset = 0;
  if (auto o = queryValue(req, "offset")) {
    // from_chars into size_t refuses "-1" and "x". The end check also refuses trailing text such
    // as "5x".
    auto [end, ec] = std::from_chars(o->data(), o->data() + o->size(), offset);
    if (ec != std::errc() || end != o->data() + o->size()) {
      sendError(res, 400, "bad_request", "offset must be an integer");
      return;
    }
  }
  std::string project = queryValue(req, "project").value_or("");
  std::string status = queryValue(req, "status").value_or("");
  ojson list = ojson::array();
  size_t total = 0;
  FleetTime now = s.now();
  // Only what the answer shows is brought up to date: every run's status
  // when the listing filters by it, else the page's runs. Advancing every
  // run made each listing slower the longer the history.
  for (auto it = s.runs.runs.rbegin(); it != s.runs.runs.rend(); ++it) {
    if (!project.empty() && it->projectSlug != project) continue;
    if (!status.empty()) {
      advanceRun(s, *it, now);
      // A status filter matches either the status or the conclusion. So status=failure finds
      // completed runs that failed, and status=running finds active ones. The run is advanced
      // first because advancing can change both fields.
      if (it->status != status && it->conclusion != status) continue;
    }
    // total counts every match, while the page keeps the matches whose position is at least
    // offset, up to limit. For example, with five runs and limit=2&offset=1, positions 1 and 2 are
    // kept, which are runs numbered 4 and 3, and total is 5.
    if (total >= offset && list.size() < *limit) {
      advanceRun(s, *it, now);
      list.push_back(runJSON(*it));
    }
    total++;
  }
  sendJSON(res, {{"runs", list}, {"total", total}});
}

// An exec run runs the workflow as the uploaded tree has it, with the local
// reusable workflows it calls from the same tree; nullopt when the bundle
// does not hold the workflow file.
Expected<std::optional<ProjectWorkflow>> compileFromBundle(
    Store& s, const std::string& ref, const ProjectWorkflow& w) {
  const StoredBundle* b = nullptr;
  // If several stored bundles share the ref, the last one met in iteration wins. An unknown ref is
  // an error, which newRun answers with 422.
  for (const auto& [hash, stored] : s.bundles) {
    if (stored.ref == ref) b = &stored;
  }
  if (b == nullptr) return errorf("no bundle {} is stored", ref);
  Expected<std::string> bytes = storedBytes(s, "", b->blob);
  NIMB_TRY(bytes);
  SourceReader read = bundleReader(std::move(*bytes));
  Expected<std::string> text = read(w.path);
  // A bundle without the workflow file is not an error. The caller then falls back to the
  // project's own compiled workflow.
  if (!text.ok()) return std::optional<ProjectWorkflow>();
  ProjectWorkflow c = compileWorkflowFile(SourceFile{w.path, *text}, read);
  if (!c.plan) {
    for (const workflows::Diagnostic& d : c.diagnostics) {
      // The first error-level diagnostic becomes the message. If there is none, a generic "does
      // not compile" is used.
      if (d.Level == "error") return errorf("{}: {}", w.path, d.Message);
    }
    return errorf("{} does not compile", w.path);
  }
  // The compiled copy takes the project workflow's id, so the run still refers to the workflow
  // named in the path.
  c.id = w.id;
  return std::optional<ProjectWorkflow>(std::move(c));
}

// Validates a trigger and builds its run; answers the failure itself.
std::optional<SimRun> newRun(Store& s, const httplib::Request& req,
                             httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  // The path segments are projects/<slug>/workflows/<id>/runs, so segment 1 is the project and
  // segment 3 the workflow.
  Project* p = findProject(s.projects, seg.size() > 1 ? seg[1] : "");
  ProjectWorkflow* w = p && seg.size() > 3 ? findWorkflow(*p, seg[3]) : nullptr;
  if (w == nullptr) {
    sendError(res, 404, "not_found", "no such project or workflow");
    return std::nullopt;
  }
  std::optional<json> body = jsonBody(req, res);
  if (!body) return std::nullopt;
  // A missing `inputs` is null and accepted. A body that is not an object makes `inputs` null and
  // is then refused by the check below.
  json inputs = body->is_object() ? body->value("inputs", json()) : json();
  if (!body->is_object() || !(inputs.is_null() || inputs.is_object())) {
    sendError(res, 400, "bad_request", "body and inputs must be JSON objects");
    return std::nullopt;
  }
  if (!w->plan) {
    sendError(res, 422, "invalid_workflow",
              "the workflow has errors; sync the project to see them");
    return std::nullopt;
  }
  SimRun r;
  r.id = newUUID();
  r.event = textAt(*body, "event").empty() ? "workflow_dispatch"
                                         : textAt(*body, "event");
  r.ref = textAt(*body, "ref").empty() ? "refs/heads/" + p->defaultBranch
                                     : textAt(*body, "ref");
  r.bundleRef = textAt(*body, "bundle_ref");
  // The sha is taken, in order, from the one given, else from the first 40 hex digits of the
  // bundle ref's hash, else from the project's current sha.
  r.sha = !textAt(*body, "sha").empty() ? textAt(*body, "sha")
          : !r.bundleRef.empty()      ? sha256Hex(r.bundleRef).substr(0, 40)
                                      : p->sha;
  r.actor = requireUser(s, req, res)->email;
  std::optional<ProjectWorkflow> fromBundle;
  if (!r.bundleRef.empty()) {
    Expected<std::optional<ProjectWorkflow>> c = compileFromBundle(s, r.bundleRef, *w);
    if (!c.ok()) {
      sendError(res, 422, "invalid_workflow", c.error().text);
      return std::nullopt;
    }
    fromBundle = std::move(*c);
  }
  const ProjectWorkflow& used = fromBundle ? *fromBundle : *w;
  r.plan = s.runs.plans.intern(workflows::planToJSON(*used.plan));
  r.containers = used.containers;
  Expected<json> typed = dispatchInputs(r.plan.get(), inputs);
  if (!typed.ok()) {
    sendError(res, 400, "bad_inputs", typed.error().text);
    return std::nullopt;
  }
  // Runs of outside contributions wait until someone approves them.
  r.awaitingApproval =
      r.event == "pull_request" || r.event == "pull_request_target";
  // Only the two pull_request events start out untrusted and held for approval; every other event
  // runs as trusted.
  r.trustLevel = r.awaitingApproval ? "untrusted" : "trusted";
  r.projectId = p->id;
  r.projectSlug = p->slug;
  r.workflowId = w->id;
  r.workflowName = w->name;
  r.workflowPath = w->path;
  r.createdAt = s.now();
  r.inputs = std::move(*typed);
  r.jobs = jobsFromPlan(*used.plan);
  // The per-project counter moves only after every check in this function has passed. A trigger
  // refused here therefore uses up no run number.
  r.number = ++s.runs.lastNumber[p->id];
  return r;
}

void steer(Store& s, const std::string& verb, const httplib::Request& req,
           httplib::Response& res) {
  SimRun* r = pathRun(s, req, res);
  if (r == nullptr) return;
  // The verbs cancel and approve are handled by name. Any other verb takes the rerun branch;
  // mountRuns registers only rerun besides the two.
  if (verb == "cancel") {
    if (!active(*r)) {
      sendError(res, 409, "run_finished", "the run has already ended");
      return;
    }
    cancelRun(s, *r, s.now());
  } else if (verb == "approve") {
    if (!r->awaitingApproval) {
      sendError(res, 409, "not_awaiting_approval",
                "the run does not wait for approval");
      return;
    }
    r->awaitingApproval = false;
    advanceRun(s, *r, s.now());
  } else {
    if (active(*r)) {
      sendError(res, 409, "run_active", "the run has not ended yet");
      return;
    }
    // A rerun restarts every job, and only once the run has ended; active runs get 409.
    restartRun(*r, [](const SimJob&) { return true; });
    advanceRun(s, *r, s.now());
  }
  s.touch(store::Table::Runs, r->id);
  // Waiting claims are woken, since a cancel, approval or rerun can change which jobs a runner may
  // take.
  s.work.notify_all();
  sendJSON(res, {{"run", runJSON(*r)}});
}

// A piece of the log from a byte offset, never ending inside a character.
// The window read holds one byte past the chunk, to see whether the chunk
// would end inside a character.
Expected<ojson> logChunk(const SimStep& st, size_t offset) {
  Expected<std::string> window = st.log.read(offset, kMaxChunk + 1);
  NIMB_TRY(window);
  std::string& piece = *window;
  // At most three bytes back: a character is at most four long, and bytes
  // that are no UTF-8 at all must still move the offset on.
  size_t end = std::min(piece.size(), kMaxChunk);
  // The loop steps back only while more bytes follow the chunk and the byte at end is a
  // continuation byte. It stops after at most three steps (end ≥ 65533), so even a log made only
  // of continuation bytes still advances. Example with euro signs from offset 0: byte 65536 is a
  // continuation byte, end becomes 65535, which starts a character, so the chunk is 65535 bytes
  // long.
  while (end < piece.size() && end + 3 > kMaxChunk &&
         (static_cast<unsigned char>(piece[end]) & 0xc0) == 0x80) {
    end--;
  }
  piece.resize(end);
  // next counts raw log bytes, before any replacement below. So offsets stay byte positions in the
  // stored log even when the text sent has a different length.
  size_t next = offset + piece.size();
  // The answer is JSON: bytes that are not UTF-8 (a client asking from
  // inside a character) are sent as U+FFFD, like any JSON encoder would.
  std::string safe;
  // Each undecodable byte becomes its own U+FFFD. For example, reading from one byte into a euro
  // sign yields two replacements for its two trailing bytes, then the next whole euro.
  for (size_t i = 0; i < piece.size();) {
    Utf8Char u = decodeUtf8(piece, i);
    if (u.len == 0) {
      safe += "\xef\xbf\xbd";
      i++;
    } else {
      safe.append(piece, i, u.len);
      i += u.len;
    }
  }
  // The log's full size goes with each chunk, so a reader can tell whether bytes remain beyond
  // next_offset.
  return api::encode(api::StepLog{safe, static_cast<int64_t>(next),
                                  static_cast<int64_t>(st.log.size()),
                                  api::Word<api::RunStatus>(st.status),
                                  api::Word<api::Conclusion>(st.conclusion)});
}

void stepLogs(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  std::string id = seg.size() > 1 ? seg[1] : "";
  size_t offset = 0;
  if (auto o = queryValue(req, "offset")) {
    auto [end, ec] = std::from_chars(o->data(), o->data() + o->size(), offset);
    if (ec != std::errc() || end != o->data() + o->size()) {
      sendError(res, 400, "bad_request", "offset must be a byte offset");
      return;
    }
  }
  // Steps are found by exact id only, with no prefix matching, by a scan over every run's jobs.
  for (SimRun& r : s.runs.runs) {
    for (SimJob& j : r.jobs) {
      for (SimStep& st : j.steps) {
        if (st.id != id) continue;
        // The owning run is advanced first, so the status and conclusion sent with the chunk are
        // current.
        advanceRun(s, r, s.now());
        Expected<ojson> chunk = logChunk(st, offset);
        if (!chunk.ok()) {
          sendError(res, 500, "storage_failed", chunk.error().text);
          return;
        }
        sendJSON(res, *chunk);
        return;
      }
    }
  }
  sendError(res, 404, "not_found", "no such step");
}

void remediate(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  std::string id = seg.size() > 1 ? seg[1] : "";
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  // The step is chosen by its number within the job, not by its id, and must be a JSON integer.
  json n = body->is_object() ? body->value("step", json()) : json();
  if (!n.is_number_integer()) {
    sendError(res, 400, "bad_request", "step must be a step number");
    return;
  }
  for (SimRun& r : s.runs.runs) {
    for (SimJob& j : r.jobs) {
      if (j.id != id) continue;
      advanceRun(s, r, s.now());
      for (SimStep& st : j.steps) {
        if (st.number != n.get<int64_t>()) continue;
        // Approval needs a diagnosis marked fixable that has not yet been applied, a run that was
        // not cancelled, and a failed job. Since fixApplied is set below, a second approval of the
        // same step gets 409.
        bool fixable = st.diagnosis.is_object() &&
                       st.diagnosis.value("fixable", false) && !st.fixApplied;
        if (!fixable || r.status == "cancelled" || j.conclusion != "failure") {
          sendError(res, 409, "not_fixable",
                    "the step has no remediation to approve");
          return;
        }
        st.fixApplied = true;
        st.diagnosis = diagnose(st, "");
        std::string id = j.id;
        // Restarted jobs are the failed one plus every job that was skipped or cancelled. Jobs
        // with other results keep them.
        restartRun(r, [&](const SimJob& k) {
          return k.id == id || k.conclusion == "skipped" ||
                 k.conclusion == "cancelled";
        });
        advanceRun(s, r, s.now());
        s.touch(store::Table::Runs, r.id);
        s.work.notify_all();
        sendJSON(res, {{"requeued", true}});
        return;
      }
      // The first job with a matching id decides the answer; if it has no step with that number,
      // the search ends with 404.
      sendError(res, 404, "not_found", "no such step in the job");
      return;
    }
  }
  sendError(res, 404, "not_found", "no such job");
}

}  // namespace

// A linear search by exact id; it gives nullptr when no run matches.
SimRun* findRun(RunState& rs, std::string_view id) {
  for (SimRun& r : rs.runs) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

void mountRuns(httplib::Server& srv, Store& s) {
  const std::string api = kApi;
  srv.Get(api + "/runs", authed(s, [&s](const auto& req, auto& res) {
    listRuns(s, req, res);
  }));
  srv.Get(api + R"(/runs/[^/]+)", authed(s, [&s](const auto& req, auto& res) {
    if (SimRun* r = pathRun(s, req, res)) {
      sendJSON(res, runDetailJSON(*r));
    }
  }));
  // Each verb gets its own route, and the lambda holds its own copy of the verb.
  for (const char* verb : {"cancel", "approve", "rerun"}) {
    std::string v = verb;
    srv.Post(api + R"(/runs/[^/]+/)" + v,
             authed(s, [&s, v](const auto& req, auto& res) {
               steer(s, v, req, res);
             }));
  }
  srv.Post(api + R"(/projects/[^/]+/workflows/[^/]+/runs)",
           authed(s, [&s](const auto& req, auto& res) {
    std::optional<SimRun> r = newRun(s, req, res);
    if (!r) return;
    // Logs are attached before the run is stored. If that fails, the run is dropped and nothing is
    // touched or pushed.
    if (Status a = attachLogs(s, *r); !a.ok()) {
      sendError(res, 500, "storage_failed", a.error().text);
      return;
    }
    s.touch(store::Table::Runs, r->id);
    s.runs.runs.push_back(std::move(*r));
    // From here on, the stored copy at back() is used, since *r was moved from.
    advanceRun(s, s.runs.runs.back(), s.now());
    s.work.notify_all();
    sendJSON(res, {{"run", runJSON(s.runs.runs.back())}}, 201);
  }));
  srv.Post(api + R"(/jobs/[^/]+/remediate)",
           authed(s, [&s](const auto& req, auto& res) {
    remediate(s, req, res);
  }));
  srv.Get(api + R"(/steps/[^/]+/logs)",
          authed(s, [&s](const auto& req, auto& res) {
    stepLogs(s, req, res);
  }));
}

}  // namespace nimb::devserver
