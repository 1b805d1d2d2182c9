// A new run's jobs and steps from the workflow's compiled plan.
#include <fmt/format.h>

#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

namespace {

// An automatic split without a history of timings gets this many shards.
constexpr int kAutoShards = 2;

std::string firstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

SimStep stepFromPlan(const workflows::StepPlan& sp, int position) {
  SimStep st;
  st.id = newUUID();
  st.number = sp.Number > 0 ? sp.Number : position;
  st.name = !sp.Name.empty()  ? sp.Name
            : !sp.Uses.empty() ? sp.Uses
                               : "Run " + firstLine(sp.Run);
  return st;
}

SimJob jobFromPlan(const workflows::Plan& p, const workflows::JobPlan& jp) {
  SimJob j;
  j.id = newUUID();
  j.key = jp.Key;
  j.name = jp.Name.empty() ? jp.Key : jp.Name;
  j.environment = jp.Environment;
  j.jobId = jp.JobID;
  j.runsOn = jp.RunsOn;
  j.ifCond = jp.If;
  j.failFast = jp.FailFast;
  j.continueOnError = jp.ContinueOnError;
  j.matrix = jp.Matrix.has_value() && !jp.Matrix->empty();
  for (const workflows::Edge& e : p.Edges) {
    if (e.To == jp.Key) j.needs.push_back(e.From);
  }
  // Step 0 holds what the runner says while it sets the job up.
  SimStep setup;
  setup.id = newUUID();
  setup.number = 0;
  setup.name = kSetupStepName;
  j.steps.push_back(setup);
  for (const workflows::StepPlan& sp : jp.Steps) {
    j.steps.push_back(stepFromPlan(sp, static_cast<int>(j.steps.size())));
  }
  return j;
}

}  // namespace

std::vector<SimJob> jobsFromPlan(const workflows::Plan& p) {
  std::vector<SimJob> jobs;
  for (const workflows::JobPlan& jp : p.Jobs) {
    int shards = jp.SplitN > 0 ? jp.SplitN : jp.SplitAuto ? kAutoShards : 0;
    if (shards <= 1) {
      jobs.push_back(jobFromPlan(p, jp));
      if (shards == 1) jobs.back().shard = jobs.back().shards = 1;
      continue;
    }
    // Shards share the plan (and its key for needs); each runs its part.
    for (int i = 1; i <= shards; i++) {
      SimJob j = jobFromPlan(p, jp);
      j.shard = i;
      j.shards = shards;
      j.name = fmt::format("{} (shard {}/{})", j.name, i, shards);
      for (SimStep& st : j.steps) st.id = newUUID();
      jobs.push_back(std::move(j));
    }
  }
  return jobs;
}

}  // namespace nimb::devserver
