// The JSON forms of runs.
#include "devserver/fleet.h"
#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

namespace {

ojson stepJSON(const SimStep& st) {
  ojson exit = nullptr;
  if (st.exitCode) exit = *st.exitCode;
  return ojson{{"id", st.id},
               {"number", st.number},
               {"name", st.name},
               {"status", st.status},
               {"conclusion", st.conclusion},
               {"exit_code", exit},
               {"log_bytes", st.log.size()},
               {"started_at", timeJSON(st.startedAt)},
               {"completed_at", timeJSON(st.completedAt)},
               {"diagnosis", st.diagnosis}};
}

ojson jobJSON(const SimJob& j) {
  ojson steps = ojson::array();
  for (const SimStep& st : j.steps) steps.push_back(stepJSON(st));
  return ojson{{"id", j.id},
               {"job_key", j.key},
               {"key", j.key},
               {"name", j.name},
               {"status", j.status},
               {"conclusion", j.conclusion},
               {"runner_id", j.runnerId},
               {"runner_name", j.runnerName},
               {"attempt", j.attempt},
               {"error", j.error},
               {"environment", j.environment},
               {"started_at", timeJSON(j.startedAt)},
               {"completed_at", timeJSON(j.completedAt)},
               {"steps", steps}};
}

}  // namespace

ojson runJSON(const SimRun& r) {
  ojson o{{"id", r.id},
          {"run_number", r.number},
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
          {"started_at", timeJSON(r.startedAt)},
          {"completed_at", timeJSON(r.completedAt)},
          {"created_at", rfc3339(r.createdAt)}};
  if (!r.bundleRef.empty()) o["bundle_ref"] = r.bundleRef;
  if (r.awaitingApproval) o["awaiting_approval"] = true;
  return o;
}

ojson runDetailJSON(const SimRun& r) {
  ojson jobs = ojson::array();
  for (const SimJob& j : r.jobs) jobs.push_back(jobJSON(j));
  return ojson{{"run", runJSON(r)},
               {"jobs", jobs},
               {"plan", r.plan.get()},
               {"workflow",
                {{"id", r.workflowId},
                 {"path", r.workflowPath},
                 {"name", r.workflowName},
                 {"commit_sha", r.sha}}}};
}

}  // namespace nimb::devserver
