// The run requests shared by the runs command and exec.
#include <fmt/format.h>

#include "commands/runs.h"

namespace nimb {

using nlohmann::json;

Expected<api::RunDetail> fetchRunDetail(const Client& api, const Context& ctx,
                                 std::string_view runId) {
  json out;
  // The run id goes through pathSegment before it joins the path. This request sends no query.
  NIMB_TRY(api.get(ctx, "/runs/" + pathSegment(runId), nullptr, &out));
  return api::decodeAs<api::RunDetail>(out);
}

Expected<api::StepLog> fetchStepLog(const Client& api, const Context& ctx,
                             std::string_view stepId, int64_t offset) {
  // streamStep starts at offset 0 and passes each chunk's nextOffset back in here.
  Query q{{"offset", {std::to_string(offset)}}};
  json out;
  NIMB_TRY(api.get(ctx, "/steps/" + pathSegment(stepId) + "/logs", &q, &out));
  return api::decodeAs<api::StepLog>(out);
}

Expected<std::vector<api::Workflow>> fetchWorkflows(const Client& api,
                                             const Context& ctx,
                                             std::string_view slug) {
  json out;
  NIMB_TRY(api.get(ctx, "/projects/" + pathSegment(slug) + "/workflows",
                   nullptr, &out));
  return api::decodeAnswerList<api::Workflow>(out, "workflows", "workflows");
}

}  // namespace nimb
