#pragma once
// The contexts a run offers its jobs, and the job-level `if`, evaluated by
// the control plane before a job is handed to a runner.

#include <nlohmann/json.hpp>

#include "devserver/runs.h"
#include "expressions/expressions.h"
#include "support/error.h"

namespace nimb::devserver {

// The job's entry of the run's plan (null when the plan has none).
const nlohmann::ordered_json& jobPlanOf(const SimRun& r, const SimJob& j);

// github: sha, ref, ref_name, event_name, run_id, run_number, repository,
// actor, workflow, event.inputs.
nlohmann::json githubContext(const SimRun& r, const std::string& repository);
// needs: {job_id: {"result", "outputs"}} over the jobs this one needs;
// matrix siblings fold into one entry (the worst result, merged outputs).
nlohmann::json needsContext(const SimRun& r, const SimJob& j);
// inputs: the run's typed inputs, or the inputs of the reusable workflow
// that the job came from.
nlohmann::json inputsContext(const SimRun& r, const SimJob& j);

// Whether the job runs. A condition without a status function means
// `success() && (condition)`; an empty one means `success()`.
Expected<bool> jobCondition(const SimRun& r, const SimJob& j);

// JSON into the expression language's values.
expressions::Value toValue(const nlohmann::json& v);

}  // namespace nimb::devserver
