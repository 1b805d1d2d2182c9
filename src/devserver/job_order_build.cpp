// The job order a claim hands to a runner: the job's plan and the run-time
// facts its expressions read.
#include <algorithm>

#include "devserver/job_condition.h"
#include "devserver/persist.h"
#include "devserver/runner_api.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver {

namespace {

// Organisation secrets, then the project's under the same name on top.
std::map<std::string, std::string> secretsFor(const Store& s,
                                              const std::string& slug) {
  // Two passes over every secret: organisation secrets (no project id) first, then those whose
  // project slug equals slug, so a project's TOKEN overwrites the organisation's TOKEN in the map.
  std::map<std::string, std::string> out;
  for (bool project : {false, true}) {
    for (const Secret& sec : s.fleet.secrets) {
      if (project ? sec.projectSlug() != slug : sec.projectId.has_value()) continue;
      // Unsealing is bound to secretContext(sec), the secret's project and name, so a sealed value
      // copied under another name fails to open and is silently left out.
      Expected<std::string> v = store::unseal(s.fleet.sealKey, sec.sealed, secretContext(sec));
      if (v.ok()) out[sec.name] = *v;
    }
  }
  return out;
}

// A run's bundle reference wins. Otherwise the run's project with a local path decides: "git" with
// the commit only when the run's 40-character sha equals the project's current sha in a git
// checkout, else "folder". With no such project the kind stays "none".
json sourceOf(const Store& s, const SimRun& r) {
  json src = {{"kind", "none"}, {"path", ""}, {"commit", ""}, {"bundle_ref", ""}};
  if (!r.bundleRef.empty()) {
    src["kind"] = "bundle";
    src["bundle_ref"] = r.bundleRef;
    return src;
  }
  for (const Project& p : s.projects.projects) {
    if (p.id != r.projectId || p.localPath.empty()) continue;
    bool git = r.sha.size() == 40 && p.sha == r.sha && p.isGit;
    src["kind"] = git ? "git" : "folder";
    src["path"] = p.localPath;
    if (git) src["commit"] = r.sha;
  }
  return src;
}

// Matrix siblings share a jobId, and index is found by address, so j must be an element of r.jobs.
// Three "build" entries with j the second give job-index 1 and job-total 3.
json strategyOf(const SimRun& r, const SimJob& j) {
  int index = 0, total = 0;
  for (const SimJob& k : r.jobs) {
    if (k.jobId != j.jobId) continue;
    if (&k == &j) index = total;
    total++;
  }
  return json{{"fail-fast", j.failFast},
              {"job-index", index},
              {"job-total", total},
              {"max-parallel", total}};
}

std::string repositoryOf(const Store& s, const SimRun& r) {
  for (const Project& p : s.projects.projects) {
    if (p.id == r.projectId && !p.repoFullName.empty()) return p.repoFullName;
  }
  // No project carries a repository full name, so the slug names the repository.
  return r.projectSlug;
}

}  // namespace

json jobOrderJSON(Store& s, const SimRun& r, const SimJob& j) {
  // Dump and parse turn the plan's ordered_json into plain json. A job without a plan entry gets
  // null.
  json plan = json::parse(jobPlanOf(r, j).dump());
  auto container = r.containers.find(j.jobId);
  return json{{"run_id", r.id},
              {"job_id", j.jobId},
              {"job_key", j.key},
              {"run_number", r.number},
              {"attempt", j.attempt},
              {"plan", plan},
              {"github", githubContext(r, repositoryOf(s, r))},
              {"inputs", inputsContext(r, j)},
              {"needs", needsContext(r, j)},
              {"strategy", strategyOf(r, j)},
              {"container", container != r.containers.end() ? container->second
                                                             : json()},
              {"secrets", secretsFor(s, r.projectSlug)},
              {"source", sourceOf(s, r)},
              {"shard", j.shard},
              {"shards", j.shards}};
}

}  // namespace nimb::devserver
