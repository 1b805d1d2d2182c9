// The environment a step's process starts with. Only a few variables of the
// runner's own environment pass through: it may hold the runner's join token
// or other credentials that a workflow must not read.
#include <cstdlib>

#include "runner/job_run.h"

namespace nimb::runner {
namespace {

constexpr const char* kPassThrough[] = {"HOME", "USER", "LOGNAME", "SHELL", "LANG",
                                        "LC_ALL", "LC_CTYPE", "TZ", "TERM"};

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string basePath() {
  const char* p = std::getenv("PATH");
  return p && *p ? p : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

}  // namespace

std::vector<std::string> stepEnvironment(const JobRun& job, const Env& stepEnv,
                                         const std::map<std::string, std::string>& files) {
  Env e;
  for (const char* name : kPassThrough)
    if (const char* v = std::getenv(name)) e[name] = v;
  std::string path = basePath();
  for (const std::string& p : job.pathPrefix) path = p + ":" + path;
  e["PATH"] = path;

  const JobOrder& s = job.order;
  const nlohmann::json& g = s.github;
  e["CI"] = "true";
  e["GITHUB_ACTIONS"] = "true";
  e["GITHUB_WORKSPACE"] = job.paths.workspace;
  e["GITHUB_SHA"] = text(g, "sha");
  e["GITHUB_REF"] = text(g, "ref");
  e["GITHUB_REF_NAME"] = text(g, "ref_name");
  e["GITHUB_EVENT_NAME"] = text(g, "event_name");
  e["GITHUB_RUN_ID"] = s.runId.empty() ? text(g, "run_id") : s.runId;
  e["GITHUB_RUN_NUMBER"] = std::to_string(s.runNumber);
  e["GITHUB_RUN_ATTEMPT"] = std::to_string(s.attempt);
  e["GITHUB_REPOSITORY"] = text(g, "repository");
  e["GITHUB_ACTOR"] = text(g, "actor");
  e["GITHUB_JOB"] = s.jobId;
  e["RUNNER_OS"] = "Linux";
  e["RUNNER_ARCH"] = "X64";
  e["RUNNER_NAME"] = job.opts.runnerName;
  e["RUNNER_TEMP"] = job.paths.temp;
  e["RUNNER_TOOL_CACHE"] = job.paths.toolCache;
  e["TMPDIR"] = job.paths.temp;
  if (s.shards > 0) {
    e["NIMB_SHARD"] = std::to_string(s.shard);
    e["NIMB_SHARDS"] = std::to_string(s.shards);
  }
  for (const auto& [k, v] : files) e[k] = v;
  for (const auto& [k, v] : stepEnv) e[k] = v;
  // A job's PATH from GITHUB_PATH stays in front of one set in env.
  if (stepEnv.count("PATH") && !job.pathPrefix.empty()) {
    std::string p = stepEnv.at("PATH");
    for (const std::string& pre : job.pathPrefix) p = pre + ":" + p;
    e["PATH"] = p;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : e) out.push_back(k + "=" + v);
  return out;
}

}  // namespace nimb::runner
