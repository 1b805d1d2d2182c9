#pragma once
// Jobs with a non-empty `uses` call another workflow. The compile driver
// hands them over at two points: the first pass checks the caller in place of
// the ordinary job checks, the second pass resolves the called workflow and
// expands it into the caller's plan behind one boundary job.

#include <map>
#include <string>
#include <string_view>

#include "workflows/compile.h"
#include "workflows/model.h"

namespace nimb::workflows {

// First pass: the checks of a caller job.
void checkReusableCaller(diagnostics& d, const std::string& id, const Job& job);

// Second pass: resolves the call and appends the called workflow's job
// plans (and the boundary job) to plan, or adds findings about the call.
void compileReusableCaller(diagnostics& d, Plan& plan, const std::string& id,
                           const Job& job, const Compiler& c, int depth,
                           CallTree& tree);

// ---- Parts, exposed for tests ----

constexpr int kMaxReusableCalls = 20;
constexpr int kMaxReusableDepth = 4;

struct ReusableCall {
  std::string id;
  std::string name;
  std::vector<std::string> needs;
  std::string ifCond;
  AnyMap with;
};

struct callInput {
  bool Required = false;
  std::string Default;
  bool HasDefault = false;
};

nimb::Status ValidateReusableRef(std::string_view uses);
void compileCall(diagnostics& d, Plan& plan, const ReusableCall& call,
                 std::string_view text, const Compiler& c, int depth,
                 CallTree& tree);
std::map<std::string, callInput> workflowCallInputs(const Workflow& wf);
nimb::Expected<StringMap> resolveCallInputs(
    const std::map<std::string, callInput>& inputs, const AnyMap& with);
void expandCallInto(Plan& plan, const Plan& called, const Workflow& calledWf,
                    const ReusableCall& call, const StringMap& inputs,
                    const Compiler& c);
std::string combineIf(std::string_view callerCond, std::string_view jobCond);
StringMap workflowCallOutputs(const Workflow& wf);

}  // namespace nimb::workflows
