#include "devserver/answers.h"

namespace nimb::devserver {

using api::utcSeconds;

api::Step toApi(const SimStep& st) {
  api::Step s;
  s.id = st.id;
  s.number = st.number;
  s.name = st.name;
  s.status = api::Word<api::RunStatus>(st.status);
  s.conclusion = api::Word<api::Conclusion>(st.conclusion);
  if (st.exitCode) s.exitCode = *st.exitCode;
  s.logBytes = static_cast<int64_t>(st.log.size());
  s.startedAt = utcSeconds(st.startedAt);
  s.finishedAt = utcSeconds(st.completedAt);
  s.diagnosis = st.diagnosis;
  return s;
}

api::Job toApi(const SimJob& j) {
  api::Job out;
  out.id = j.id;
  out.jobKey = j.key;
  out.key = j.key;
  out.name = j.name;
  out.status = api::Word<api::RunStatus>(j.status);
  out.conclusion = api::Word<api::Conclusion>(j.conclusion);
  out.runnerId = j.runnerId;
  out.runnerName = j.runnerName;
  out.attempt = j.attempt;
  out.error = j.error;
  for (const SimStep& st : j.steps) out.steps.push_back(toApi(st));
  return out;
}

api::Run toApi(const SimRun& r) {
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
  out.startedAt = utcSeconds(r.startedAt);
  out.completedAt = utcSeconds(r.completedAt);
  out.createdAt = utcSeconds(r.createdAt);
  return out;
}

api::Workflow toApi(const ProjectWorkflow& w) { return {w.id, w.path, w.name}; }

api::Project toApi(const Project& p) {
  return {p.id,           p.slug,          p.name,
          p.repoUrl,      p.repoFullName,  p.localPath,
          p.defaultBranch, utcSeconds(p.createdAt)};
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
  out.createdAt = api::parseTimestamp(t.createdAt);
  return out;
}

api::Runner toApi(const Runner& r) {
  api::Runner out;
  out.id = r.id;
  out.name = r.name;
  out.hostname = r.hostname;
  out.os = r.os;
  out.arch = r.arch;
  out.cpus = r.cpus;
  out.memoryBytes = r.memoryBytes;
  out.diskBytes = r.diskBytes;
  out.labels = r.labels;
  out.version = r.version;
  out.status = api::Word<api::RunnerStatus>(r.status);
  out.draining = r.draining;
  out.lastHeartbeatAt = utcSeconds(r.lastHeartbeatAt);
  out.cpuPercent = r.cpuPercent;
  out.memUsedBytes = r.memUsedBytes;
  out.diskFreeBytes = r.diskFreeBytes;
  out.metricsAt = utcSeconds(r.metricsAt);
  out.activeJobs = r.activeJobs;
  return out;
}

api::Artifact toApi(const StoredArtifact& a) {
  api::Artifact out;
  out.id = a.id;
  out.runId = a.runId;
  out.name = a.name;
  // Until its file is written the artifact is the bytes held in memory.
  out.sizeBytes = a.blob.empty() ? static_cast<int64_t>(a.bytes.size())
                                 : a.sizeBytes;
  out.sha256 = a.sha256;
  out.createdAt = utcSeconds(a.createdAt);
  out.expiresAt = utcSeconds(a.expiresAt);
  out.runNumber = a.runNumber;
  out.projectSlug = a.projectSlug;
  return out;
}

api::CacheEntry toApi(const CacheEntry& e) {
  return {e.id,
          e.projectId,
          e.key,
          e.scope,
          e.sizeBytes,
          utcSeconds(e.createdAt),
          utcSeconds(e.lastUsedAt),
          utcSeconds(e.expiresAt)};
}

api::Secret toApi(const Secret& s) {
  api::Secret out{s.id, s.name, std::nullopt, utcSeconds(s.updatedAt)};
  if (!s.projectSlug.empty()) out.projectId = s.projectSlug;
  return out;
}

api::Environment toApi(const Environment& e) {
  return {e.name,         e.isProtected,    e.requiredApprovals,
          e.reviewerEmails, e.waitMinutes,  e.branchPolicy,
          e.branchPatterns, utcSeconds(e.createdAt)};
}

api::Deployment toApi(const Deployment& d) {
  api::Deployment out;
  out.environmentName = d.environmentName;
  out.status = api::Word<api::DeploymentStatus>(d.status);
  out.jobId = d.jobId;
  out.jobName = d.jobName;
  out.runNumber = d.runNumber;
  out.projectSlug = d.projectSlug;
  out.ref = d.ref;
  out.approvals = api::ojson::array();
  for (const Approval& a : d.approvals) {
    out.approvals.push_back(api::ojson{
        {"user", a.by}, {"at", api::formatTimestamp(utcSeconds(a.at))}});
  }
  out.requiredApprovals = d.requiredApprovals;
  return out;
}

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
  o = withKeyAfter(o, "error", "environment", j.environment);
  o = withKeyAfter(o, "environment", "started_at",
                   api::timeJson(utcSeconds(j.startedAt)));
  return withKeyAfter(o, "started_at", "completed_at",
                      api::timeJson(utcSeconds(j.completedAt)));
}

api::ojson runnerJSON(const Runner& r) {
  return withKeyAfter(api::encode(toApi(r)), "draining", "auto_update",
                      r.autoUpdate);
}

}  // namespace nimb::devserver
