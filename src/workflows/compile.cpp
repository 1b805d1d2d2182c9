// The compile driver: decoding, workflow-level checks in their fixed order,
// the two passes over the jobs, the dependency edges and the outcome.
#include "workflows/compile.h"
#include "workflows/positions.h"

#include <array>

#include <fmt/format.h>

#include "support/quote.h"
#include "workflows/compile_checks.h"
#include "workflows/reusable.h"
#include "workflows/yaml.h"

namespace nimb::workflows {
namespace {

// The number of jobs a workflow may define; checkWorkflowHead reports a larger count as an error.
constexpr size_t kMaxJobs = 256;
// The same bound as the document's text once aliases are expanded: plans
// copy that text once per matrix combination.
constexpr size_t kMaxPlanBytes = yaml::Limits{}.maxExpandedBytes;

// Top-level keys that markUnknown accepts; any other key lands in Workflow::Unknown and is
// reported as an error.
constexpr std::array<std::string_view, 8> kKnownKeys = {
    "name", "run-name", "on", "env", "defaults", "concurrency", "permissions",
    "jobs",
};

// Keys inside an event's mapping under "on" that are accepted silently; any other key gets a
// warning.
constexpr std::array<std::string_view, 13> kTriggerFilterKeys = {
    "branches", "branches-ignore", "paths",   "paths-ignore", "tags",
    "tags-ignore", "types",        "workflows", "inputs",     "secrets",
    "schedule", "cron",            "outputs",
};

// A linear scan, which suits these small fixed arrays.
template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view s) {
  for (std::string_view k : set) {
    if (k == s) return true;
  }
  return false;
}

// Only events whose value is a mapping are examined. For example, "on: push: {branches: [main],
// foo: 1}" warns once, at path "on.push.foo".
void checkTriggerFilters(diagnostics& d, const Triggers& on) {
  if (!on.Raw) return;
  for (const auto& [event, value] : *on.Raw) {
    if (!value.isObject()) continue;
    for (const auto& [key, unused] : value.asObject()) {
      if (contains(kTriggerFilterKeys, key)) continue;
      d.warnf("trigger-key", "on." + event + "." + key,
              fmt::format("trigger filter {} is not implemented by NIMB yet "
                          "and is ignored",
                          quote(key)));
    }
  }
}

// Every failed check adds a diagnostic and none stops the others, so one compile reports all
// workflow-level problems together.
void checkWorkflowHead(diagnostics& d, const Workflow& wf) {
  for (const std::string& key : wf.Unknown) {
    d.errorf("unknown-key", key, "unknown workflow key " + key);
  }
  if (wf.On.Events.empty()) {
    d.errorf("missing-trigger", "on",
             "workflow must declare at least one trigger in 'on'");
  }
  checkTriggerFilters(d, wf.On);
  if (wf.Jobs.empty()) {
    d.errorf("no-jobs", "jobs", "workflow must define at least one job");
  }
  if (wf.Jobs.size() > kMaxJobs) {
    d.errorf("too-many-jobs", "jobs",
             fmt::format("workflow defines {} jobs; the limit is {}",
                         wf.Jobs.size(), kMaxJobs));
  }
}

// A null job gets an empty-job error and is skipped. A bad id or an unknown need is reported, but
// the job's checks still run. Reusable callers go to checkReusableCaller instead of checkJob.
void firstPass(diagnostics& d, const Workflow& wf) {
  for (const auto& [id, job] : wf.Jobs) {
    std::string base = "jobs." + id;
    if (!job) {
      d.errorf("empty-job", base, "job definition is empty");
      continue;
    }
    if (!matchesJobID(id)) {
      d.errorf("job-id", base,
               "job id must start with a letter or underscore and contain "
               "only letters, digits, '-' and '_'");
    }
    for (const std::string& need : job->Needs) {
      // The lookup counts empty jobs too, so depending on an empty job is not reported as an
      // unknown need.
      if (wf.Jobs.count(need)) continue;
      d.errorf("needs-unknown", base + ".needs",
               fmt::format("job depends on unknown job {}", quote(need)));
    }
    if (!job->Uses.empty()) {
      checkReusableCaller(d, id, *job);
      continue;
    }
    checkJob(d, id, *job);
  }
}

// Runs after the first pass. A permissions block on the workflow or on any job adds one info note;
// it is not an error.
void checkWorkflowTail(diagnostics& d, const Workflow& wf) {
  std::vector<std::string> cycle = detectCycle(wf.Jobs);
  if (!cycle.empty()) {
    d.errorf("cycle", "jobs.needs",
             "dependency cycle detected: " + fmt::format("{}", fmt::join(cycle, " -> ")));
  }
  bool permissions = !wf.Permissions.empty();
  for (const auto& [id, job] : wf.Jobs) {
    if (job && !job->Permissions.empty()) permissions = true;
  }
  if (permissions) {
    d.info("permissions", "permissions",
           "permissions scope the per-run GITHUB_TOKEN on trusted runs; fork "
           "and pull_request runs receive no token");
  }
  if (wf.Concurrency.CancelInProgress && wf.Concurrency.Group.empty()) {
    d.warnf("concurrency", "concurrency.cancel-in-progress",
            "cancel-in-progress without a group has no effect");
  }
}

// Services that fail validateService are skipped silently here, because checkServices already
// reported them during the first pass.
void appendServices(diagnostics& d, const std::string& id, const Job& job,
                    JobPlan& jp) {
  for (const auto& [name, value] : job.Services) {
    if (!validateService(name, value).ok()) continue;
    jp.Services.push_back(
        compileService(d, "jobs." + id + ".services." + name, name, value));
  }
}

// A matrix that fails to expand, or that has too many combinations, gives one error and no plans.
// A combination that fails to compile is reported and the loop moves on to the next.
void compileOrdinaryJob(diagnostics& d, Plan& plan, const Workflow& wf,
                        const std::string& id, const Job& job,
                        const Compiler& c, CallTree& tree) {
  auto combos = expandMatrix(job);
  std::string matrixPath = "jobs." + id + ".strategy.matrix";
  if (!combos.ok()) {
    d.errorf("matrix", matrixPath, combos.error().text);
    return;
  }
  if (combos->size() > kMaxCombinations) {
    d.errorf("matrix", matrixPath,
             fmt::format("matrix expands to {} jobs; the limit is {}",
                         combos->size(), kMaxCombinations));
    return;
  }
  for (const std::optional<Combination>& combo : *combos) {
    auto jp = compileJob(wf, id, job, combo, c);
    if (!jp.ok()) {
      d.errorf("compile", "jobs." + id, jp.error().text);
      continue;
    }
    appendServices(d, id, job, *jp);
    size_t bytes = planTextBytes(*jp);
    // The subtraction avoids overflow in the sum; tree.planBytes never exceeds kMaxPlanBytes,
    // because it only grows after this check passes. For example, with a bound of 100, 90 used and
    // 20 more, 20 > 10 fails. Plans already added are kept.
    if (bytes > kMaxPlanBytes - tree.planBytes) {
      d.errorf("compile", "jobs." + id,
               fmt::format("job plans hold more than {} bytes of text once the "
                           "matrix is expanded",
                           kMaxPlanBytes));
      return;
    }
    tree.planBytes += bytes;
    plan.Jobs.push_back(std::move(*jp));
  }
}

// Runs even when the first pass found errors. Null jobs are skipped without a new diagnostic,
// since firstPass already reported them. depth and tree are passed on to reusable calls.
void secondPass(diagnostics& d, Plan& plan, const Workflow& wf,
                const Compiler& c, int depth, CallTree& tree) {
  for (const auto& [id, job] : wf.Jobs) {
    if (!job) continue;
    if (job->Uses.empty()) {
      compileOrdinaryJob(d, plan, wf, id, *job, c, tree);
    } else {
      compileReusableCaller(d, plan, id, *job, c, depth, tree);
    }
  }
}

// Every plan of a needed job connects to every plan of the job that needs it. For example, build
// with 2 combinations and test with 3 give 6 edges. A need with no plans (unknown, or failed to
// compile) gives no edge.
std::vector<Edge> deriveEdges(const std::vector<JobPlan>& jobs) {
  // The string_views point into jobs, which is not modified while this function runs.
  std::map<std::string_view, std::vector<std::string_view>> keysByJob;
  for (const JobPlan& jp : jobs) keysByJob[jp.JobID].push_back(jp.Key);
  std::vector<Edge> edges;
  for (const JobPlan& jp : jobs) {
    for (const std::string& need : jp.Needs) {
      auto group = keysByJob.find(need);
      if (group == keysByJob.end()) continue;
      for (std::string_view key : group->second) {
        edges.push_back(Edge{std::string(key), jp.Key});
      }
    }
  }
  return edges;
}

}  // namespace

namespace {

void markUnknown(const std::vector<std::string>& keys, Workflow& wf) {
  for (const std::string& key : keys) {
    if (!contains(kKnownKeys, key)) wf.Unknown.insert(key);
  }
}

}  // namespace

// If topLevelKeys fails, wf is left unchanged.
void detectUnknownTopLevel(std::string_view content, Workflow& wf) {
  auto keys = topLevelKeys(content);
  if (keys.ok()) markUnknown(*keys, wf);
}

// A YAML decode failure returns at once with a single error diagnostic and no plan. After that,
// markUnknown must run before checkWorkflowHead, which reports wf.Unknown, and edges can only be
// derived once the second pass has filled plan.Jobs.
Result compile(std::string_view content, const Compiler& c, int depth,
               CallTree& tree) {
  Result r;
  std::vector<std::string> topKeys;
  auto decoded = decodeWorkflow(content, &topKeys);
  if (!decoded.ok()) {
    r.Diagnostics.push_back(Diagnostic{
        "error", "yaml", "",
        "workflow is not valid YAML: " + decoded.error().text});
    return r;
  }
  Workflow& wf = *decoded;
  diagnostics d;
  markUnknown(topKeys, wf);
  checkWorkflowHead(d, wf);

  Plan plan;
  plan.Name = wf.Name.empty() ? "Unnamed workflow" : wf.Name;
  plan.Events = wf.On.Events;
  plan.Concurrency = wf.Concurrency.Group;
  plan.CancelInProgress = wf.Concurrency.CancelInProgress;
  plan.FailFast = true;
  plan.Triggers = wf.On.Raw;

  firstPass(d, wf);
  checkWorkflowTail(d, wf);
  validateExpressionsIn(d, wf);
  secondPass(d, plan, wf, c, depth, tree);
  plan.Edges = deriveEdges(plan.Jobs);

  r.Name = plan.Name;
  r.Events = plan.Events;
  // Only errors make the result invalid; warnings and info notes do not.
  r.Valid = !d.hasErrors();
  r.Diagnostics = std::move(d.list);
  r.Plan = std::move(plan);
  // wf is moved only after the plan has been built and all the checks have read it.
  r.Workflow = std::move(wf);
  return r;
}

// Each top-level call starts with a fresh CallTree at depth 0, so the call count, the deps and the
// plan byte budget are shared only within one compile. Positions are attached to this result's
// diagnostics from the top document's content.
Result Compile(std::string_view content, const Compiler& c) {
  CallTree tree;
  Result r = compile(content, c, 0, tree);
  if (!tree.deps.empty()) r.Deps = std::move(tree.deps);
  attachPositions(content, r.Diagnostics);
  return r;
}

}  // namespace nimb::workflows
