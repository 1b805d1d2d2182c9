// Decoding and JSON forms of the run records.
#include "api/runs.h"

namespace nimb::api {

using nlohmann::json;

// Each key is read into its field in turn and absent keys leave the field at its default;
// f.status() then reports a failure in the form "decode run: status is not a string".
Status decode(const json& j, Run& r) {
  FieldReader f(j, "run");
  f.str("id", r.id).i64("run_number", r.runNumber).str("event", r.event)
      .str("ref", r.ref).str("sha", r.sha).str("actor", r.actor)
      .word("status", r.status).word("conclusion", r.conclusion)
      .str("trust_level", r.trustLevel).str("workflow_name", r.workflowName)
      .str("workflow_path", r.workflowPath)
      .str("project_slug", r.projectSlug).time("started_at", r.startedAt)
      .time("completed_at", r.completedAt).time("created_at", r.createdAt);
  return f.status();
}

// The key "completed_at" fills finishedAt; diagnosis is taken as raw JSON, not as a record, and is
// refused when nested past the depth limit.
Status decode(const json& j, Step& s) {
  FieldReader f(j, "step");
  f.str("id", s.id).i64("number", s.number).str("name", s.name)
      .word("status", s.status).word("conclusion", s.conclusion)
      .optI64("exit_code", s.exitCode).i64("log_bytes", s.logBytes)
      .time("started_at", s.startedAt).time("completed_at", s.finishedAt)
      .raw("diagnosis", s.diagnosis);
  return f.status();
}

Status decode(const json& j, Job& r) {
  FieldReader f(j, "job");
  f.str("id", r.id).str("job_key", r.jobKey).str("key", r.key)
      .str("name", r.name).word("status", r.status)
      .word("conclusion", r.conclusion).str("runner_id", r.runnerId)
      .str("runner_name", r.runnerName).i64("attempt", r.attempt)
      .str("error", r.error);
  // Field errors return before the steps are read. Steps are decoded under the label "job steps",
  // so a non-list fails as "decode job steps: not a list", while a bad entry fails under the
  // step's own name.
  NIMB_TRY(f.status());
  return decodeList(f.find("steps"), "job steps", r.steps, decodeAs<Step>);
}

Status decode(const json& j, StepLog& l) {
  FieldReader f(j, "step log");
  f.str("text", l.text).i64("next_offset", l.nextOffset).i64("size", l.size)
      .word("status", l.status).word("conclusion", l.conclusion);
  return f.status();
}

Status decode(const json& j, Workflow& w) {
  FieldReader f(j, "workflow");
  f.str("id", w.id).str("path", w.path).str("name", w.name);
  return f.status();
}

Status decode(const json& j, RunWorkflowRef& w) {
  FieldReader f(j, "run workflow");
  f.str("id", w.id).str("path", w.path).str("name", w.name)
      .str("commit_sha", w.commitSha);
  return f.status();
}

Status decode(const json& j, RunDetail& d) {
  FieldReader f(j, "run detail");
  f.raw("plan", d.plan);
  // Returns any error from plan, or from j not being an object, before the nested records are
  // looked up.
  NIMB_TRY(f.status());
  // run and workflow are decoded only when their keys are present, otherwise they keep their
  // defaults; their errors carry their own names such as "decode run:", not "run detail".
  if (const json* r = f.find("run")) NIMB_TRY(decode(*r, d.run));
  NIMB_TRY(decodeList(f.find("jobs"), "jobs", d.jobs, decodeAs<Job>));
  if (const json* w = f.find("workflow")) NIMB_TRY(decode(*w, d.workflow));
  return Status();
}

Expected<Run> decodeRunAction(const json& j) {
  // The reader here only checks that j is an object and finds "run"; an answer without "run"
  // yields a default Run rather than an error.
  FieldReader f(j, "run answer");
  NIMB_TRY(f.status());
  const json* r = f.find("run");
  return r ? decodeAs<Run>(*r) : Run();
}

// The output keeps the keys in the order written here, which the golden texts match, so reordering
// them changes the encoded text. Absent start and completion times are written as null, while
// created_at always carries a time, the zero time when absent.
ojson encode(const Run& r) {
  return ojson{{"id", r.id},
               {"run_number", r.runNumber},
               {"event", r.event},
               {"ref", r.ref},
               {"sha", r.sha},
               {"actor", r.actor},
               {"status", wordJson(r.status)},
               {"conclusion", wordJson(r.conclusion)},
               {"trust_level", r.trustLevel},
               {"workflow_name", r.workflowName},
               {"workflow_path", r.workflowPath},
               {"project_slug", r.projectSlug},
               {"started_at", timeJson(r.startedAt)},
               {"completed_at", timeJson(r.completedAt)},
               {"created_at", requiredTimeJson(r.createdAt)}};
}

// exit_code becomes null when absent; diagnosis goes back out as the raw JSON it was read as.
ojson encode(const Step& s) {
  return ojson{{"id", s.id},
               {"number", s.number},
               {"name", s.name},
               {"status", wordJson(s.status)},
               {"conclusion", wordJson(s.conclusion)},
               {"exit_code", optJson(s.exitCode)},
               {"log_bytes", s.logBytes},
               {"started_at", timeJson(s.startedAt)},
               {"completed_at", timeJson(s.finishedAt)},
               {"diagnosis", s.diagnosis}};
}

ojson encode(const Job& j) {
  return ojson{{"id", j.id},
               {"job_key", j.jobKey},
               {"key", j.key},
               {"name", j.name},
               {"status", wordJson(j.status)},
               {"conclusion", wordJson(j.conclusion)},
               {"runner_id", j.runnerId},
               {"runner_name", j.runnerName},
               {"attempt", j.attempt},
               {"error", j.error},
               {"steps", encodeList(j.steps)}};
}

ojson encode(const StepLog& l) {
  return ojson{{"text", l.text},
               {"next_offset", l.nextOffset},
               {"size", l.size},
               {"status", wordJson(l.status)},
               {"conclusion", wordJson(l.conclusion)}};
}

ojson encode(const Workflow& w) {
  return ojson{{"id", w.id}, {"path", w.path}, {"name", w.name}};
}

ojson encode(const RunWorkflowRef& w) {
  return ojson{{"id", w.id},
               {"path", w.path},
               {"name", w.name},
               {"commit_sha", w.commitSha}};
}

ojson encode(const RunDetail& d) {
  // Nested records use their own encoders, so the run and workflow objects here have the same keys
  // and order as those records written alone.
  return ojson{{"run", encode(d.run)},
               {"jobs", encodeList(d.jobs)},
               {"plan", d.plan},
               {"workflow", encode(d.workflow)}};
}

}  // namespace nimb::api
