/*
 * Decodes the fleet records from control-plane answers, writes them back as ordered JSON for
 * --json, and turns them into table cells. Each decoder chains FieldReader calls and checks
 * f.status() once for the basic fields. Only then does it run the list and number readers of
 * fleet_fields, which return their own errors. Nullable fields come back as nullopt, and
 * listJSON/optJSON write them as JSON null. The toJSON objects are ordered_json, so keys keep the
 * order listed.
 */
#include "commands/fleet_records.h"

#include <cmath>

#include <fmt/format.h>

#include "commands/fleet_fields.h"

namespace nimb {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// A null list is written as null rather than an empty array, so the two stay distinct.
ojson listJSON(const StringList& l) {
  if (!l) return nullptr;
  return ojson(*l);
}

template <typename T>
ojson optJSON(const std::optional<T>& v) {
  // An empty optional becomes JSON null, so the key is still written.
  if (!v) return nullptr;
  return ojson(*v);
}

// The FieldReader calls chain, and one status check after them covers every basic field. labels
// and cpu_percent are read afterwards and report their own errors.
Result<runnerRow> decodeRunner(const json& v) {
  runnerRow r;
  FieldReader f(v, "runner");
  f.str("id", r.id).str("name", r.name).str("hostname", r.hostname);
  f.str("os", r.os).str("arch", r.arch).i64("cpus", r.cpus);
  f.i64("memory_bytes", r.memoryBytes).i64("disk_bytes", r.diskBytes);
  f.str("version", r.version).str("status", r.status);
  f.boolean("draining", r.draining).time("last_heartbeat_at", r.lastHeartbeatAt);
  f.optI64("mem_used_bytes", r.memUsedBytes);
  f.optI64("disk_free_bytes", r.diskFreeBytes);
  f.time("metrics_at", r.metricsAt).i64("active_jobs", r.activeJobs);
  NIMB_TRY(f.status());
  NIMB_TRY(readStrings(f, "runner", "labels", r.labels));
  NIMB_TRY(readDouble(f, "runner", "cpu_percent", r.cpuPercent));
  return r;
}

Result<secretSummary> decodeSecret(const json& v) {
  secretSummary s;
  FieldReader f(v, "secret");
  f.str("id", s.id).str("name", s.name).time("updated_at", s.updatedAt);
  // project_id is read only when find sees the key; otherwise projectId stays nullopt, and
  // secretCells shows the row as org.
  if (f.find("project_id") != nullptr) {
    std::string id;
    f.str("project_id", id);
    s.projectId = id;
  }
  NIMB_TRY(f.status());
  return s;
}

Result<deployment> decodeDeployment(const json& v) {
  deployment d;
  FieldReader f(v, "deployment");
  f.str("environment_name", d.environmentName).str("status", d.status);
  f.str("job_id", d.jobId).str("job_name", d.jobName);
  f.i64("run_number", d.runNumber).str("project_slug", d.projectSlug);
  f.str("ref", d.ref).raw("approvals", d.approvals);
  f.i64("required_approvals", d.requiredApprovals);
  NIMB_TRY(f.status());
  // approvals is kept as raw JSON. Only null or a list is accepted, since deploymentCells counts
  // its elements.
  if (!d.approvals.is_null() && !d.approvals.is_array()) {
    return errorf("decode deployment: approvals is not a list");
  }
  return d;
}

}  // namespace

Result<std::vector<runnerRow>> decodeRunners(const json& answer) {
  return decodeAnswerList<runnerRow>(answer, "runners", "runners",
                                     decodeRunner);
}

Result<enrollAnswer> decodeEnrollAnswer(const json& answer) {
  enrollAnswer a;
  FieldReader f(answer, "enrollment answer");
  f.str("token", a.token);
  NIMB_TRY(f.status());
  // record is optional; without it, recordId and expiresAt stay empty.
  if (const json* rec = f.find("record")) {
    FieldReader fr(*rec, "enrollment record");
    fr.str("id", a.recordId).str("expires_at", a.expiresAt);
    NIMB_TRY(fr.status());
  }
  return a;
}

Result<settingsRecord> decodeSettings(const json& answer) {
  settingsRecord s;
  FieldReader f(answer, "settings");
  f.str("self_heal", s.selfHeal).str("public_ci", s.publicCI);
  f.str("auto_update", s.autoUpdate).str("fork_gate", s.forkGate);
  NIMB_TRY(f.status());
  return s;
}

Result<std::vector<secretSummary>> decodeSecrets(const json& answer) {
  return decodeAnswerList<secretSummary>(answer, "secrets", "secrets",
                                         decodeSecret);
}

Result<environmentRow> decodeEnvironment(const json& v) {
  environmentRow e;
  FieldReader f(v, "environment");
  f.str("name", e.name).boolean("protected", e.isProtected);
  f.i64("required_approvals", e.requiredApprovals);
  f.i64("wait_minutes", e.waitMinutes).str("branch_policy", e.branchPolicy);
  // created_at goes through readRequiredTime, so the zero time stays nullopt.
  readRequiredTime(f, "created_at", e.createdAt);
  NIMB_TRY(f.status());
  NIMB_TRY(readStrings(f, "environment", "reviewer_emails", e.reviewerEmails));
  NIMB_TRY(readStrings(f, "environment", "branch_patterns", e.branchPatterns));
  return e;
}

Result<std::vector<environmentRow>> decodeEnvironments(const json& answer) {
  return decodeAnswerList<environmentRow>(answer, "environments",
                                          "environments", decodeEnvironment);
}

Result<std::vector<deployment>> decodeDeployments(const json& answer) {
  return decodeAnswerList<deployment>(answer, "deployments", "deployments",
                                      decodeDeployment);
}

// Optional figures go through optJSON and the labels through listJSON, so they appear as null when
// unset.
ojson toJSON(const runnerRow& r) {
  return ojson{{"id", r.id},
               {"name", r.name},
               {"hostname", r.hostname},
               {"os", r.os},
               {"arch", r.arch},
               {"cpus", r.cpus},
               {"memory_bytes", r.memoryBytes},
               {"disk_bytes", r.diskBytes},
               {"labels", listJSON(r.labels)},
               {"version", r.version},
               {"status", r.status},
               {"draining", r.draining},
               {"last_heartbeat_at", timeJson(r.lastHeartbeatAt)},
               {"cpu_percent", optJSON(r.cpuPercent)},
               {"mem_used_bytes", optJSON(r.memUsedBytes)},
               {"disk_free_bytes", optJSON(r.diskFreeBytes)},
               {"metrics_at", timeJson(r.metricsAt)},
               {"active_jobs", r.activeJobs}};
}

ojson toJSON(const enrollAnswer& a) {
  // The record object is written even when the answer had none, with an empty id and expiry.
  return ojson{{"token", a.token},
               {"record", ojson{{"id", a.recordId},
                                {"expires_at", a.expiresAt}}}};
}

ojson toJSON(const settingsRecord& s) {
  return ojson{{"self_heal", s.selfHeal},
               {"public_ci", s.publicCI},
               {"auto_update", s.autoUpdate},
               {"fork_gate", s.forkGate}};
}

ojson toJSON(const secretSummary& s) {
  return ojson{{"id", s.id},
               {"name", s.name},
               {"project_id", optJSON(s.projectId)},
               {"updated_at", timeJson(s.updatedAt)}};
}

ojson toJSON(const environmentRow& e) {
  return ojson{{"name", e.name},
               {"protected", e.isProtected},
               {"required_approvals", e.requiredApprovals},
               {"reviewer_emails", listJSON(e.reviewerEmails)},
               {"wait_minutes", e.waitMinutes},
               {"branch_policy", e.branchPolicy},
               {"branch_patterns", listJSON(e.branchPatterns)},
               {"created_at", requiredTimeJson(e.createdAt)}};
}

ojson toJSON(const deployment& d) {
  return ojson{{"environment_name", d.environmentName},
               {"status", d.status},
               {"job_id", d.jobId},
               {"job_name", d.jobName},
               {"run_number", d.runNumber},
               {"project_slug", d.projectSlug},
               {"ref", d.ref},
               {"approvals", toOrdered(d.approvals)},
               {"required_approvals", d.requiredApprovals}};
}

std::string joinList(const StringList& l) {
  std::string out;
  if (!l) return out;
  for (size_t i = 0; i < l->size(); i++) {
    if (i > 0) out += ",";
    out += (*l)[i];
  }
  return out;
}

std::vector<std::string> runnerCells(const runnerRow& r, SysTime now) {
  std::string cpu = "-";
  // Rounded to a whole percent, so 12.6 shows as 13%.
  if (r.cpuPercent) cpu = fmt::format("{:.0f}%", *r.cpuPercent);
  std::string mem = "-";
  // Needs both a used figure and a positive total, so a zero total shows - instead of dividing by
  // zero. For example, 1610612736 used of 4294967296 gives 161061273600/4294967296 = 37.5, cut to
  // 37%.
  if (r.memUsedBytes && r.memoryBytes > 0) {
    // Truncated, not rounded; 128-bit so that huge figures cannot overflow.
    __int128 pct = static_cast<__int128>(*r.memUsedBytes) * 100 / r.memoryBytes;
    mem = fmt::format("{}%", static_cast<int64_t>(pct));
  }
  std::string disk = "-";
  if (r.diskFreeBytes) disk = humanBytes(*r.diskFreeBytes) + " free";
  // draining replaces the status text in the third cell.
  return {shortID(r.id),
          r.name,
          r.draining ? "draining" : r.status,
          std::to_string(r.activeJobs),
          cpu,
          mem,
          disk,
          rel(r.lastHeartbeatAt, now)};
}

std::vector<std::string> secretCells(const secretSummary& s, SysTime now) {
  // A present project id marks a project secret; otherwise the secret is org-wide.
  return {s.name, s.projectId ? "project" : "org", rel(s.updatedAt, now)};
}

std::vector<std::string> environmentCells(const environmentRow& e,
                                          SysTime now) {
  std::string branches = e.branchPolicy;
  // Only the selected policy lists its patterns; any other policy shows its own name.
  if (branches == "selected") branches = joinList(e.branchPatterns);
  // An unset creation time, including one read as the zero time, shows the zero date instead of an
  // age.
  std::string created =
      e.createdAt ? rel(e.createdAt, now) : std::string("0001-01-01");
  return {e.name,
          e.isProtected ? "protected" : "open",
          std::to_string(e.requiredApprovals),
          fmt::format("{}m", e.waitMinutes),
          branches,
          joinList(e.reviewerEmails),
          created};
}

std::vector<std::string> deploymentCells(const deployment& d) {
  // A null approvals value counts as 0 given, so the cell reads 0/N.
  size_t given = d.approvals.is_array() ? d.approvals.size() : 0;
  return {d.projectSlug,
          d.environmentName,
          d.status,
          d.jobName,
          fmt::format("#{}", d.runNumber),
          fmt::format("{}/{}", given, d.requiredApprovals),
          d.jobId};
}

}  // namespace nimb
