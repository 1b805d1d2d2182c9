/*
 * Checks and expands jobs whose `uses` names another workflow. checkReusableCaller validates the
 * reference and rejects keys a caller may not set. compileReusableCaller resolves the text through
 * Compiler::Resolve and hands it to compileCall. compileCall counts calls in the shared CallTree,
 * limits depth, compiles the called workflow recursively and resolves its inputs. expandCallInto
 * then copies the called job plans under the caller's id, and appends one boundary job that needs
 * all of them and carries the call's outputs.
 */
#include "workflows/reusable.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "support/quote.h"
#include "support/text.h"

namespace nimb::workflows {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A mapping's entry as a mapping; anything else counts as empty.
const AnyMap& mapAt(const AnyMap& m, const std::string& key) {
  // One static empty map lets a missing or non-mapping entry return a reference without
  // allocating, so calls to mapAt can be chained.
  static const AnyMap kEmpty;
  auto it = m.find(key);
  return it != m.end() && it->second.isObject() ? it->second.asObject() : kEmpty;
}

const AnyMap& workflowCallSection(const Workflow& wf, const std::string& key) {
  static const AnyMap kEmpty;
  // With no raw `on` value there are no workflow_call inputs or outputs to read.
  if (!wf.On.Raw) return kEmpty;
  return mapAt(mapAt(*wf.On.Raw, "workflow_call"), key);
}

void checkForbiddenKeys(diagnostics& d, const std::string& base, const Job& job) {
  // Each key is paired with whether the job sets it. The table's order is the order findings are
  // reported in. A TimeoutMinutes of 0 counts as unset.
  const std::pair<const char*, bool> keys[] = {
      {"steps", !job.Steps.empty()},
      {"runs-on", !job.RunsOn.empty()},
      {"env", !job.Env.empty()},
      {"container", !job.Container.isNull()},
      {"services", !job.Services.empty()},
      {"defaults", job.Defaults.has_value()},
      {"timeout-minutes", job.TimeoutMinutes != 0},
      {"outputs", !job.Outputs.empty()},
      {"permissions", !job.Permissions.empty()},
      {"environment", !job.Environment.isNull()},
  };
  for (const auto& [key, set] : keys) {
    if (!set) continue;
    d.errorf("reusable-caller", base + "." + key,
             fmt::format("a reusable-workflow caller may not define {}", quote(key)));
  }
}

bool declaresWorkflowCall(const Workflow& wf) {
  // Only the parsed event names are checked, not the raw `on` value.
  for (const std::string& e : wf.On.Events) {
    if (e == "workflow_call") return true;
  }
  return false;
}

const Diagnostic* firstError(const std::vector<Diagnostic>& ds) {
  for (const Diagnostic& diag : ds) {
    if (diag.Level == "error") return &diag;
  }
  return nullptr;
}

// Trims the condition and removes one surrounding "${{ ... }}" pair. The size check of at least 5
// keeps "${{" and "}}" from overlapping. For example, "  ${{ a }} " becomes "a".
std::string unwrapCondition(std::string_view cond) {
  std::string_view t = trimSpace(cond);
  if (t.size() >= 5 && t.substr(0, 3) == "${{" && t.substr(t.size() - 2) == "}}") {
    t = trimSpace(t.substr(3, t.size() - 5));
  }
  return std::string(t);
}

}  // namespace

nimb::Status ValidateReusableRef(std::string_view raw) {
  std::string uses(trimSpace(raw));
  // Local references are checked in this order: '@', extension, "..", prefix. So
  // "./.github/workflows/../ci.yml" is reported as escaping the root, and "./ci.yml" passes the
  // first three checks before failing the prefix check.
  if (uses.rfind("./", 0) == 0) {
    if (uses.find('@') != std::string::npos) {
      return errorf("local reusable workflow {} cannot pin a ref; it always uses the run's ref",
                    quote(uses));
    }
    if (!endsWith(uses, ".yml") && !endsWith(uses, ".yaml")) {
      return errorf("reusable workflow {} must reference a .yml/.yaml file", quote(uses));
    }
    if (uses.find("..") != std::string::npos) {
      return errorf("reusable workflow {} escapes the repository root", quote(uses));
    }
    if (uses.rfind("./.github/workflows/", 0) != 0) {
      return errorf("reusable workflow {} must live under .github/workflows/", quote(uses));
    }
    return nimb::Status();
  }
  // Remote form: owner/repo, then a path ending in .yml or .yaml, then @ref. The path is not
  // required to lie under .github/workflows, so "octo/tools/ci/build.yaml@release/1.2" matches.
  static const RE2 remote(R"(^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+/[\w./-]+\.ya?ml@[\w./-]+$)");
  if (!RE2::FullMatch(uses, remote)) {
    return errorf(
        "reusable workflow {} must be ./.github/workflows/x.yml or "
        "owner/repo/.github/workflows/x.yml@ref",
        quote(uses));
  }
  return nimb::Status();
}

void checkReusableCaller(diagnostics& d, const std::string& id, const Job& job) {
  std::string base = "jobs." + id;
  nimb::Status ref = ValidateReusableRef(job.Uses);
  // A bad ref is reported, but the remaining checks still run, so one caller can collect several
  // findings.
  if (!ref.ok()) d.errorf("reusable-workflow", base + ".uses", ref.error().text);
  checkForbiddenKeys(d, base, job);
  if (job.Strategy) {
    d.errorf("reusable-caller", base + ".strategy",
             "strategy on reusable-workflow callers is not implemented by NIMB yet");
  }
  // Only the exact string "inherit" is accepted. Any other non-null value, an empty map included,
  // is reported.
  bool inherit = job.Secrets.isString() && job.Secrets.asString() == "inherit";
  if (!job.Secrets.isNull() && !inherit) {
    d.errorf("reusable-caller", base + ".secrets",
             "explicit secrets maps on reusable-workflow callers are not implemented "
             "by NIMB yet; use 'secrets: inherit'");
  }
}

void compileReusableCaller(diagnostics& d, Plan& plan, const std::string& id,
                           const Job& job, const Compiler& c, int depth,
                           CallTree& tree) {
  // An invalid ref was already reported by checkReusableCaller, so it is skipped here without a
  // second finding.
  if (!ValidateReusableRef(job.Uses).ok()) return;
  std::string path = "jobs." + id + ".uses";
  if (!c.Resolve) {
    d.errorf("reusable-resolve", path,
             "reusable workflow resolution is not configured for this compile");
    return;
  }
  nimb::Expected<std::string> text = c.Resolve(job.Uses);
  if (!text.ok()) {
    d.errorf("reusable-resolve", path, text.error().text);
    return;
  }
  // Records the resolved text under its ref, so the compile result can list every workflow the run
  // depends on.
  tree.deps[job.Uses] = *text;
  ReusableCall call{id, job.Name, job.Needs, job.If, job.With};
  compileCall(d, plan, call, *text, c, depth, tree);
}

void compileCall(diagnostics& d, Plan& plan, const ReusableCall& call,
                 std::string_view text, const Compiler& c, int depth,
                 CallTree& tree) {
  std::string path = "jobs." + call.id + ".uses";
  // The counter is shared by the whole call tree and is incremented before the depth check. A call
  // refused for depth still counts. The 21st call, nested or not, is refused.
  if (++tree.calls > kMaxReusableCalls) {
    d.errorf("reusable-call-cap", path,
             fmt::format("more than {} reusable workflow calls in one run", kMaxReusableCalls));
    return;
  }
  // The top-level workflow compiles at depth 0. A call made from depth 4 would compile at depth 5,
  // which is over the limit.
  if (depth + 1 > kMaxReusableDepth) {
    d.errorf("reusable-depth", path,
             fmt::format("reusable workflow chains deeper than {} are not supported",
                         kMaxReusableDepth));
    return;
  }
  // Compiles the called text with the same Compiler and CallTree, so nested calls share the count
  // and dependency record.
  Result called = compile(text, c, depth + 1, tree);
  if (!called.Workflow) {
    d.errorf("reusable-compile", path, "called workflow did not parse");
    return;
  }
  if (!declaresWorkflowCall(*called.Workflow)) {
    d.errorf("reusable-trigger", path, "called workflow must declare 'on: workflow_call'");
    return;
  }
  // Warnings and notes of the called workflow stay behind.
  if (const Diagnostic* err = firstError(called.Diagnostics)) {
    d.errorf("reusable-compile", path, "called workflow is invalid: " + err->Message);
    return;
  }
  nimb::Expected<StringMap> inputs =
      resolveCallInputs(workflowCallInputs(*called.Workflow), call.with);
  if (!inputs.ok()) {
    d.errorf("reusable-inputs", "jobs." + call.id + ".with", inputs.error().text);
    return;
  }
  expandCallInto(plan, *called.Plan, *called.Workflow, call, *inputs, c);
}

// A declaration that is not a mapping gives an input that is not required and has no default. A
// default of any type is turned into text with asString.
std::map<std::string, callInput> workflowCallInputs(const Workflow& wf) {
  std::map<std::string, callInput> out;
  for (const auto& [name, decl] : workflowCallSection(wf, "inputs")) {
    callInput in;
    if (decl.isObject()) {
      const AnyMap& m = decl.asObject();
      auto req = m.find("required");
      if (req != m.end() && req->second.isBool()) in.Required = req->second.asBool();
      auto def = m.find("default");
      if (def != m.end()) {
        in.HasDefault = true;
        in.Default = asString(def->second);
      }
    }
    out[name] = in;
  }
  return out;
}

// Input names are matched case-insensitively, and a later matching `with` key overrides an earlier
// one. Keys of `with` that are not declared under exactly that spelling are copied as well. For
// example, with {Version: 3} and declared "version", both "version" and "Version" end up set to
// "3".
nimb::Expected<StringMap> resolveCallInputs(
    const std::map<std::string, callInput>& inputs, const AnyMap& with) {
  StringMap out;
  for (const auto& [name, in] : inputs) {
    bool supplied = in.HasDefault;
    std::string value = in.Default;
    std::string lname = toLower(name);
    for (const auto& [key, v] : with) {
      if (toLower(key) != lname) continue;
      supplied = true;
      value = asString(v);
    }
    // A required input with a default never fails, because the default counts as supplied.
    if (!supplied && in.Required) {
      return errorf("required input {} was not supplied", quote(name));
    }
    out[name] = value;
  }
  for (const auto& [key, v] : with) {
    if (!inputs.count(key)) out[key] = asString(v);
  }
  return out;
}

// Both conditions are unwrapped first. For example, ("a", "b") gives "(a) && (b)", and an empty
// side gives the other side alone.
std::string combineIf(std::string_view callerCond, std::string_view jobCond) {
  std::string caller = unwrapCondition(callerCond);
  std::string job = unwrapCondition(jobCond);
  if (caller.empty()) return job;
  if (job.empty()) return caller;
  return "(" + caller + ") && (" + job + ")";
}

// Outputs without a string `value` are dropped.
StringMap workflowCallOutputs(const Workflow& wf) {
  StringMap out;
  for (const auto& [name, decl] : workflowCallSection(wf, "outputs")) {
    if (!decl.isObject()) continue;
    auto v = decl.asObject().find("value");
    if (v == decl.asObject().end() || !v->second.isString()) continue;
    out[name] = v->second.asString();
  }
  return out;
}

void expandCallInto(Plan& plan, const Plan& called, const Workflow& calledWf,
                    const ReusableCall& call, const StringMap& inputs,
                    const Compiler& c) {
  static const RE2 jobsRef(R"(jobs\.([A-Za-z_][A-Za-z0-9_-]*)\.outputs)");
  const std::string prefix = call.id + "_";
  // The boundary job collects the JobID of every expanded job as a need. Jobs that need the
  // caller's id therefore wait for the whole called workflow.
  JobPlan boundary;
  for (const JobPlan& jp : called.Jobs) {
    JobPlan copy = jp;
    copy.JobID = prefix + jp.JobID;
    copy.Key = call.id + "/" + jp.Key;
    copy.Name = call.id + "/" + jp.Name;
    // Needs inside the called workflow are given the prefix. Jobs with no needs inherit the
    // caller's needs, so with caller id "call", "build" needs the caller's needs and "test" needs
    // "call_build".
    copy.Needs.clear();
    for (const std::string& n : jp.Needs) copy.Needs.push_back(prefix + n);
    if (jp.Needs.empty()) copy.Needs = call.needs;
    // Expanded jobs get the combined, unwrapped condition, while the boundary keeps the caller's
    // condition as written.
    copy.If = combineIf(call.ifCond, jp.If);
    copy.Inputs = inputs;
    boundary.Needs.push_back(copy.JobID);
    plan.Jobs.push_back(std::move(copy));
  }
  for (auto& [name, value] : workflowCallOutputs(calledWf)) {
    std::string rewritten = value;
    // Points output expressions at the expanded jobs through `needs`. For example, "${{
    // jobs.build.outputs.tag }}" becomes "${{ needs.call_build.outputs.tag }}".
    RE2::GlobalReplace(&rewritten, jobsRef, "needs." + prefix + "\\1.outputs");
    boundary.Outputs[name] = rewritten;
  }
  boundary.Key = call.id;
  boundary.JobID = call.id;
  boundary.Name = call.name.empty() ? call.id : call.name;
  // The boundary's runner, image, fail-fast and 600-second timeout are fixed here rather than
  // taken from the caller.
  boundary.RunsOn = {"self-hosted"};
  boundary.Image = c.DefaultImage;
  boundary.If = call.ifCond;
  boundary.FailFast = true;
  boundary.TimeoutSeconds = 600;
  StepPlan step;
  step.Number = 1;
  step.ID = "__boundary";
  step.Name = "reusable workflow boundary";
  // A single "true" step does nothing and succeeds, so the boundary job completes once its needs
  // have finished.
  step.Run = "true";
  boundary.Steps.push_back(step);
  plan.Jobs.push_back(std::move(boundary));
}

}  // namespace nimb::workflows
