#pragma once
// Run records of the control plane and the run operations that the runs
// command and exec share.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "shell/cli.h"
#include "shell/out.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

struct Run {
  std::string id;
  int64_t runNumber = 0;
  std::string event;
  std::string ref;
  std::string sha;
  std::string actor;
  std::string status;
  std::string conclusion;
  std::string trustLevel;
  std::string workflowName;
  std::string workflowPath;
  std::string projectSlug;
  std::optional<Timestamp> startedAt;
  std::optional<Timestamp> completedAt;
  std::optional<Timestamp> createdAt;
};

struct Step {
  std::string id;
  int64_t number = 0;
  std::string name;
  std::string status;
  std::string conclusion;
  std::optional<int64_t> exitCode;
  int64_t logBytes = 0;
  std::optional<Timestamp> startedAt;
  std::optional<Timestamp> finishedAt;  // "completed_at"
  nlohmann::json diagnosis;             // held unparsed; null when absent
};

struct Job {
  std::string id;
  std::string jobKey;
  std::string key;
  std::string name;
  std::string status;
  std::string conclusion;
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
  std::string status;
  std::string conclusion;
};

struct RunWorkflowRef {
  std::string id;
  std::string path;
  std::string name;
  std::string commitSha;
};

struct RunDetail {
  Run run;
  std::vector<Job> jobs;
  nlohmann::json plan;  // the compiled plan, held unparsed
  RunWorkflowRef workflow;
};

// One entry of a project's workflow list.
struct Workflow {
  std::string id;
  std::string path;
  std::string name;
};

// Decoding of answers (unknown keys ignored, missing keys empty) and the
// JSON form of each record, keys in field order.
Result<Run> decodeRun(const nlohmann::json& j);
Result<Job> decodeJob(const nlohmann::json& j);
Result<Step> decodeStep(const nlohmann::json& j);
Result<StepLog> decodeStepLog(const nlohmann::json& j);
Result<RunDetail> decodeRunDetail(const nlohmann::json& j);
Result<Workflow> decodeWorkflow(const nlohmann::json& j);
// The run of a run action's answer {"run": ...}.
Result<Run> decodeRunAction(const nlohmann::json& j);
// The list under key of an answer object ("runs", "workflows").
Result<std::vector<Run>> decodeRunList(const nlohmann::json& j,
                                       const char* key);
Result<std::vector<Workflow>> decodeWorkflowList(const nlohmann::json& j,
                                                 const char* key);
ojson toJson(const Run& r);
ojson toJson(const Job& j);
ojson toJson(const Step& s);
ojson toJson(const RunDetail& d);
ojson toJson(const Workflow& w);

// The requests behind them.
Result<RunDetail> fetchRunDetail(const Client& api, const Context& ctx,
                                 std::string_view runId);
Result<StepLog> fetchStepLog(const Client& api, const Context& ctx,
                             std::string_view stepId, int64_t offset);
Result<std::vector<Workflow>> fetchWorkflows(const Client& api,
                                             const Context& ctx,
                                             std::string_view slug);

// True for the hyphenated 36-character form, 32 hex digits, the form in
// braces and the "urn:uuid:" form.
bool isUUID(std::string_view s);

// A workflow argument (id, path, file name or name) to a workflow id.
Result<std::string> resolveWorkflow(Cli& c, const Context& ctx,
                                    const std::string& slug,
                                    const std::string& wanted);
// The text form of a run detail.
void renderRun(std::ostream& out, const RunDetail& d);
Status showRun(Cli& c, const Context& ctx, const std::string& runId);
Status runLogs(Cli& c, const Context& ctx, const std::string& runId,
               const std::string& jobFilter, const std::string& stepFilter,
               const std::string& follow);

}  // namespace nimb
