// Decoding and JSON forms of the run records.
#include "commands/json_fields.h"
#include "commands/runs.h"

namespace nimb {

using nlohmann::json;

// The chained reads go on after a key of the wrong type. f.status() then turns any recorded error
// into the result, and r is returned only when none was recorded.
Result<Run> decodeRun(const json& j) {
  Run r;
  FieldReader f(j, "run");
  f.str("id", r.id).i64("run_number", r.runNumber).str("event", r.event)
      .str("ref", r.ref).str("sha", r.sha).str("actor", r.actor)
      .str("status", r.status).str("conclusion", r.conclusion)
      .str("trust_level", r.trustLevel).str("workflow_name", r.workflowName)
      .str("workflow_path", r.workflowPath)
      .str("project_slug", r.projectSlug).time("started_at", r.startedAt)
      .time("completed_at", r.completedAt).time("created_at", r.createdAt);
  NIMB_TRY(f.status());
  return r;
}

Result<Step> decodeStep(const json& j) {
  Step s;
  FieldReader f(j, "step");
  // completed_at lands in finishedAt, and toJson(Step) writes it back under completed_at. An
  // absent or null exit_code leaves exitCode empty.
  f.str("id", s.id).i64("number", s.number).str("name", s.name)
      .str("status", s.status).str("conclusion", s.conclusion)
      .optI64("exit_code", s.exitCode).i64("log_bytes", s.logBytes)
      .time("started_at", s.startedAt).time("completed_at", s.finishedAt)
      .raw("diagnosis", s.diagnosis);
  NIMB_TRY(f.status());
  return s;
}

Result<Job> decodeJob(const json& j) {
  Job r;
  FieldReader f(j, "job");
  f.str("id", r.id).str("job_key", r.jobKey).str("key", r.key)
      .str("name", r.name).str("status", r.status)
      .str("conclusion", r.conclusion).str("runner_id", r.runnerId)
      .str("runner_name", r.runnerName).i64("attempt", r.attempt)
      .str("error", r.error);
  NIMB_TRY(f.status());
  // Steps are decoded only after the job's own fields have passed, and one bad step fails the
  // whole job. An absent or null "steps" key leaves the list empty.
  NIMB_TRY(decodeList(f.find("steps"), "job steps", r.steps, decodeStep));
  return r;
}

Result<StepLog> decodeStepLog(const json& j) {
  StepLog l;
  FieldReader f(j, "step log");
  // streamStep stops following once status is no longer running or queued and next_offset has
  // reached size.
  f.str("text", l.text).i64("next_offset", l.nextOffset).i64("size", l.size)
      .str("status", l.status).str("conclusion", l.conclusion);
  NIMB_TRY(f.status());
  return l;
}

Result<Workflow> decodeWorkflow(const json& j) {
  Workflow w;
  FieldReader f(j, "workflow");
  f.str("id", w.id).str("path", w.path).str("name", w.name);
  NIMB_TRY(f.status());
  return w;
}

Result<RunDetail> decodeRunDetail(const json& j) {
  RunDetail d;
  FieldReader f(j, "run detail");
  // plan is the only top-level field read through f. run, jobs and workflow are nested values that
  // are decoded separately below.
  f.raw("plan", d.plan);
  NIMB_TRY(f.status());
  // find returns nullptr for an absent or null "run", so d.run then stays default-constructed.
  if (const json* r = f.find("run")) {
    Result<Run> run = decodeRun(*r);
    if (!run.ok()) return run.error();
    d.run = std::move(*run);
  }
  NIMB_TRY(decodeList(f.find("jobs"), "jobs", d.jobs, decodeJob));
  // The nested workflow is read in place because it carries commit_sha, which the plain workflow
  // record lacks.
  if (const json* w = f.find("workflow")) {
    FieldReader wf(*w, "run workflow");
    wf.str("id", d.workflow.id).str("path", d.workflow.path)
        .str("name", d.workflow.name)
        .str("commit_sha", d.workflow.commitSha);
    NIMB_TRY(wf.status());
  }
  return d;
}

namespace {

// The list under key of an answer object.
template <typename T, typename Decode>
Result<std::vector<T>> listUnder(const json& j, const char* key,
                                 Decode decode) {
  std::vector<T> out;
  // key is both the key looked up and the name used in error texts. With "runs", a value that is
  // not an array gives "decode runs: not a list".
  FieldReader f(j, key);
  // This is checked before any field is read, so only an error the reader holds right after
  // construction stops the decode here.
  NIMB_TRY(f.status());
  NIMB_TRY(decodeList(f.find(key), key, out, decode));
  return out;
}

}  // namespace

Result<Run> decodeRunAction(const json& j) {
  FieldReader f(j, "run answer");
  NIMB_TRY(f.status());
  const json* r = f.find("run");
  // An answer with no "run", or a null one, gives an empty Run rather than an error.
  return r ? decodeRun(*r) : Run();
}

Result<std::vector<Run>> decodeRunList(const json& j, const char* key) {
  return listUnder<Run>(j, key, decodeRun);
}

Result<std::vector<Workflow>> decodeWorkflowList(const json& j,
                                                 const char* key) {
  return listUnder<Workflow>(j, key, decodeWorkflow);
}

ojson toJson(const Run& r) {
  // ojson keeps insertion order, so the keys come out in this order. created_at is always a time:
  // an absent one becomes the zero time, while the other two become null.
  return ojson{{"id", r.id},
               {"run_number", r.runNumber},
               {"event", r.event},
               {"ref", r.ref},
               {"sha", r.sha},
               {"actor", r.actor},
               {"status", r.status},
               {"conclusion", r.conclusion},
               {"trust_level", r.trustLevel},
               {"workflow_name", r.workflowName},
               {"workflow_path", r.workflowPath},
               {"project_slug", r.projectSlug},
               {"started_at", timeJson(r.startedAt)},
               {"completed_at", timeJson(r.completedAt)},
               {"created_at", requiredTimeJson(r.createdAt)}};
}

ojson toJson(const Step& s) {
  // exit_code stays null when the step has none, so a real 0 stays distinct from a missing code.
  ojson exit = nullptr;
  if (s.exitCode) exit = *s.exitCode;
  return ojson{{"id", s.id},
               {"number", s.number},
               {"name", s.name},
               {"status", s.status},
               {"conclusion", s.conclusion},
               {"exit_code", exit},
               {"log_bytes", s.logBytes},
               {"started_at", timeJson(s.startedAt)},
               {"completed_at", timeJson(s.finishedAt)},
               {"diagnosis", toOrdered(s.diagnosis)}};
}

ojson toJson(const Job& j) {
  // steps starts as an array, so a job without steps is written as [] rather than null.
  ojson steps = ojson::array();
  for (const Step& s : j.steps) steps.push_back(toJson(s));
  return ojson{{"id", j.id},
               {"job_key", j.jobKey},
               {"key", j.key},
               {"name", j.name},
               {"status", j.status},
               {"conclusion", j.conclusion},
               {"runner_id", j.runnerId},
               {"runner_name", j.runnerName},
               {"attempt", j.attempt},
               {"error", j.error},
               {"steps", steps}};
}

ojson toJson(const Workflow& w) {
  return ojson{{"id", w.id}, {"path", w.path}, {"name", w.name}};
}

ojson toJson(const RunDetail& d) {
  ojson jobs = ojson::array();
  for (const Job& j : d.jobs) jobs.push_back(toJson(j));
  // workflow is always written as an object, with empty fields when the answer had none.
  return ojson{{"run", toJson(d.run)},
               {"jobs", jobs},
               {"plan", toOrdered(d.plan)},
               {"workflow",
                ojson{{"id", d.workflow.id},
                      {"path", d.workflow.path},
                      {"name", d.workflow.name},
                      {"commit_sha", d.workflow.commitSha}}}};
}

}  // namespace nimb
