/*
 * Converts the dev server's simulated records (runs, jobs, steps, projects, runners, artifacts and
 * others) into the public API records it answers with. Each toApi copies fields across and routes
 * timestamps through timeAt, which keeps them as they are for Precision::Exact and otherwise
 * passes them through utcSeconds. Records built around their API record are copied whole by
 * publicPart, which then rewrites only the time members it is given. jobJSON and runnerJSON encode
 * such a record and then insert extra keys at fixed places with withKeyAfter.
 */
#include "devserver/answers.h"

namespace nimb::devserver {

using api::utcSeconds;

namespace {

std::optional<api::Timestamp> timeAt(const std::optional<api::Timestamp>& t,
                                     Precision p) {
  // An absent time stays absent. Only a present one is changed, and only when the precision is not
  // Exact.
  if (!t || p == Precision::Exact) return t;
  return utcSeconds(t->at);
}

// The public part of a record that holds its API record, the times named
// by members in the precision asked for.
template <typename Api>
Api publicPart(
    const Api& rec, Precision p,
    std::initializer_list<std::optional<api::Timestamp> Api::*> times) {
  // out starts as the Api part of rec. Each member named in times is then replaced through its
  // pointer-to-member, so for example a Runner gets lastHeartbeatAt and metricsAt rewritten.
  Api out = rec;
  for (auto member : times) out.*member = timeAt(out.*member, p);
  return out;
}

api::Timestamp timeAt(FleetTime t, Precision p) {
  // Exact precision keeps the fleet time through stamp. Any other precision uses utcSeconds.
  return p == Precision::Exact ? stamp(t) : utcSeconds(t);
}

std::optional<api::Timestamp> timeAt(const std::optional<FleetTime>& t,
                                     Precision p) {
  if (!t) return std::nullopt;
  return timeAt(*t, p);
}

}  // namespace

api::Step toApi(const SimStep& st, Precision p) {
  api::Step s;
  s.id = st.id;
  s.number = st.number;
  s.name = st.name;
  s.status = api::Word<api::RunStatus>(st.status);
  s.conclusion = api::Word<api::Conclusion>(st.conclusion);
  if (st.exitCode) s.exitCode = *st.exitCode;
  // logBytes is the length of the log string that the simulated step holds.
  s.logBytes = static_cast<int64_t>(st.log.size());
  s.startedAt = timeAt(st.startedAt, p);
  s.finishedAt = timeAt(st.completedAt, p);
  s.diagnosis = st.diagnosis;
  return s;
}

api::Job toApi(const SimJob& j, Precision p) {
  api::Job out;
  out.id = j.id;
  // The simulated job has one key, and it is written to both jobKey and key, so a runLogs job
  // filter matches it through either field.
  out.jobKey = j.key;
  out.key = j.key;
  out.name = j.name;
  out.status = api::Word<api::RunStatus>(j.status);
  out.conclusion = api::Word<api::Conclusion>(j.conclusion);
  out.runnerId = j.runnerId;
  out.runnerName = j.runnerName;
  out.attempt = j.attempt;
  out.error = j.error;
  for (const SimStep& st : j.steps) out.steps.push_back(toApi(st, p));
  return out;
}

api::Run toApi(const SimRun& r, Precision p) {
  api::Run out;
  out.id = r.id;
  out.runNumber = r.number;
  out.event = r.event;
  out.ref = r.ref;
  out.sha = r.sha;
  out.actor = r.actor;
  out.status = api::Word<api::RunStatus>(r.status);
  out.conclusion = api::Word<api::Conclusion>(r.conclusion);
  out.trustLevel = r.trustLevel;
  out.workflowName = r.workflowName;
  out.workflowPath = r.workflowPath;
  out.projectSlug = r.projectSlug;
  out.startedAt = timeAt(r.startedAt, p);
  out.completedAt = timeAt(r.completedAt, p);
  out.createdAt = timeAt(r.createdAt, p);
  return out;
}

// Workflows carry no times, so no precision is taken.
api::Workflow toApi(const ProjectWorkflow& w) { return {w.id, w.path, w.name}; }

api::Project toApi(const Project& project, Precision p) {
  return publicPart<api::Project>(project, p, {&api::Project::createdAt});
}

api::ApiToken toApi(const TokenRecord& t) {
  api::ApiToken out;
  out.id = t.id;
  out.name = t.name;
  out.prefix = t.prefix;
  out.scopes = t.scopes;
  // The record keeps its times as the texts it answers with.
  if (t.lastUsedAt) out.lastUsedAt = api::parseTimestamp(*t.lastUsedAt);
  if (t.expiresAt) out.expiresAt = api::parseTimestamp(*t.expiresAt);
  // createdAt is always parsed, while the other two times are parsed only when they are set.
  out.createdAt = api::parseTimestamp(t.createdAt);
  return out;
}

api::Runner toApi(const Runner& r, Precision p) {
  return publicPart<api::Runner>(
      r, p, {&api::Runner::lastHeartbeatAt, &api::Runner::metricsAt});
}

api::Artifact toApi(const StoredArtifact& a, Precision p) {
  api::Artifact out = publicPart<api::Artifact>(
      a, p, {&api::Artifact::createdAt, &api::Artifact::expiresAt});
  // Until its file is written the artifact is the bytes held in memory.
  if (a.blob.empty()) out.sizeBytes = static_cast<int64_t>(a.bytes.size());
  return out;
}

api::CacheEntry toApi(const CacheEntry& e, Precision p) {
  return publicPart<api::CacheEntry>(
      e, p, {&api::CacheEntry::createdAt, &api::CacheEntry::lastUsedAt,
             &api::CacheEntry::expiresAt});
}

api::Secret toApi(const Secret& s, Precision p) {
  return publicPart<api::Secret>(s, p, {&api::Secret::updatedAt});
}

api::Environment toApi(const Environment& e, Precision p) {
  return publicPart<api::Environment>(e, p, {&api::Environment::createdAt});
}

api::Deployment toApi(const Deployment& d, Precision p) {
  api::Deployment out;
  out.environmentName = d.environmentName;
  out.status = api::Word<api::DeploymentStatus>(d.status);
  out.jobId = d.jobId;
  out.jobName = d.jobName;
  out.runNumber = d.runNumber;
  out.projectSlug = d.projectSlug;
  out.ref = d.ref;
  // approvals starts as an empty array, so a deployment with no approvals answers [] instead of
  // null.
  out.approvals = api::ojson::array();
  for (const Approval& a : d.approvals) {
    // Each approval becomes an object with "user" and "at", and its time is formatted in the
    // precision asked for.
    out.approvals.push_back(api::ojson{
        {"user", a.by}, {"at", api::formatTimestamp(timeAt(a.at, p))}});
  }
  out.requiredApprovals = d.requiredApprovals;
  return out;
}

// obj is rebuilt key by key, because ordered_json keeps insertion order. The new key goes right
// after the first key equal to after, or at the end when there is none. For keys a, b, c and after
// "b", the result is a, b, key, c.
api::ojson withKeyAfter(const api::ojson& obj, const char* after,
                        const char* key, api::ojson value) {
  api::ojson out = api::ojson::object();
  bool placed = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    out[it.key()] = *it;
    if (!placed && it.key() == after) {
      out[key] = std::move(value);
      placed = true;
    }
  }
  if (!placed) out[key] = std::move(value);
  return out;
}

api::ojson jobJSON(const SimJob& j) {
  api::ojson o = api::encode(toApi(j));
  // The inserts chain so the order is fixed: environment after error, started_at after
  // environment, and completed_at after started_at. These job times always go through utcSeconds,
  // whatever the precision.
  o = withKeyAfter(o, "error", "environment", j.environment);
  o = withKeyAfter(o, "environment", "started_at",
                   api::timeJson(utcSeconds(j.startedAt)));
  return withKeyAfter(o, "started_at", "completed_at",
                      api::timeJson(utcSeconds(j.completedAt)));
}

api::ojson runnerJSON(const Runner& r) {
  // auto_update goes right after draining, or at the end when the encoded runner has no draining
  // key.
  return withKeyAfter(api::encode(toApi(r)), "draining", "auto_update",
                      r.autoUpdate);
}

}  // namespace nimb::devserver
