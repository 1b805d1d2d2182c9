#pragma once
// Runs, their jobs and steps, a step's log, the run detail and a project's
// workflows, as the control plane answers them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fields.h"
#include "api/timestamp.h"
#include "api/words.h"
#include "support/error.h"

namespace nimb::api {

struct Run {
  std::string id;
  int64_t runNumber = 0;
  std::string event;
  std::string ref;
  std::string sha;
  std::string actor;
  Word<RunStatus> status;
  Word<Conclusion> conclusion;
  std::string trustLevel;
  std::string workflowName;
  std::string workflowPath;
  std::string projectSlug;
  std::optional<Timestamp> startedAt;
  std::optional<Timestamp> completedAt;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
};

struct Step {
  std::string id;
  int64_t number = 0;
  std::string name;
  Word<RunStatus> status;
  Word<Conclusion> conclusion;
  std::optional<int64_t> exitCode;
  int64_t logBytes = 0;
  std::optional<Timestamp> startedAt;
  std::optional<Timestamp> finishedAt;  // "completed_at"
  ojson diagnosis;                      // held unparsed; null when absent
};

struct Job {
  std::string id;
  std::string jobKey;
  std::string key;
  std::string name;
  Word<RunStatus> status;
  Word<Conclusion> conclusion;
  std::string runnerId;
  std::string runnerName;
  int64_t attempt = 0;
  std::string error;
  std::vector<Step> steps;
};

// One chunk of a step's log.
struct StepLog {
  std::string text;
  int64_t nextOffset = 0;
  int64_t size = 0;
  Word<RunStatus> status;
  Word<Conclusion> conclusion;
};

// The workflow a run detail names, at the run's commit.
struct RunWorkflowRef {
  std::string id;
  std::string path;
  std::string name;
  std::string commitSha;
};

struct RunDetail {
  Run run;
  std::vector<Job> jobs;
  ojson plan;  // the compiled plan, held unparsed
  RunWorkflowRef workflow;
};

// One entry of a project's workflow list.
struct Workflow {
  std::string id;
  std::string path;
  std::string name;
};

// Each record from its JSON object, and its JSON form, keys in field order.
Status decode(const nlohmann::json& j, Run& out);
Status decode(const nlohmann::json& j, Step& out);
Status decode(const nlohmann::json& j, Job& out);
Status decode(const nlohmann::json& j, StepLog& out);
Status decode(const nlohmann::json& j, RunWorkflowRef& out);
Status decode(const nlohmann::json& j, RunDetail& out);
Status decode(const nlohmann::json& j, Workflow& out);
// The run of a run action's answer {"run": ...}.
Expected<Run> decodeRunAction(const nlohmann::json& j);

ojson encode(const Run& r);
ojson encode(const Step& s);
ojson encode(const Job& j);
ojson encode(const StepLog& l);
ojson encode(const RunWorkflowRef& w);
ojson encode(const RunDetail& d);
ojson encode(const Workflow& w);

}  // namespace nimb::api
