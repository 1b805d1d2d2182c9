// A `run` step: the script written to a file and run in its shell, in its
// own process group, its output streamed to the log as it comes.
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runner/env_files.h"
#include "runner/job_run.h"
#include "runner/shell.h"
#include "support/process_group.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as an empty string, so a step that never wrote a file adds
// nothing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is truncated and written, and write failures are checked after `close` so buffered
// errors are caught. The mode is applied last: 0700 makes a script runnable, and 0600 is used for
// the step's own files.
Status writeText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return errorf("cannot write \"{}\"", path);
  ::chmod(path.c_str(), mode);
  return Status::OK();
}

// Words in a failure's last lines that point at the network or the clock
// rather than at the code: worth a re-run.
bool looksTransient(const std::vector<std::string>& lastLines) {
  // Case-insensitive and matched anywhere in a line; one matching line among the last lines is
  // enough.
  static const RE2 re(
      "(?i)(connection reset|connection refused|connection timed out|timed out|"
      "time-out|timeout|ETIMEDOUT|ECONNRESET|temporary failure in name resolution|"
      "network is unreachable|could not resolve host|TLS handshake|503 Service Unavailable|"
      "502 Bad Gateway)");
  for (const std::string& l : lastLines)
    if (RE2::PartialMatch(l, re)) return true;
  return false;
}

struct StepFiles {
  std::map<std::string, std::string> vars;  // GITHUB_OUTPUT and friends
  std::string output, env, path, summary;
};

Expected<StepFiles> makeStepFiles(const JobRun& job, int number) {
  StepFiles f;
  // The names carry the step number, for example "…/step3_output", so each step gets its own set
  // of files. Writing them empty first clears any earlier contents.
  std::string base = fmt::format("{}/step{}_", job.paths.files, number);
  f.output = base + "output";
  f.env = base + "env";
  f.path = base + "path";
  f.summary = base + "summary.md";
  for (const std::string* p : {&f.output, &f.env, &f.path, &f.summary})
    NIMB_TRY(writeText(*p, "", 0600));
  f.vars = {{"GITHUB_OUTPUT", f.output},
            {"GITHUB_ENV", f.env},
            {"GITHUB_PATH", f.path},
            {"GITHUB_STEP_SUMMARY", f.summary}};
  return f;
}

// Reads what the step left in its files into the job and the outcome.
Status collectStepFiles(JobRun& job, const StepFiles& f, StepOutcome& out) {
  // Outputs are merged over those from log commands, so a GITHUB_OUTPUT value wins on a clash.
  Expected<std::map<std::string, std::string>> outputs = parseEnvFile(readFile(f.output));
  if (!outputs.ok()) return wrap("GITHUB_OUTPUT", outputs.error());
  for (auto& [k, v] : *outputs) out.outputs[k] = v;
  Expected<std::map<std::string, std::string>> env = parseEnvFile(readFile(f.env));
  if (!env.ok()) return wrap("GITHUB_ENV", env.error());
  // GITHUB_ENV values go into the job env, so they take effect from the next step on, not in this
  // one.
  for (auto& [k, v] : *env) job.state.env[k] = v;
  for (const std::string& p : parsePathFile(readFile(f.path)))
    job.pathPrefix.insert(job.pathPrefix.begin(), p);
  return Status::OK();
}

std::string resolveWorkingDir(const JobRun& job, const std::string& wd) {
  if (wd.empty()) return job.paths.workspace;
  return workspacePath(job, wd);
}

}  // namespace

// Evaluates the script, shell and working directory, writes the script and the step's env files,
// builds the command and runs it in its own process group. It then reads the files back into the
// job and outcome. Any evaluation or set-up error fails the step before a process starts.
StepOutcome runShellStep(JobRun& job, const StepCall& step, StepLog& log) {
  const nlohmann::json& plan = *step.plan;
  Expected<std::string> script = expressions::Interpolate(plan.value("run", ""), step.ctx);
  if (!script.ok()) return failed("run: " + script.error().text);
  Expected<std::string> shellText = expressions::Interpolate(plan.value("shell", ""), step.ctx);
  if (!shellText.ok()) return failed("shell: " + shellText.error().text);
  Expected<std::string> wdText =
      expressions::Interpolate(plan.value("working_directory", ""), step.ctx);
  if (!wdText.ok()) return failed("working-directory: " + wdText.error().text);
  Expected<ShellCommand> shell = shellCommand(*shellText);
  if (!shell.ok()) return failed(shell.error().text);

  std::string scriptPath = fmt::format("{}/step{}{}", job.paths.temp, step.number,
                                       shell->extension);
  // A trailing newline is added so the last script line ends properly for shells that read line by
  // line.
  if (Status st = writeText(scriptPath, *script + "\n", 0700); !st.ok())
    return failed(st.error().text);
  Expected<StepFiles> files = makeStepFiles(job, step.number);
  if (!files.ok()) return failed(files.error().text);

  std::string cwd = resolveWorkingDir(job, *wdText);
  std::vector<std::string> env = stepEnvironment(job, step.env, files->vars);
  std::vector<std::string> argv = withScript(shell->argv, scriptPath);
  if (job.engine) {
    // In an engine, the command is wrapped for the engine, which carries the directory and env
    // itself. The local cwd is cleared, and the host-side directory check below is skipped.
    argv = engineExec(job, cwd, env, argv);
    cwd.clear();
  } else {
    std::error_code ec;
    if (!fs::is_directory(cwd, ec))
      return failed(fmt::format("working directory \"{}\" does not exist", *wdText));
    // Debian has python3 and often no python.
    if (argv[0] == "python" && findOnPath("python", step.env.count("PATH") ? step.env.at("PATH") : getenv("PATH") ? getenv("PATH") : "") == "python")
      argv[0] = "python3";
  }

  GroupWatch watch;
  watch.cancel = &job.cancel;
  watch.deadline = step.deadline;
  watch.grace = std::chrono::milliseconds(job.opts.killGraceMs);
  watch.onOutput = [&](std::string_view chunk) {
    // An empty chunk means no output arrived; it is passed to the log as idle rather than written.
    if (chunk.empty()) log.idle();
    else log.write(chunk);
  };
  Expected<GroupResult> r = runInGroup(GroupCommand{argv, env, cwd}, watch);
  // The log is finished before checking the result, so output that was already streamed is flushed
  // even when the run itself failed.
  log.finish();
  if (!r.ok()) return failed(r.error().text);
  // The group is kept so `endJob` can kill anything it left behind.
  job.groups.push_back(r->pgid);

  StepOutcome out;
  out.exitCode = r->exitStatus;
  for (const auto& [k, v] : log.commandOutputs()) out.outputs[k] = v;
  // The step's files are read before the outcome is chosen, so env, PATH and outputs from a failed
  // or cancelled step still apply. A bad file overrides every other outcome.
  if (Status st = collectStepFiles(job, *files, out); !st.ok()) {
    out.outcome = "failure";
    out.error = st.error().text;
    return out;
  }
  if (r->stopped == GroupStop::Cancelled) {
    out.outcome = "cancelled";
    out.stoppedByCancel = true;
    out.error = "the step was cancelled";
  } else if (r->stopped == GroupStop::TimedOut) {
    out.outcome = "failure";
    out.timedOut = true;
    out.error = "the step ran past its time limit and was stopped";
  } else if (r->exitStatus != 0) {
    out.outcome = "failure";
    out.error = r->signaled
                    ? fmt::format("the process was killed by signal {}", r->exitStatus - 128)
                    : fmt::format("the process exited with code {}", r->exitStatus);
    // Deaths by signal and failures whose last lines mention network or timeout trouble are
    // flagged as transient, so they are worth a re-run.
    out.transient = r->signaled || looksTransient(log.lastLines());
  }
  return out;
}

}  // namespace nimb::runner
