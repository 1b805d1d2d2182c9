#pragma once
// The compile driver and the checks and compilation steps it calls. The
// public entry is Compile (model.h); these are the package's inner parts,
// declared here so that they can be tested on their own.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "workflows/model.h"

namespace nimb::workflows {

// Shared by a top-level compile and every compile nested in it through
// reusable-workflow calls.
struct CallTree {
  int calls = 0;     // reusable calls made so far in the whole tree
  StringMap deps;    // reference as written -> resolved document text
  // Text held by the job plans made so far: each matrix combination copies
  // its job's text, so this is bounded like the text of the document.
  size_t planBytes = 0;
};

// The text a job plan holds (names, variables, scripts, labels).
size_t planTextBytes(const JobPlan& jp);

// Compiles one document at the given nesting depth (0 for the top one).
Result compile(std::string_view content, const Compiler& c, int depth,
               CallTree& tree);

// Job and step ids: a letter or underscore, then letters, digits, - and _.
bool matchesJobID(std::string_view id);

// Fills wf.Unknown with the top-level keys outside the known set.
void detectUnknownTopLevel(std::string_view content, Workflow& wf);

// The first dependency cycle found, its first id repeated at the end, or
// an empty list.
std::vector<std::string> detectCycle(
    const std::map<std::string, std::optional<Job>>& jobs);

// ---- Steps (steps.cpp) ----

void validateStep(diagnostics& d, const std::string& path, const Step& step,
                  std::set<std::string>& seenIDs);

// ---- Expression syntax in workflow text (validate.cpp) ----

void validateExpressionsIn(diagnostics& d, const Workflow& wf);
void checkMap(diagnostics& d, const std::string& prefix, const AnyMap& m);
void checkString(diagnostics& d, const std::string& path,
                 std::string_view text);

struct ExpressionBodies {
  std::vector<std::string> bodies;
  bool unterminated = false;
};
ExpressionBodies expressionBodies(std::string_view text);
// The position of the "}}" closing a body that starts text, or -1.
long findExpressionEnd(std::string_view text);

// ---- Job compilation (compile_job.cpp, compile_helpers.cpp) ----

// One job and one matrix combination (absent for a job without matrix)
// into a job plan without services.
nimb::Expected<JobPlan> compileJob(const Workflow& wf, const std::string& id,
                                 const Job& job,
                                 const std::optional<Combination>& combo,
                                 const Compiler& c);

// Runner labels with matrix expressions resolved against context.
std::vector<std::string> ResolveRunsOn(const std::vector<std::string>& labels,
                                       const expressions::Object& context);
// The labels a label made of one whole expression yields when that
// expression evaluates to a list; absent otherwise.
std::optional<std::vector<std::string>> evalWholeExpr(
    std::string_view label, const expressions::Object& context);

struct DeploymentTarget {
  std::string name;
  std::string url;
};
nimb::Expected<DeploymentTarget> jobEnvironment(
    const Any& environment, const expressions::Object& context);

std::string displayNameOf(const Step& step);
std::optional<StringMap> mergeEnv(const AnyMap& base, const AnyMap& overlay);
std::string stepID(const Step& step, int position);
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
std::vector<std::string> dedupe(const std::vector<std::string>& list);
bool failFast(const Job& job);
std::optional<StringMap> effectivePermissions(const Workflow& wf,
                                              const Job& job);
// minutes x 60 truncated toward zero, or absent when minutes is not a
// positive number.
std::optional<int64_t> minutesToSeconds(double minutes);

}  // namespace nimb::workflows
