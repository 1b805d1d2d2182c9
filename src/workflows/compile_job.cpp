// One job and one matrix combination into one job plan. Only the display
// name, the runner labels and the deployment environment are evaluated, and
// only against the matrix context.
#include <fmt/format.h>

#include "workflows/compile.h"

namespace nimb::workflows {
namespace {

// Seconds a job gets when minutesToSeconds yields no value; zero, negative and NaN minutes all end
// up here, while steps fall back to 0 instead.
constexpr int64_t kDefaultJobTimeout = 3600;

// Gives each combination a distinct key by appending its axis values to the job id, e.g. "build"
// with {os: ubuntu, node: 18} becomes "build (node: 18, os: ubuntu)". An absent or empty
// combination leaves the bare id.
std::string planKey(const std::string& id,
                    const std::optional<Combination>& combo) {
  if (!combo || combo->empty()) return id;
  std::vector<std::string> parts;
  for (const auto& [axis, value] : *combo) {  // ascending byte order
    parts.push_back(fmt::format("{}: {}", axis, asString(value)));
  }
  return fmt::format("{} ({})", id, fmt::join(parts, ", "));
}

// Yields null unless the container is a mapping, so a bare image string or any other shape
// contributes no env and no image field.
const AnyMap* containerMap(const Job& job) {
  return job.Container.isObject() ? &job.Container.asObject() : nullptr;
}

// Workflow and job variables win over the container's own.
std::optional<StringMap> jobEnv(const Workflow& wf, const Job& job) {
  // Holds nullopt when neither the workflow nor the job sets variables.
  std::optional<StringMap> merged = mergeEnv(wf.Env, job.Env);
  const AnyMap* container = containerMap(job);
  // With no container mapping or an empty container env, the merged value passes through unchanged
  // and may still be nullopt.
  if (!container) return merged;
  auto env = container->find("env");
  if (env == container->end() || !env->second.isObject() ||
      env->second.asObject().empty()) {
    return merged;
  }
  // Container values go in first so that the merged workflow and job values overwrite them on
  // equal keys, e.g. container A=0 and job A=2 gives A=2.
  StringMap out;
  for (const auto& [k, v] : env->second.asObject()) out[k] = asString(v);
  if (merged) {
    for (auto& [k, v] : *merged) out[k] = std::move(v);
  }
  return out;
}

// Takes the container string first, then a non-empty string image from the container mapping, and
// otherwise the image the compiler resolves from the labels. No image text is interpolated here.
std::string jobImage(const Job& job, const std::vector<std::string>& labels,
                     const Compiler& c) {
  if (job.Container.isString()) return job.Container.asString();
  if (const AnyMap* m = containerMap(job)) {
    auto image = m->find("image");
    if (image != m->end() && image->second.isString() &&
        !image->second.asString().empty()) {
      return image->second.asString();
    }
  }
  return c.resolveImage(labels);
}

// Job settings replace the workflow's only where non-empty, so an empty job shell or directory
// inherits the workflow's value.
RunDefaults runDefaults(const Workflow& wf, const Job& job) {
  RunDefaults d = wf.Defaults.Run;
  if (job.Defaults) {
    const RunDefaults& j = job.Defaults->Run;
    if (!j.Shell.empty()) d.Shell = j.Shell;
    if (!j.WorkingDirectory.empty()) d.WorkingDirectory = j.WorkingDirectory;
  }
  return d;
}

// position is 1-based and also feeds stepID for steps without an id. Step env is passed through
// mergeEnv alone, so job variables never reach it. A timeout that yields no value becomes 0,
// meaning none.
StepPlan compileStep(const Step& step, int position, const RunDefaults& d) {
  StepPlan sp;
  sp.Number = position;
  sp.ID = stepID(step, position);
  sp.Name = displayNameOf(step);
  sp.Run = step.Run;
  sp.Uses = step.Uses;
  sp.Shell = firstNonEmpty({step.Shell, d.Shell});
  sp.WorkingDirectory = firstNonEmpty({step.WorkingDirectory, d.WorkingDirectory});
  sp.If = step.If;
  sp.Env = mergeEnv(step.Env, {});
  sp.With = step.With;
  sp.ContinueOnError = step.ContinueOnError;
  sp.TimeoutSeconds = minutesToSeconds(step.TimeoutMinutes).value_or(0);
  return sp;
}

}  // namespace

nimb::Expected<JobPlan> compileJob(const Workflow& wf, const std::string& id,
                                 const Job& job,
                                 const std::optional<Combination>& combo,
                                 const Compiler& c) {
  // Expressions see only the matrix. Without a combination it is an empty mapping, so a matrix
  // reference interpolates to empty text.
  expressions::Object context{{"matrix", combo ? Any(*combo) : Any(AnyMap{})}};
  JobPlan jp;
  if (!job.Name.empty()) {
    auto name = expressions::Interpolate(job.Name, context);
    NIMB_TRY(name);
    jp.Name = std::move(*name);
  }
  jp.Key = planKey(id, combo);
  // A name that interpolates to empty falls back to the key, e.g. "${{ matrix.none }}" becomes
  // "build (node: 18, os: ubuntu)".
  if (jp.Name.empty()) jp.Name = jp.Key;
  jp.JobID = id;
  jp.Env = jobEnv(wf, job);
  jp.RunsOn = ResolveRunsOn(job.RunsOn, context);
  // The image depends on the resolved labels, so RunsOn must be filled first.
  jp.Image = jobImage(job, jp.RunsOn, c);

  RunDefaults defaults = runDefaults(wf, job);
  for (size_t i = 0; i < job.Steps.size(); i++) {
    jp.Steps.push_back(compileStep(job.Steps[i], static_cast<int>(i + 1), defaults));
  }

  // This is the second of the only two points where compileJob can fail. The other is name
  // interpolation, because ResolveRunsOn returns no error.
  auto target = jobEnvironment(job.Environment, context);
  NIMB_TRY(target);
  jp.Environment = std::move(target->name);
  jp.EnvironmentURL = std::move(target->url);

  // Without a strategy, the split fields keep their JobPlan defaults.
  if (job.Strategy) {
    jp.SplitN = job.Strategy->Split.N;
    jp.SplitAuto = job.Strategy->Split.Auto;
  }
  // Removes repeats and keeps the first occurrence order, e.g. a, b, a gives a, b.
  jp.Needs = dedupe(job.Needs);
  jp.FailFast = failFast(job);
  jp.Permissions = effectivePermissions(wf, job);
  jp.Matrix = combo;
  jp.If = job.If;
  jp.Outputs = job.Outputs;
  jp.TimeoutSeconds =
      minutesToSeconds(job.TimeoutMinutes).value_or(kDefaultJobTimeout);
  jp.ContinueOnError = job.ContinueOnError;
  return jp;
}

}  // namespace nimb::workflows
