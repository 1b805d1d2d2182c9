/*
 * Runs one job from its plan, on the host or in a container engine. It creates the job folder,
 * registers secrets, evaluates the job env and starts the engine if one is needed. It then runs
 * each step in order, reporting each to the sink and folding step results into the job status.
 * Steps can add env, PATH entries and process groups to the shared job state. At the end it saves
 * pending caches on success, evaluates job outputs, kills leftover process groups, stops the
 * engine and removes the folder.
 */
#include <fmt/format.h>

#include "actions/actions.h"
#include "runner/job_dir.h"
#include "runner/job_run.h"
#include "support/process_group.h"
#include "support/text.h"

namespace nimb::runner {
namespace {

using expressions::Object;

// A job without timeout-minutes may run this long.
constexpr int64_t kDefaultJobSeconds = 360 * 60;

// Strings pass through as they are, null becomes empty, and other JSON is dumped, so `3` or `true`
// become "3" or "true".
std::string valueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Picks the sooner of two optional deadlines. If the step allows 30 seconds and the job deadline
// is ten minutes away, the step gets 30 seconds. If the step has no limit, it gets the job
// deadline.
std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A non-object env gives an empty map rather than an error. The first entry that fails to
// interpolate fails the whole env, and its key is named in the message.
Expected<Env> interpolateEnv(const nlohmann::json& env, const Object& ctx) {
  Env out;
  if (!env.is_object()) return out;
  for (const auto& [k, v] : env.items()) {
    Expected<std::string> s = expressions::Interpolate(valueText(v), ctx);
    if (!s.ok()) return wrap("env " + k, s.error());
    out[k] = std::move(*s);
  }
  return out;
}

// The action's name without its ref, in lower case.
std::string actionName(const std::string& uses) {
  return toLower(uses.substr(0, uses.find('@')));
}

StepOutcome runUses(JobRun& job, const StepCall& step, StepLog& log, const std::string& uses) {
  // For a remote action, skip mode yields outcome "skipped" with no error, so the job status is
  // not changed. Every other non-native kind fails the step.
  switch (actions::Classify(uses)) {
    case actions::KindNative: return runNativeAction(job, step, log, actionName(uses));
    case actions::KindRemote:
      if (job.opts.remote == RemoteActions::Skip) {
        log.line(fmt::format("Warning: remote action {} skipped: this runner does not fetch "
                             "actions (--remote-actions skip)", uses));
        StepOutcome o;
        o.outcome = "skipped";
        return o;
      }
      return failed(fmt::format("remote action {} cannot be fetched by this runner", uses));
    case actions::KindLocal: {
      // The local check only picks the message: a local action fails in both cases.
      std::string dir = workspacePath(job, uses);
      std::error_code ec;
      bool found = std::filesystem::exists(dir + "/action.yml", ec) ||
                   std::filesystem::exists(dir + "/action.yaml", ec);
      if (!found) return failed(fmt::format("local action {} not found (no action.yml there)", uses));
      return failed(fmt::format("local action {} cannot run here: this runner runs shell steps "
                                "and native actions only", uses));
    }
    case actions::KindDocker:
      return failed(fmt::format("container action {} is not supported by this runner", uses));
    default: return failed(fmt::format("invalid uses \"{}\"", uses));
  }
}

std::string stepName(const nlohmann::json& s) {
  std::string name = s.value("name", "");
  if (!name.empty()) return name;
  if (s.contains("uses")) return "Run " + s.value("uses", "");
  // Without a name or uses, the title is "Run " plus the first line of the script.
  return "Run " + s.value("run", "").substr(0, s.value("run", "").find('\n'));
}

struct StepRecord {
  StepResult result;
  bool cancelled = false;
};

// Evaluates and runs one step; the record is what the sink hears.
StepRecord runStep(JobRun& job, const nlohmann::json& plan, int number) {
  StepRecord rec;
  StepResult& r = rec.result;
  r.number = number;
  std::string id = plan.value("id", "");
  // A step is logged even when skipped? No: when `if` is false, only the record is sent; the sink
  // hears no start and no log lines.
  StepLog log(job.sink, number, job.masker, job.opts.logCapBytes);

  // This context uses only the job env; the step's own env is added below, once it is evaluated,
  // so `if` and step `env` cannot see the step env.
  Object ctx = buildContext(job.order, job.state, job.state.env, job.paths, job.opts.runnerName);
  StepOutcome out;
  Expected<bool> cond = evaluateCondition(plan.value("if", ""), ctx);
  if (cond.ok() && !*cond) {
    r.outcome = r.conclusion = "skipped";
    // Recording under `id` lets later steps read this step's outcome. Steps without an id all
    // share the empty key and overwrite each other.
    job.state.steps[id] = {r.outcome, r.conclusion, {}};
    (void)job.sink.stepFinished(r);
    return rec;
  }
  (void)job.sink.stepStarted(number);
  log.line(stepName(plan));
  // An `if` that fails to evaluate is reported after the step has started, so the failure has a
  // log and a start event.
  if (!cond.ok()) {
    out = failed("if: " + cond.error().text);
  } else {
    StepCall call;
    call.number = number;
    call.id = id;
    call.plan = &plan;
    Expected<Env> stepEnv = interpolateEnv(plan.value("env", nlohmann::json::object()), ctx);
    if (!stepEnv.ok()) {
      out = failed(stepEnv.error().text);
    } else {
      call.env = job.state.env;
      // Step env entries override job env entries of the same name; the result is the env context
      // for `with` and the step.
      for (auto& [k, v] : *stepEnv) call.env[k] = v;
      call.ctx = buildContext(job.order, job.state, call.env, job.paths, job.opts.runnerName);
      int64_t secs = plan.value("timeout_seconds", int64_t{0});
      if (secs > 0) call.deadline = Clock::now() + std::chrono::seconds(secs);
      // Passing the job deadline on means a step without its own limit is still stopped when the
      // job runs out of time.
      call.deadline = earlier(call.deadline, job.deadline);
      bool bad = false;
      if (auto with = plan.find("with"); with != plan.end() && with->is_object()) {
        for (const auto& [k, v] : with->items()) {
          Expected<std::string> s = expressions::Interpolate(valueText(v), call.ctx);
          if (!s.ok()) {
            out = failed("with " + k + ": " + s.error().text);
            bad = true;
            break;
          }
          call.with[k] = std::move(*s);
        }
      }
      if (!bad) {
        std::string uses = plan.value("uses", "");
        out = uses.empty() ? runShellStep(job, call, log) : runUses(job, call, log, uses);
      }
    }
  }
  // A step timeout marks the whole job as timed out only if the job deadline has passed too. That
  // way a short per-step limit fails just that step.
  if (out.timedOut && job.deadline && Clock::now() >= *job.deadline) job.timedOut = true;
  if (!out.error.empty()) log.line("Error: " + out.error);
  log.finish();

  r.outcome = out.outcome;
  bool continueOnError = plan.value("continue_on_error", false);
  // With continue_on_error, a failed step keeps outcome "failure" but concludes "success".
  // `runJob` checks the conclusion, so the job goes on as successful.
  r.conclusion = (out.outcome == "failure" && continueOnError) ? "success" : out.outcome;
  r.exitCode = out.exitCode;
  r.outputs = out.outputs;
  // The error text can hold secret values from the step, so it is masked before it reaches the
  // sink.
  r.error = job.masker.mask(out.error);
  r.lastLines = log.lastLines();
  r.transient = out.transient;
  job.state.steps[id] = {r.outcome, r.conclusion, r.outputs};
  rec.cancelled = out.stoppedByCancel;
  (void)job.sink.stepFinished(r);
  return rec;
}

// Evaluates the plan's job outputs against the final job state. An output that fails to evaluate
// is logged as a warning and left out, and it does not fail the job.
std::map<std::string, std::string> jobOutputs(JobRun& job, StepLog& log) {
  std::map<std::string, std::string> out;
  auto outputs = job.order.plan.find("outputs");
  if (outputs == job.order.plan.end() || !outputs->is_object()) return out;
  Object ctx = buildContext(job.order, job.state, job.state.env, job.paths, job.opts.runnerName);
  for (const auto& [k, v] : outputs->items()) {
    Expected<std::string> s = expressions::Interpolate(valueText(v), ctx);
    if (!s.ok()) {
      log.line(fmt::format("Warning: job output {}: {}", k, s.error().text));
      continue;
    }
    out[k] = std::move(*s);
  }
  return out;
}

bool needsEngine(const JobOrder& order) {
  auto services = order.plan.find("services");
  // Either a non-empty services array or a job container, given as an object or a non-empty image
  // string, needs an engine.
  bool hasServices = services != order.plan.end() && services->is_array() && !services->empty();
  bool hasContainer = order.container.is_object() ||
                      (order.container.is_string() && !order.container.get<std::string>().empty());
  return hasServices || hasContainer;
}

// Fails the job before its steps when it cannot run here.
Status prepare(JobRun& job, StepLog& setup) {
  // Secrets are registered before anything is logged, so even set-up errors below are masked.
  for (const auto& [k, v] : job.order.secrets) job.masker.add(v);
  // The env context is empty here, because the job env is what is being built.
  Object ctx = buildContext(job.order, job.state, {}, job.paths, job.opts.runnerName);
  Expected<Env> env = interpolateEnv(job.order.plan.value("env", nlohmann::json::object()), ctx);
  NIMB_TRY(env);
  job.state.env = std::move(*env);
  std::string image = job.order.plan.value("image", "");
  if (job.opts.isolation == Isolation::Host) {
    if (needsEngine(job.order))
      return errorf("this job uses service or job containers, which need a container engine: "
                    "start the runner with --isolation docker or --isolation podman");
    if (!image.empty())
      setup.line(fmt::format("Host isolation: steps run on this host; the image {} is not used",
                             image));
    return Status::OK();
  }
  // On success, this fills `job.engine`; `runJob` later tears it down only when that is set.
  return startEngineJob(job, setup);
}

void endJob(JobRun& job) {
  // Kills the process groups of finished steps, so anything they left in the background stops with
  // the job.
  for (pid_t g : job.groups) killGroup(g);
}

}  // namespace

StepOutcome failed(std::string error) {
  StepOutcome o;
  o.outcome = "failure";
  o.error = std::move(error);
  return o;
}

Expected<JobResult> runJob(const JobOrder& order, JobSink& sink, const ExecutorOptions& opts,
                         const Context& cancel) {
  becomeSubreaper();
  Expected<Paths> paths = makeJobDir(opts.workRoot, order.jobKey.empty() ? order.jobId : order.jobKey);
  NIMB_TRY(paths);
  // Positional aggregate set-up: the braces follow `JobRun`'s field order, so adding or reordering
  // a field there needs a matching change here.
  JobRun job{order, sink, opts, cancel, *paths, {}, {}, {}, {}, {}, false, {}, {}};
  int64_t jobSecs = order.plan.value("timeout_seconds", int64_t{0});
  // A job always has a deadline: for example, timeout 0 or absent means 21600 seconds from now.
  job.deadline = Clock::now() + std::chrono::seconds(jobSecs > 0 ? jobSecs : kDefaultJobSeconds);

  JobResult result;
  StepLog setup(sink, 0, job.masker, opts.logCapBytes);
  if (Status st = prepare(job, setup); !st.ok()) {
    result.conclusion = "failure";
    result.error = job.masker.mask(st.error().text);
    setup.line("Error: " + result.error);
  } else {
    const nlohmann::json steps = order.plan.value("steps", nlohmann::json::array());
    int position = 0;
    for (const nlohmann::json& s : steps) {
      position++;
      // Once cancel is requested or the job has timed out, a still-successful status becomes
      // "cancelled" before the next step. The step is still passed to `runStep`, whose `if`
      // decides whether it runs.
      if (job.state.status == "success" && (cancel.done() || job.timedOut))
        job.state.status = "cancelled";
      int number = s.value("number", position);
      StepRecord rec = runStep(job, s, number);
      // Only the first failure or cancel changes the status from "success"; a cancelled step
      // always sets "cancelled".
      if (rec.cancelled) job.state.status = "cancelled";
      else if (rec.result.conclusion == "failure" && job.state.status == "success")
        job.state.status = "failure";
      result.steps.push_back(std::move(rec.result));
    }
    if (job.timedOut) {
      job.state.status = "failure";
      // `{:g}` drops a useless ".0": 5400 seconds prints "90 minutes", 90 seconds prints "1.5
      // minutes".
      result.error = fmt::format("the job ran past its time limit of {:g} minutes",
                                 (jobSecs > 0 ? jobSecs : kDefaultJobSeconds) / 60.0);
      setup.line("Error: " + result.error);
    }
    // Caches that missed are saved only when the whole job succeeded.
    if (job.state.status == "success") savePendingCaches(job, setup);
    result.outputs = jobOutputs(job, setup);
    result.conclusion = job.state.status;
  }
  // Step process groups are killed before the engine is stopped. The set-up log is finished only
  // after that, so tear-down lines still reach it.
  endJob(job);
  if (job.engine) stopEngineJob(job, setup);
  setup.finish();
  if (!opts.keepWorkspace) removeJobDir(job.paths);
  return result;
}

}  // namespace nimb::runner
