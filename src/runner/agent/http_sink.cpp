/*
 * Carries the executor's JobSink calls for one job to the control plane's runner routes. Log bytes
 * go into a LogPump whose thread sends them through the JobLogSender. sender_ is declared before
 * pump_, so it is built first and outlives the pump, whose destructor joins that thread. Steps
 * flush their log before reporting start or finish, and artifact and cache names are checked
 * locally before any request.
 */
#include "runner/agent/http_sink.h"

#include "client/client.h"
#include "client/urlcode.h"
#include "runner/agent/names.h"
#include "support/quote.h"

namespace nimb::runner::agent {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxLastLines = 20;
constexpr size_t kMaxRestoreKeys = 10;

// Only an API answer with status 409 and the given code counts.
bool isConflict(const Error& e, std::string_view code) {
  return e.kind == ErrorKind::Api && e.status == 409 && e.code == code;
}

}  // namespace

json stepResultJSON(const StepResult& r) {
  size_t from = r.lastLines.size() > kMaxLastLines ? r.lastLines.size() - kMaxLastLines : 0;
  std::vector<std::string> last(r.lastLines.begin() + static_cast<long>(from),
                                r.lastLines.end());
  return json{{"outcome", r.outcome},
              {"conclusion", r.conclusion},
              {"exit_code", r.exitCode ? json(*r.exitCode) : json(nullptr)},
              {"outputs", r.outputs},
              {"error", r.error},
              {"last_lines", last},
              {"transient", r.transient}};
}

json jobResultJSON(const JobResult& r) {
  return json{{"conclusion", r.conclusion}, {"outputs", r.outputs}, {"error", r.error}};
}

HttpJobSink::HttpJobSink(const ControlPlane& cp, std::string job, const Context& io)
    : cp_(cp), job_(std::move(job)), io_(io), sender_(cp, job_, io), pump_(sender_) {}

Status HttpJobSink::stepStarted(int number) {
  // The job's own lines so far come first.
  (void)pump_.flush(0);
  return cp_.stepStart(io_, job_, number);
}

Status HttpJobSink::appendLog(int number, std::string_view masked) {
  // Send failures surface later, from flush, not here.
  pump_.append(number, masked);
  return Status();
}

Status HttpJobSink::stepFinished(const StepResult& result) {
  // A log that could not be delivered must not hide the step's result.
  (void)pump_.flush(result.number);
  return cp_.stepFinish(io_, job_, result.number, stepResultJSON(result));
}

Status HttpJobSink::fetchSource(const JobSource&, const std::string& destFile) {
  // The control plane packs every kind of source, so a runner on another
  // host needs no access to the project's folder.
  return cp_.download(io_, job_, "/source", destFile);
}

Status HttpJobSink::uploadArtifact(const std::string& name, const std::string& tarGz,
                                   bool overwrite) {
  // Names are checked before they become a path segment.
  NIMB_TRY(checkArtifactName(name));
  std::string rest = "/artifacts/" + pathSegment(name);
  if (overwrite) rest += "?overwrite=true";
  Expected<json> r = cp_.upload(io_, job_, rest, tarGz);
  if (!r.ok() && isConflict(r.error(), "artifact_exists")) {
    return errorf("an artifact named {} exists in this run; set overwrite: true to replace it",
                  quote(name));
  }
  return r.status();
}

Expected<std::vector<std::string>> HttpJobSink::listArtifacts() {
  Expected<std::optional<json>> r = cp_.jobJSON(io_, "GET", job_, "/artifacts", nullptr);
  NIMB_TRY(r);
  std::vector<std::string> names;
  // An answer with no JSON yields an empty list; a wrong shape, or entries without a string name,
  // are skipped rather than failing.
  if (!*r) return names;
  const json& j = **r;
  auto list = j.is_object() ? j.find("artifacts") : j.end();
  if (list == j.end() || !list->is_array()) return names;
  for (const json& a : *list) {
    auto n = a.is_object() ? a.find("name") : a.end();
    if (n != a.end() && n->is_string()) names.push_back(n->get<std::string>());
  }
  return names;
}

Status HttpJobSink::downloadArtifact(const std::string& name, const std::string& destFile) {
  NIMB_TRY(checkArtifactName(name));
  Status st = cp_.download(io_, job_, "/artifacts/" + pathSegment(name), destFile);
  // A 404 becomes a message naming the artifact; other failures pass through.
  if (!st.ok() && st.error().kind == ErrorKind::Api && st.error().status == 404) {
    return errorf("no artifact named {} in this run", quote(name));
  }
  return st;
}

Expected<std::optional<std::string>> HttpJobSink::restoreCache(
    const std::vector<std::string>& keys, const std::string& destFile) {
  // Between 1 and kMaxRestoreKeys (10) keys, each checked before anything is sent.
  if (keys.empty() || keys.size() > kMaxRestoreKeys) {
    return errorf("a cache restore takes 1 to {} keys, got {}", kMaxRestoreKeys,
                  keys.size());
  }
  for (const std::string& k : keys) NIMB_TRY(checkCacheKey(k));
  json body = {{"keys", keys}};
  Expected<std::optional<json>> r = cp_.jobJSON(io_, "POST", job_, "/cache/restore", &body);
  NIMB_TRY(r);
  // No JSON answer means a miss, returned as an empty optional.
  if (!*r) return std::optional<std::string>();
  const json& j = **r;
  auto id = j.is_object() ? j.find("id") : j.end();
  auto key = j.is_object() ? j.find("key") : j.end();
  if (id == j.end() || !id->is_string() || key == j.end() || !key->is_string()) {
    return errorf("the control plane answered a cache hit without id and key");
  }
  NIMB_TRY(cp_.download(io_, job_, "/cache/" + pathSegment(id->get<std::string>()),
                        destFile));
  // The key returned is the one the control plane matched, which may be any of those given.
  return std::optional<std::string>(key->get<std::string>());
}

Status HttpJobSink::saveCache(const std::string& key, const std::string& tarGz) {
  NIMB_TRY(checkCacheKey(key));
  // The key travels form-encoded in the query string, with the archive as the body.
  Expected<json> r = cp_.upload(io_, job_, "/cache?" + formEncode({{"key", {key}}}), tarGz);
  // Entries never change: the key is there already, which is what we wanted.
  if (!r.ok() && isConflict(r.error(), "cache_exists")) return Status();
  return r.status();
}

}  // namespace nimb::runner::agent
