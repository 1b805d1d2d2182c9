#pragma once
// The expression contexts a step sees at run time, built from the job order
// and what earlier steps left behind.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "expressions/expressions.h"
#include "runner/job_order.h"

namespace nimb::runner {

using Env = std::map<std::string, std::string>;

struct StepState {
  std::string outcome, conclusion;
  std::map<std::string, std::string> outputs;
};

// What changes while the job runs.
struct JobState {
  std::string status = "success";  // success, failure, cancelled
  Env env;                          // workflow and job env, then GITHUB_ENV additions
  std::map<std::string, StepState> steps;  // by step id
};

struct Paths {
  std::string jobDir, workspace, temp, files, toolCache;
};

expressions::Value jsonToValue(const nlohmann::json& j);

// The context object for the job's expressions; env is the env context
// (the step's own env included when it is known).
expressions::Object buildContext(const JobOrder& order, const JobState& state, const Env& env,
                                 const Paths& paths, const std::string& runnerName);

// Evaluates a step or job `if`: `${{ }}` around the whole condition is
// optional, and a condition without a status function means
// `success() && (condition)`. An empty condition is `success()`.
Expected<bool> evaluateCondition(const std::string& cond, const expressions::Object& ctx);

// Whether the condition calls success(), failure(), always() or cancelled().
bool hasStatusFunction(std::string_view cond);

}  // namespace nimb::runner
