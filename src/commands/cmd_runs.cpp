// The runs command: list, show, trigger, steer and read logs of runs.
#include <cmath>
#include <ostream>

#include <fmt/format.h>

#include "commands/commands.h"
#include "api/fields.h"
#include "commands/runs.h"
#include "shell/flags.h"
#include "shell/out.h"
#include "support/json_parse.h"
#include "support/quote.h"

namespace nimb {

using nlohmann::json;

namespace {

// Drops the first element; callers must make sure args is not empty.
Args tail(const Args& args) { return Args(args.begin() + 1, args.end()); }

Status listRuns(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"status", "limit", "offset"}));
  // A positional project wins over the default one.
  std::string project = f.args.empty() ? c.project : f.args[0];
  Query q;
  // Empty values are left out of the query, so --limit= sends no limit at all and an empty default
  // project sends no project.
  auto add = [&](const char* key, const std::string& v) {
    if (!v.empty()) q[key] = {v};
  };
  add("status", f.get("status"));
  add("limit", f.get("limit"));
  add("offset", f.get("offset"));
  add("project", project);
  json out;
  NIMB_TRY(c.api().get(ctx, "/runs", &q, &out));
  Expected<std::vector<api::Run>> runs = api::decodeAnswerList<api::Run>(out, "runs", "runs");
  NIMB_TRY(runs);
  ojson list = ojson::array();
  for (const api::Run& r : *runs) list.push_back(api::encode(r));
  c.orJSON(list, [&] {
    std::vector<std::vector<std::string>> rows;
    for (const api::Run& r : *runs) {
      // The table shortens the id and shows the creation time through rel; the JSON list holds the
      // full encoded records.
      rows.push_back({shortID(r.id), std::to_string(r.runNumber),
                      r.projectSlug, r.workflowName, r.status.text(), r.conclusion.text(),
                      r.event, rel(r.createdAt)});
    }
    table(*c.out, {"ID", "#", "PROJECT", "WORKFLOW", "STATUS", "CONCL",
                   "EVENT", "AGE"}, rows);
  });
  return Status();
}

// Numbers of --inputs travel as double-precision values; integral ones are
// written without a fraction.
void numbersAsDoubles(json& v) {
  // Recurses into arrays and objects and changes only the number leaves.
  if (v.is_structured()) {
    for (auto& el : v) numbersAsDoubles(el);
  } else if (v.is_number()) {
    double d = v.get<double>();
    // A whole value below 9e18 in size fits int64 and is written as an integer: 3.0 becomes 3,
    // while 1.5 and larger whole numbers are written as doubles.
    if (std::trunc(d) == d && std::fabs(d) < 9e18) {
      v = static_cast<int64_t>(d);
    } else {
      v = d;
    }
  }
}

// What is wrong with a text that is not JSON, in plain words: the
// library's own message names its internals.
std::string jsonProblem(const std::string& text, size_t byte) {
  // Text of only whitespace counts as empty.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "the text is empty";
  // A byte position of zero or past the end means the parser ran out of text, as with {"k":
  // followed by a space.
  if (byte == 0 || byte > text.size()) return "the JSON text ends too early (a bracket or quote is not closed)";
  // byte is taken as 1-based, so the quoted character sits at byte-1: for {bad the position is 2
  // and the character b.
  return fmt::format("the JSON text is not valid at character {} ({})", byte,
                     quote(text.substr(byte - 1, 1)));
}

Expected<json> parseInputs(const std::string& text) {
  // The cheap scan first: the parser itself recurses once per level.
  if (nestsDeeperThan(text, api::kMaxJsonDepth)) {
    return wrap("--inputs must be a JSON object",
                errorf("JSON nested deeper than {} levels", api::kMaxJsonDepth));
  }
  json v;
  try {
    v = json::parse(text);
  } catch (const json::parse_error& e) {
    return wrap("--inputs must be a JSON object", errorf("{}", jsonProblem(text, e.byte)));
  } catch (const json::exception&) {
    // Any other library exception gets a generic message.
    return wrap("--inputs must be a JSON object", errorf("the text is not valid JSON"));
  }
  // null is accepted as well as an object and is sent as it is.
  if (!v.is_object() && !v.is_null()) {
    return wrap("--inputs must be a JSON object",
                errorf("cannot decode {} into an object", v.type_name()));
  }
  numbersAsDoubles(v);
  return v;
}

constexpr const char* kTriggerUsage =
    "usage: nimb runs trigger [<project>] <workflow> [--event] [--ref] "
    "[--sha] [--inputs '{\"k\":\"v\"}']";

Status triggerRun(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"event", "ref", "sha", "inputs"}));
  std::string slug;
  std::string wanted;
  // One positional is the workflow under the default project, two are project then workflow, and
  // any other count is a usage error.
  if (f.args.size() == 1) {
    slug = c.project;
    wanted = f.args[0];
  } else if (f.args.size() == 2) {
    slug = f.args[0];
    wanted = f.args[1];
  } else {
    return errorf("{}", kTriggerUsage);
  }
  // The default project may itself be empty.
  if (slug.empty()) {
    return errorf(
        "project required — positional arg, --project or nimb config set "
        "project");
  }
  // The workflow is resolved before the body is built, so a bad or ambiguous name fails with no
  // run triggered.
  Expected<std::string> wf = resolveWorkflow(c, ctx, slug, wanted);
  NIMB_TRY(wf);
  // event, ref and sha are always sent, as empty strings when not given; inputs only when --inputs
  // is present.
  json body = {{"event", f.get("event")},
               {"ref", f.get("ref")},
               {"sha", f.get("sha")}};
  if (f.has("inputs")) {
    Expected<json> inputs = parseInputs(f.get("inputs"));
    NIMB_TRY(inputs);
    body["inputs"] = *inputs;
  }
  json out;
  NIMB_TRY(c.api().post(ctx,
                        "/projects/" + pathSegment(slug) + "/workflows/" +
                            pathSegment(*wf) + "/runs",
                        &body, &out));
  // The answer is decoded as a run before anything is printed; the message shows the full id and
  // the run number.
  Expected<api::Run> r = api::decodeRunAction(out);
  NIMB_TRY(r);
  c.orJSON(api::encode(*r), [&] {
    *c.out << fmt::format("run {} (#{}) triggered\n", r->id, r->runNumber);
  });
  return Status();
}

// cancel, approve, rerun.
Status steerRun(Cli& c, const Context& ctx, const std::string& verb,
                const Args& args) {
  Expected<std::string> id = strarg(args, 0, "run id");
  NIMB_TRY(id);
  // Each verb is sent an empty object as body; the verb comes from cmdRuns and is one of cancel,
  // approve or rerun.
  json body = json::object();
  json out;
  NIMB_TRY(c.api().post(ctx, "/runs/" + pathSegment(*id) + "/" + verb, &body,
                        &out));
  Expected<api::Run> r = api::decodeRunAction(out);
  NIMB_TRY(r);
  c.orJSON(api::encode(*r), [&] {
    *c.out << fmt::format("run {} → {}\n", shortID(r->id), r->status.text());
  });
  return Status();
}

Status remediate(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"step"}));
  Expected<std::string> id = strarg(f.args, 0, "job id");
  NIMB_TRY(id);
  // Steps count from 1; 0, a negative number, text or a missing --step all fail here before any
  // request is made.
  int64_t n = atoi(f.get("step"));
  if (n < 1) return errorf("--step N is required");
  json body = {{"step", n}};
  json out;
  NIMB_TRY(c.api().post(ctx, "/jobs/" + pathSegment(*id) + "/remediate",
                        &body, &out));
  *c.out << "remediation approved; job requeued\n";
  return Status();
}

Status logs(Cli& c, const Context& ctx, const Args& args) {
  // The run id is read first so that tail never gets an empty list; the flags after it choose job,
  // step and following.
  Expected<std::string> id = strarg(args, 0, "run id");
  NIMB_TRY(id);
  NIMB_TRY_ASSIGN(Flags f, parseFlags(tail(args), {"job", "step", "follow"}));
  return runLogs(c, ctx, *id, f.get("job"), f.get("step"), f.get("follow"));
}

}  // namespace

Status cmdRuns(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) {
    // Usage comes before the sign-in check; an unknown subcommand is reported only after it.
    return errorf("usage: nimb runs list|show|trigger|cancel|approve|rerun|logs");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  Args rest = tail(args);
  if (sub == "list") return listRuns(c, ctx, rest);
  if (sub == "show") {
    Expected<std::string> id = strarg(rest, 0, "run id");
    NIMB_TRY(id);
    return showRun(c, ctx, *id);
  }
  if (sub == "trigger") return triggerRun(c, ctx, rest);
  if (sub == "cancel" || sub == "approve" || sub == "rerun") {
    return steerRun(c, ctx, sub, rest);
  }
  if (sub == "logs") return logs(c, ctx, rest);
  if (sub == "remediate") return remediate(c, ctx, rest);
  return errorf("unknown runs subcommand {}", quote(sub));
}

}  // namespace nimb
