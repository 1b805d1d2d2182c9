/*
 * Records what runs leave in FleetState: artifacts kept per run and name, cache entries that never
 * change once stored, and deployment records for jobs bound for a protected environment.
 * deploymentGate registers such a job once, copying the environment's approval count and wait.
 * Each gateState call then moves a waiting record to approved once both conditions hold.
 */
#include "devserver/fleet_hooks.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>

#include "devserver/server.h"

namespace nimb::devserver {

std::string storeArtifact(FleetState& f, const ArtifactOrigin& from,
                          std::string_view name, std::string bytes,
                          FleetTime now) {
  auto same = [&](const StoredArtifact& a) {
    return a.runId == from.runId && a.name == name;
  };
  // An earlier upload with the same run and name is erased, so a re-upload gets a new id. The
  // bytes stay inline with their sha256 and expire 30 days later.
  std::erase_if(f.artifacts, same);
  StoredArtifact a;
  a.id = newUUID();
  a.runId = from.runId;
  a.name = std::string(name);
  a.sha256 = sha256Hex(bytes);
  a.bytes = std::move(bytes);
  a.createdAt = stamp(now);
  a.expiresAt = stamp(now + std::chrono::hours(24 * 30));
  a.runNumber = from.runNumber;
  a.projectSlug = from.projectSlug;
  f.artifacts.push_back(std::move(a));
  return f.artifacts.back().id;
}

const CacheEntry* storeCacheEntry(FleetState& f, std::string_view projectId,
                                  std::string_view key, std::string bytes,
                                  FleetTime now) {
  for (CacheEntry& e : f.cache) {
    // A key the project already has returns nullptr and leaves that entry as it was. A new entry
    // expires after 7 days.
    if (e.projectId == projectId && e.key == key) return nullptr;
  }
  CacheEntry e;
  e.id = newUUID();
  e.projectId = std::string(projectId);
  e.key = std::string(key);
  e.scope = "project";
  e.sizeBytes = static_cast<int64_t>(bytes.size());
  e.bytes = std::move(bytes);
  e.createdAt = stamp(now);
  e.lastUsedAt = stamp(now);
  e.expiresAt = stamp(now + std::chrono::hours(24 * 7));
  f.cache.push_back(std::move(e));
  return &f.cache.back();
}

namespace {

const Environment* findEnvironment(const FleetState& f,
                                   std::string_view slug,
                                   std::string_view name) {
  auto it = f.environments.find(std::string(slug));
  if (it == f.environments.end()) return nullptr;
  for (const Environment& e : it->second) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Deployment* findDeployment(FleetState& f, std::string_view jobId) {
  for (Deployment& d : f.deployments) {
    if (d.jobId == jobId) return &d;
  }
  return nullptr;
}

// Patterns match the branch name with shell globbing; "*" also crosses "/"
// so "release/*" and "*" behave as users expect.
bool branchAllowed(const Environment& e, std::string_view ref) {
  if (e.branchPolicy != "selected") return true;
  std::string branch(ref);
  const std::string heads = "refs/heads/";
  // "refs/heads/release/1.2" is matched as "release/1.2". A ref without that prefix, such as
  // "main", is matched as given.
  if (branch.starts_with(heads)) branch.erase(0, heads.size());
  const std::vector<std::string>& patterns = items(e.branchPatterns);
  return std::any_of(
      patterns.begin(), patterns.end(),
      [&](const std::string& p) {
        return fnmatch(p.c_str(), branch.c_str(), 0) == 0;
      });
}

}  // namespace

bool gateRequired(const FleetState& f, std::string_view projectSlug,
                  std::string_view environment) {
  const Environment* e = findEnvironment(f, projectSlug, environment);
  return e != nullptr && e->isProtected;
}

void registerDeployment(FleetState& f, const DeploymentJob& job,
                        FleetTime now) {
  // A second registration changes nothing, so the first createdAt and copied requirements stay. A
  // refused branch is recorded as rejected at once.
  if (findDeployment(f, job.jobId) != nullptr) return;
  Deployment d;
  d.id = newUUID();
  d.environmentName = job.environment;
  d.status = "waiting";
  d.jobId = job.jobId;
  d.jobName = job.jobName;
  d.runNumber = job.runNumber;
  d.projectSlug = job.projectSlug;
  d.ref = job.ref;
  d.createdAt = now;
  if (const Environment* e =
          findEnvironment(f, job.projectSlug, job.environment)) {
    d.requiredApprovals = e->requiredApprovals;
    d.waitMinutes = e->waitMinutes;
    if (!branchAllowed(*e, job.ref)) d.status = "rejected";
  }
  f.deployments.push_back(std::move(d));
}

Gate gateState(FleetState& f, std::string_view jobId, FleetTime now) {
  Deployment* d = findDeployment(f, jobId);
  if (d == nullptr) return Gate::Open;
  if (d->status == "rejected") return Gate::Rejected;
  if (d->status == "approved") return Gate::Open;
  auto waited = std::chrono::duration<double>(now - d->createdAt).count();
  bool timeUp = waited >= d->waitMinutes * f.secondsPerWaitMinute;
  bool approved =
      static_cast<int64_t>(d->approvals.size()) >= d->requiredApprovals;
  // Both conditions are needed. With waitMinutes 5, secondsPerWaitMinute 60 and requiredApprovals
  // 0, the gate opens 300 seconds after registration. The stored "approved" makes later calls Open
  // without rechecking.
  if (!timeUp || !approved) return Gate::Waiting;
  d->status = "approved";
  return Gate::Open;
}

Gate deploymentGate(FleetState& f, const DeploymentJob& job, FleetTime now) {
  // Once a job is registered, it is judged by its stored record even if the environment later
  // changes.
  if (findDeployment(f, job.jobId) == nullptr) {
    if (!gateRequired(f, job.projectSlug, job.environment)) return Gate::Open;
    registerDeployment(f, job, now);
  }
  return gateState(f, job.jobId, now);
}

}  // namespace nimb::devserver
