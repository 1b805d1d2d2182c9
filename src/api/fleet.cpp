// Decoding and JSON forms of the fleet's records.
#include "api/fleet.h"

namespace nimb::api {

using nlohmann::json;

// One chain of reads; after the first type error the rest are skipped. The load figures stay
// nullopt when absent or null, so an unreported sample stays apart from a zero reading.
Status decode(const json& j, Runner& r) {
  FieldReader f(j, "runner");
  f.str("id", r.id).str("name", r.name).str("hostname", r.hostname);
  f.str("os", r.os).str("arch", r.arch).i64("cpus", r.cpus);
  f.i64("memory_bytes", r.memoryBytes).i64("disk_bytes", r.diskBytes);
  // status is read as a string and held as a Word.
  f.str("version", r.version).word("status", r.status);
  f.boolean("draining", r.draining).time("last_heartbeat_at", r.lastHeartbeatAt);
  f.optI64("mem_used_bytes", r.memUsedBytes);
  f.optI64("disk_free_bytes", r.diskFreeBytes);
  f.time("metrics_at", r.metricsAt).i64("active_jobs", r.activeJobs);
  f.strings("labels", r.labels).number("cpu_percent", r.cpuPercent);
  return f.status();
}

// The token is checked first, so a bad token stops the decode before the nested record is read. A
// missing or null record leaves recordId and expiresAt empty, and expires_at is kept as raw text
// rather than parsed.
Status decode(const json& j, EnrollAnswer& a) {
  FieldReader f(j, "enrollment answer");
  f.str("token", a.token);
  NIMB_TRY(f.status());
  // A record that is not an object fails in the nested reader's constructor, under its own name.
  if (const json* rec = f.find("record")) {
    FieldReader fr(*rec, "enrollment record");
    fr.str("id", a.recordId).str("expires_at", a.expiresAt);
    NIMB_TRY(fr.status());
  }
  return Status();
}

Status decode(const json& j, Settings& s) {
  FieldReader f(j, "settings");
  // All four settings are plain strings; absent ones stay empty.
  f.str("self_heal", s.selfHeal).str("public_ci", s.publicCI);
  f.str("auto_update", s.autoUpdate).str("fork_gate", s.forkGate);
  return f.status();
}

Status decode(const json& j, Secret& s) {
  FieldReader f(j, "secret");
  f.str("id", s.id).str("name", s.name).time("updated_at", s.updatedAt);
  // An absent or null project_id stays nullopt, which marks an organisation secret.
  f.optStr("project_id", s.projectId);
  return f.status();
}

Status decode(const json& j, Environment& e) {
  FieldReader f(j, "environment");
  f.str("name", e.name).boolean("protected", e.isProtected);
  f.i64("required_approvals", e.requiredApprovals);
  f.i64("wait_minutes", e.waitMinutes).str("branch_policy", e.branchPolicy);
  // A zero created_at stays nullopt.
  f.requiredTime("created_at", e.createdAt);
  f.strings("reviewer_emails", e.reviewerEmails);
  f.strings("branch_patterns", e.branchPatterns);
  return f.status();
}

Status decode(const json& j, Deployment& d) {
  FieldReader f(j, "deployment");
  f.str("environment_name", d.environmentName).word("status", d.status);
  f.str("job_id", d.jobId).str("job_name", d.jobName);
  f.i64("run_number", d.runNumber).str("project_slug", d.projectSlug);
  // approvals is read raw under the depth limit; absent or null, it is stored as null.
  f.str("ref", d.ref).raw("approvals", d.approvals);
  f.i64("required_approvals", d.requiredApprovals);
  NIMB_TRY(f.status());
  // raw accepts any type, so the list shape is checked here: an object or a number fails, null
  // passes.
  if (!d.approvals.is_null() && !d.approvals.is_array()) {
    return errorf("decode deployment: approvals is not a list");
  }
  return Status();
}

ojson encode(const Runner& r) {
  return ojson{{"id", r.id},
               {"name", r.name},
               {"hostname", r.hostname},
               {"os", r.os},
               {"arch", r.arch},
               {"cpus", r.cpus},
               {"memory_bytes", r.memoryBytes},
               {"disk_bytes", r.diskBytes},
               {"labels", stringsJson(r.labels)},
               {"version", r.version},
               {"status", wordJson(r.status)},
               {"draining", r.draining},
               {"last_heartbeat_at", timeJson(r.lastHeartbeatAt)},
               {"cpu_percent", optJson(r.cpuPercent)},
               {"mem_used_bytes", optJson(r.memUsedBytes)},
               {"disk_free_bytes", optJson(r.diskFreeBytes)},
               {"metrics_at", timeJson(r.metricsAt)},
               {"active_jobs", r.activeJobs}};
}

// A record object is always written, even when decoding found none; its id and expires_at are then
// empty strings.
ojson encode(const EnrollAnswer& a) {
  return ojson{{"token", a.token},
               {"record", ojson{{"id", a.recordId},
                                {"expires_at", a.expiresAt}}}};
}

ojson encode(const Settings& s) {
  return ojson{{"self_heal", s.selfHeal},
               {"public_ci", s.publicCI},
               {"auto_update", s.autoUpdate},
               {"fork_gate", s.forkGate}};
}

// project_id is written as null for an organisation secret.
ojson encode(const Secret& s) {
  return ojson{{"id", s.id},
               {"name", s.name},
               {"project_id", optJson(s.projectId)},
               {"updated_at", timeJson(s.updatedAt)}};
}

// Null or absent reviewer and branch lists are written as null, not as empty lists.
ojson encode(const Environment& e) {
  return ojson{{"name", e.name},
               {"protected", e.isProtected},
               {"required_approvals", e.requiredApprovals},
               {"reviewer_emails", stringsJson(e.reviewerEmails)},
               {"wait_minutes", e.waitMinutes},
               {"branch_policy", e.branchPolicy},
               {"branch_patterns", stringsJson(e.branchPatterns)},
               {"created_at", requiredTimeJson(e.createdAt)}};
}

// approvals is written back as stored, either null or a list.
ojson encode(const Deployment& d) {
  return ojson{{"environment_name", d.environmentName},
               {"status", wordJson(d.status)},
               {"job_id", d.jobId},
               {"job_name", d.jobName},
               {"run_number", d.runNumber},
               {"project_slug", d.projectSlug},
               {"ref", d.ref},
               {"approvals", d.approvals},
               {"required_approvals", d.requiredApprovals}};
}

}  // namespace nimb::api
