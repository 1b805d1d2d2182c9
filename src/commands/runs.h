#pragma once
// The run operations that the runs command and exec share.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/runs.h"
#include "client/client.h"
#include "shell/cli.h"
#include "shell/out.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

// The requests behind them.
Expected<api::RunDetail> fetchRunDetail(const Client& api, const Context& ctx,
                                 std::string_view runId);
Expected<api::StepLog> fetchStepLog(const Client& api, const Context& ctx,
                             std::string_view stepId, int64_t offset);
Expected<std::vector<api::Workflow>> fetchWorkflows(const Client& api,
                                             const Context& ctx,
                                             std::string_view slug);

// True for the hyphenated 36-character form, 32 hex digits, the form in
// braces and the "urn:uuid:" form.
bool isUUID(std::string_view s);

// A workflow argument (id, path, file name or name) to a workflow id.
Expected<std::string> resolveWorkflow(Cli& c, const Context& ctx,
                                    const std::string& slug,
                                    const std::string& wanted);
// The text form of a run detail.
void renderRun(std::ostream& out, const api::RunDetail& d);
Status showRun(Cli& c, const Context& ctx, const std::string& runId);
Status runLogs(Cli& c, const Context& ctx, const std::string& runId,
               const std::string& jobFilter, const std::string& stepFilter,
               const std::string& follow);

}  // namespace nimb
