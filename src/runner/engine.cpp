// Docker or podman isolation: the job's services and its own container on
// a private network; the steps run in the job container through `exec`,
// with the job folder mounted at the same path so every path in the
// environment means the same inside and out.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <random>

#include "runner/job_run.h"
#include "support/process.h"
#include "support/text.h"

namespace nimb::runner {
namespace {

// Picks the engine binary. A non-empty engine option wins; otherwise Podman isolation gives
// "podman", and both Docker and Host give "docker".
std::string engineProgram(const ExecutorOptions& o) {
  if (!o.engine.empty()) return o.engine;
  return o.isolation == Isolation::Podman ? "podman" : "docker";
}

// Appends the flag once per element, so ports ["5432:5432"] become "-p 5432:5432". Numbers are
// written with dump(), so 8080 becomes "8080". Other element kinds, and a list that is not an
// array, add nothing.
void addStrings(std::vector<std::string>& argv, const char* flag, const nlohmann::json& list) {
  if (!list.is_array()) return;
  for (const auto& v : list)
    if (v.is_string() || v.is_number()) {
      argv.push_back(flag);
      argv.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
}

// Each entry becomes "-e KEY=VALUE". A string keeps no quotes, and any other value is dumped as
// JSON, so true gives "FLAG=true". Entries follow nlohmann's key order.
void addEnv(std::vector<std::string>& argv, const nlohmann::json& env) {
  if (!env.is_object()) return;
  for (const auto& [k, v] : env.items()) {
    argv.push_back("-e");
    argv.push_back(k + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
  }
}

// Options are one string in the workflow ("--cpus 1 --health-cmd ...") or,
// in the plan, a list of them.
void addOptions(std::vector<std::string>& argv, const nlohmann::json& opts) {
  // Splits each string into separate arguments, so "--cpus 2" reaches the engine as two argv
  // entries rather than one. Other JSON kinds add nothing.
  if (opts.is_string()) {
    for (std::string& w : splitWords(opts.get<std::string>())) argv.push_back(std::move(w));
  } else if (opts.is_array()) {
    for (const auto& o : opts)
      if (o.is_string())
        for (std::string& w : splitWords(o.get<std::string>())) argv.push_back(std::move(w));
  }
}

// Puts the program in front of args and echoes the command into the step log before running it, so
// job.engine must already be set. A non-zero exit becomes an error naming the subcommand (args[1],
// such as "network") and the first line of the trimmed stderr, or exitError's text when stderr is
// empty.
Status engine(JobRun& job, StepLog& log, std::vector<std::string> args) {
  args.insert(args.begin(), job.engine->program);
  log.line("$ " + fmt::format("{}", fmt::join(args, " ")));
  Expected<ProcessResult> r = runProcess(args, ProcessOptions{true, std::nullopt});
  NIMB_TRY(r);
  if (r->exitStatus != 0) {
    std::string err(trimSpace(r->err));
    return errorf("{} {} failed: {}", job.engine->program, args[1],
                  err.empty() ? exitError(*r).text : err.substr(0, err.find('\n')));
  }
  return Status::OK();
}

// Service containers are named after the job's network: network "nimb-0a1b2c3d" and service "db"
// give "nimb-0a1b2c3d-db", so names from concurrent jobs do not clash.
std::string serviceArgsName(const EngineJob& e, const std::string& svc) {
  return e.network + "-" + svc;
}

}  // namespace

// Calls the engine in order: network, then each service, then the job container. Each container
// name goes into containers before its run, so stopEngineJob removes it even when that run failed.
// Any failure returns at once and leaves the earlier resources for stopEngineJob.
Status startEngineJob(JobRun& job, StepLog& log) {
  std::random_device rd;
  EngineJob e;
  e.program = engineProgram(job.opts);
  // A random 32-bit value padded to eight hex digits; for example, 0x1f gives "nimb-0000001f".
  e.network = fmt::format("nimb-{:08x}", rd());
  // Set before the first engine call, because engine() reads the program name from job.engine.
  job.engine = e;
  EngineJob& ej = *job.engine;
  NIMB_TRY(engine(job, log, {"network", "create", ej.network}));

  auto services = job.order.plan.find("services");
  if (services != job.order.plan.end() && services->is_array()) {
    for (const auto& s : *services) {
      // A service without a name gets an empty alias and the container name "<network>-".
      std::string name = s.value("name", "");
      std::string cname = serviceArgsName(ej, name);
      std::vector<std::string> argv{"run", "-d", "--name", cname, "--network", ej.network,
                                    "--network-alias", name};
      addEnv(argv, s.value("env", nlohmann::json::object()));
      addStrings(argv, "-p", s.value("ports", nlohmann::json::array()));
      addStrings(argv, "-v", s.value("volumes", nlohmann::json::array()));
      addOptions(argv, s.value("options", nlohmann::json()));
      // The image comes after every option, since the engine reads anything after the image as the
      // container's command.
      argv.push_back(s.value("image", ""));
      ej.containers.push_back(cname);
      NIMB_TRY(engine(job, log, argv));
    }
  }

  const nlohmann::json& c = job.order.container;
  std::string image = job.order.plan.value("image", "");
  // A non-empty string container, or an object with a non-empty image, overrides the plan's image;
  // an object wins over the plan the same way.
  if (c.is_string() && !c.get<std::string>().empty()) image = c.get<std::string>();
  if (c.is_object() && c.value("image", "") != "") image = c.value("image", "");
  if (image.empty()) return errorf("no image to run the job's steps in");
  ej.container = ej.network + "-job";
  std::string dir = job.paths.jobDir;
  // Mounting the job folder at its own path keeps host paths valid inside the container, and -w
  // starts it in the workspace.
  std::vector<std::string> argv{"run", "-d", "--name", ej.container, "--network", ej.network,
                                "-v", dir + ":" + dir, "-w", job.paths.workspace};
  if (c.is_object()) {
    addEnv(argv, c.value("env", nlohmann::json::object()));
    addStrings(argv, "-p", c.value("ports", nlohmann::json::array()));
    addStrings(argv, "-v", c.value("volumes", nlohmann::json::array()));
    addOptions(argv, c.value("options", nlohmann::json()));
  }
  // A long-lived process for `exec` to join.
  for (const char* a : {"--entrypoint", "tail"}) argv.push_back(a);
  // The image sits between the options and "-f /dev/null", which are arguments to tail.
  argv.push_back(image);
  for (const char* a : {"-f", "/dev/null"}) argv.push_back(a);
  ej.containers.push_back(ej.container);
  return engine(job, log, argv);
}

// Expects job.engine to be set by startEngineJob. Failures are only logged as warnings, so the
// network removal is still tried after a failed "rm". Containers go first, because an engine
// refuses to remove a network that is still in use.
void stopEngineJob(JobRun& job, StepLog& log) {
  EngineJob& e = *job.engine;
  if (!e.containers.empty()) {
    std::vector<std::string> argv{"rm", "-f"};
    argv.insert(argv.end(), e.containers.begin(), e.containers.end());
    if (Status st = engine(job, log, argv); !st.ok()) log.line("Warning: " + st.error().text);
  }
  if (Status st = engine(job, log, {"network", "rm", e.network}); !st.ok())
    log.line("Warning: " + st.error().text);
}

// Only builds the exec command line; it does not run it. The result is the working directory, each
// env entry as -e except PATH and HOME, then the job container and argv.
std::vector<std::string> engineExec(const JobRun& job, const std::string& cwd,
                                    const std::vector<std::string>& env,
                                    const std::vector<std::string>& argv) {
  std::vector<std::string> out{job.engine->program, "exec", "-w", cwd};
  for (const std::string& e : env) {
    // The host's PATH and HOME mean nothing inside the image.
    if (e.rfind("PATH=", 0) == 0 || e.rfind("HOME=", 0) == 0) continue;
    out.push_back("-e");
    out.push_back(e);
  }
  out.push_back(job.engine->container);
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace nimb::runner
