#include "devserver/persist_codec.h"


#include "devserver/store/crypto.h"

namespace nimb::devserver::codec {

namespace {

// Times as nanoseconds since the epoch: exact, so a reload compares equal.
json t(FleetTime v) { return v.time_since_epoch().count(); }
json t(const std::optional<FleetTime>& v) { return v ? t(*v) : json(nullptr); }
FleetTime time(const json& j) {
  return FleetTime(FleetTime::duration(j.get<FleetTime::duration::rep>()));
}
std::optional<FleetTime> optTime(const json& j) {
  if (j.is_null()) return std::nullopt;
  return time(j);
}
template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}
template <typename T>
std::optional<T> optGet(const json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<T>();
}

}  // namespace

json encode(const User& u, const store::PasswordHash& pw) {
  return {{"id", u.id},          {"email", u.email},   {"name", u.name},
          {"role", u.role},      {"org_id", u.orgId},
          {"password", {{"salt", pw.salt}, {"hash", pw.hash},
                        {"n", pw.n}, {"r", pw.r}, {"p", pw.p}}}};
}

User decodeUser(const json& j, store::PasswordHash& pw) {
  User u{j.at("id"), j.at("email"), j.at("name"), j.at("role"), j.at("org_id")};
  const json& p = j.at("password");
  pw = {p.at("salt"), p.at("hash"), p.at("n"), p.at("r"), p.at("p")};
  return u;
}

json encode(const TokenRecord& x) {
  return {{"id", x.id},           {"user_id", x.userId},
          {"name", x.name},       {"prefix", x.prefix},
          {"hash", x.hash},       {"scopes", x.scopes},
          {"created_at", x.createdAt},
          {"last_used_at", opt(x.lastUsedAt)},
          {"expires_at", opt(x.expiresAt)},
          {"expires_unix", x.expiresUnix},
          {"seq", x.seq}};
}

TokenRecord decodeToken(const json& j) {
  TokenRecord x;
  x.id = j.at("id");
  x.userId = j.at("user_id");
  x.name = j.at("name");
  x.prefix = j.at("prefix");
  x.hash = j.at("hash");
  x.scopes = j.at("scopes").get<std::vector<std::string>>();
  x.createdAt = j.at("created_at");
  x.lastUsedAt = optGet<std::string>(j.at("last_used_at"));
  x.expiresAt = optGet<std::string>(j.at("expires_at"));
  x.expiresUnix = j.at("expires_unix");
  x.seq = j.at("seq");
  return x;
}

json encode(const Runner& r) {
  return {{"id", r.id},
          {"name", r.name},
          {"hostname", r.hostname},
          {"os", r.os},
          {"arch", r.arch},
          {"cpus", r.cpus},
          {"memory_bytes", r.memoryBytes},
          {"disk_bytes", r.diskBytes},
          {"labels", r.labels},
          {"version", r.version},
          {"status", r.status},
          {"draining", r.draining},
          {"auto_update", r.autoUpdate},
          {"last_heartbeat_at", t(r.lastHeartbeatAt)},
          {"cpu_percent", opt(r.cpuPercent)},
          {"mem_used_bytes", opt(r.memUsedBytes)},
          {"disk_free_bytes", opt(r.diskFreeBytes)},
          {"metrics_at", t(r.metricsAt)},
          {"active_jobs", r.activeJobs}};
}

Runner decodeRunner(const json& j) {
  Runner r;
  r.id = j.at("id");
  r.name = j.at("name");
  r.hostname = j.at("hostname");
  r.os = j.at("os");
  r.arch = j.at("arch");
  r.cpus = j.at("cpus");
  r.memoryBytes = j.at("memory_bytes");
  r.diskBytes = j.at("disk_bytes");
  r.labels = j.at("labels").get<std::vector<std::string>>();
  r.version = j.at("version");
  r.status = j.at("status");
  r.draining = j.at("draining");
  r.autoUpdate = j.at("auto_update");
  r.lastHeartbeatAt = optTime(j.at("last_heartbeat_at"));
  r.cpuPercent = optGet<double>(j.at("cpu_percent"));
  r.memUsedBytes = optGet<int64_t>(j.at("mem_used_bytes"));
  r.diskFreeBytes = optGet<int64_t>(j.at("disk_free_bytes"));
  r.metricsAt = optTime(j.at("metrics_at"));
  r.activeJobs = j.at("active_jobs");
  return r;
}

json encode(const EnrollToken& x) {
  return {{"id", x.id}, {"name", x.name}, {"token_hash", x.tokenHash},
          {"expires_at", t(x.expiresAt)}};
}

EnrollToken decodeEnrollToken(const json& j) {
  return {j.at("id"), j.at("name"), j.at("token_hash"), time(j.at("expires_at"))};
}

json encode(const StoredArtifact& a) {
  return {{"id", a.id},
          {"run_id", a.runId},
          {"name", a.name},
          {"blob", a.blob},
          {"size_bytes", a.sizeBytes},
          {"sha256", a.sha256},
          {"created_at", t(a.createdAt)},
          {"expires_at", t(a.expiresAt)},
          {"run_number", a.runNumber},
          {"project_slug", a.projectSlug}};
}

StoredArtifact decodeArtifact(const json& j) {
  StoredArtifact a;
  a.id = j.at("id");
  a.runId = j.at("run_id");
  a.name = j.at("name");
  a.blob = j.at("blob");
  a.sizeBytes = j.at("size_bytes");
  a.sha256 = j.at("sha256");
  a.createdAt = time(j.at("created_at"));
  a.expiresAt = optTime(j.at("expires_at"));
  a.runNumber = j.at("run_number");
  a.projectSlug = j.at("project_slug");
  return a;
}

json encode(const CacheEntry& e) {
  return {{"id", e.id},
          {"project_id", e.projectId},
          {"key", e.key},
          {"scope", e.scope},
          {"size_bytes", e.sizeBytes},
          {"blob", e.blob},
          {"created_at", t(e.createdAt)},
          {"last_used_at", t(e.lastUsedAt)},
          {"expires_at", t(e.expiresAt)}};
}

CacheEntry decodeCache(const json& j) {
  CacheEntry e;
  e.id = j.at("id");
  e.projectId = j.at("project_id");
  e.key = j.at("key");
  e.scope = j.at("scope");
  e.sizeBytes = j.at("size_bytes");
  e.blob = j.value("blob", "");
  e.createdAt = time(j.at("created_at"));
  e.lastUsedAt = time(j.at("last_used_at"));
  e.expiresAt = optTime(j.at("expires_at"));
  return e;
}

json encode(const Secret& s) {
  // The sealed value is hex: the document is text, and it holds no clear
  // byte of the value.
  return {{"id", s.id},
          {"name", s.name},
          {"project_slug", s.projectSlug},
          {"sealed", store::toHex(s.sealed)},
          {"updated_at", t(s.updatedAt)}};
}

Secret decodeSecret(const json& j) {
  Secret s;
  s.id = j.at("id");
  s.name = j.at("name");
  s.projectSlug = j.at("project_slug");
  s.sealed = store::fromHex(j.at("sealed").get<std::string>());
  s.updatedAt = time(j.at("updated_at"));
  return s;
}

json encode(const std::string& slug, const Environment& e) {
  return {{"project_slug", slug},
          {"name", e.name},
          {"protected", e.isProtected},
          {"required_approvals", e.requiredApprovals},
          {"reviewer_emails", e.reviewerEmails},
          {"wait_minutes", e.waitMinutes},
          {"branch_policy", e.branchPolicy},
          {"branch_patterns", e.branchPatterns},
          {"created_at", t(e.createdAt)}};
}

Environment decodeEnvironment(const json& j, std::string& slug) {
  slug = j.at("project_slug");
  Environment e;
  e.name = j.at("name");
  e.isProtected = j.at("protected");
  e.requiredApprovals = j.at("required_approvals");
  e.reviewerEmails = j.at("reviewer_emails").get<std::vector<std::string>>();
  e.waitMinutes = j.at("wait_minutes");
  e.branchPolicy = j.at("branch_policy");
  e.branchPatterns = j.at("branch_patterns").get<std::vector<std::string>>();
  e.createdAt = time(j.at("created_at"));
  return e;
}

json encode(const Deployment& d) {
  json approvals = json::array();
  for (const Approval& a : d.approvals)
    approvals.push_back({{"by", a.by}, {"at", t(a.at)}});
  return {{"id", d.id},
          {"environment_name", d.environmentName},
          {"status", d.status},
          {"job_id", d.jobId},
          {"job_name", d.jobName},
          {"run_number", d.runNumber},
          {"project_slug", d.projectSlug},
          {"ref", d.ref},
          {"approvals", approvals},
          {"required_approvals", d.requiredApprovals},
          {"wait_minutes", d.waitMinutes},
          {"created_at", t(d.createdAt)}};
}

Deployment decodeDeployment(const json& j) {
  Deployment d;
  d.id = j.at("id");
  d.environmentName = j.at("environment_name");
  d.status = j.at("status");
  d.jobId = j.at("job_id");
  d.jobName = j.at("job_name");
  d.runNumber = j.at("run_number");
  d.projectSlug = j.at("project_slug");
  d.ref = j.at("ref");
  for (const json& a : j.at("approvals"))
    d.approvals.push_back({a.at("by"), time(a.at("at"))});
  d.requiredApprovals = j.at("required_approvals");
  d.waitMinutes = j.at("wait_minutes");
  d.createdAt = time(j.at("created_at"));
  return d;
}

json encode(const Project& p) {
  json wfs = json::array();
  for (const ProjectWorkflow& w : p.workflows)
    wfs.push_back({{"id", w.id}, {"path", w.path}, {"source", w.source}});
  return {{"id", p.id},
          {"slug", p.slug},
          {"name", p.name},
          {"repo_url", p.repoUrl},
          {"repo_full_name", p.repoFullName},
          {"local_path", p.localPath},
          {"default_branch", p.defaultBranch},
          {"created_at", t(p.createdAt)},
          {"sha", p.sha},
          {"workflows", wfs}};
}

Project decodeProject(const json& j) {
  Project p;
  p.id = j.at("id");
  p.slug = j.at("slug");
  p.name = j.at("name");
  p.repoUrl = j.at("repo_url");
  p.repoFullName = j.at("repo_full_name");
  p.localPath = j.at("local_path");
  p.defaultBranch = j.at("default_branch");
  p.createdAt = time(j.at("created_at"));
  p.sha = j.at("sha");
  for (const json& w : j.at("workflows")) {
    // A Git checkout answers for the commit; a plain folder as it is.
    ProjectWorkflow wf = compileWorkflowFile(
        {w.at("path"), w.at("source")}, checkoutReader(p.localPath, p.sha, true));
    wf.id = w.at("id");
    p.workflows.push_back(std::move(wf));
  }
  return p;
}

namespace {

json encode(const SimStep& st) {
  return {{"id", st.id},
          {"number", st.number},
          {"name", st.name},
          {"status", st.status},
          {"conclusion", st.conclusion},
          {"exit_code", opt(st.exitCode)},
          {"started_at", t(st.startedAt)},
          {"completed_at", t(st.completedAt)},
          {"diagnosis", st.diagnosis.dump()},
          {"log_capped", st.logCapped},
          {"last_lines", st.lastLines},
          {"fix_applied", st.fixApplied}};
}

SimStep decodeStep(const json& j) {
  SimStep st;
  st.id = j.at("id");
  st.number = j.at("number");
  st.name = j.at("name");
  st.status = j.at("status");
  st.conclusion = j.at("conclusion");
  st.exitCode = optGet<int>(j.at("exit_code"));
  st.startedAt = optTime(j.at("started_at"));
  st.completedAt = optTime(j.at("completed_at"));
  st.diagnosis =
      nlohmann::ordered_json::parse(j.at("diagnosis").get<std::string>());
  // Fields added after the first stored runs default when missing.
  st.logCapped = j.value("log_capped", false);
  st.lastLines = j.value("last_lines", std::vector<std::string>{});
  st.fixApplied = j.value("fix_applied", false);
  return st;
}

json encode(const SimJob& x) {
  json steps = json::array();
  for (const SimStep& st : x.steps) steps.push_back(encode(st));
  return {{"id", x.id},
          {"key", x.key},
          {"name", x.name},
          {"environment", x.environment},
          {"needs", x.needs},
          {"status", x.status},
          {"conclusion", x.conclusion},
          {"runner_id", x.runnerId},
          {"runner_name", x.runnerName},
          {"attempt", x.attempt},
          {"error", x.error},
          {"started_at", t(x.startedAt)},
          {"completed_at", t(x.completedAt)},
          {"job_id", x.jobId},
          {"runs_on", x.runsOn},
          {"if", x.ifCond},
          {"fail_fast", x.failFast},
          {"continue_on_error", x.continueOnError},
          {"matrix", x.matrix},
          {"shard", x.shard},
          {"shards", x.shards},
          {"ready", x.ready},
          {"lease_until", t(x.leaseUntil)},
          {"stop_pending", x.stopPending},
          {"outputs", x.outputs},
          {"steps", steps}};
}

SimJob decodeJob(const json& j) {
  SimJob x;
  x.id = j.at("id");
  x.key = j.at("key");
  x.name = j.at("name");
  x.environment = j.at("environment");
  x.needs = j.at("needs").get<std::vector<std::string>>();
  x.status = j.at("status");
  x.conclusion = j.at("conclusion");
  x.runnerId = j.at("runner_id");
  x.runnerName = j.at("runner_name");
  x.attempt = j.at("attempt");
  x.error = j.at("error");
  x.startedAt = optTime(j.at("started_at"));
  x.completedAt = optTime(j.at("completed_at"));
  x.jobId = j.value("job_id", "");
  x.runsOn = j.value("runs_on", std::vector<std::string>{});
  x.ifCond = j.value("if", "");
  x.failFast = j.value("fail_fast", x.failFast);
  x.continueOnError = j.value("continue_on_error", x.continueOnError);
  x.matrix = j.value("matrix", x.matrix);
  x.shard = j.value("shard", x.shard);
  x.shards = j.value("shards", x.shards);
  x.ready = j.value("ready", x.ready);
  x.leaseUntil = optTime(j.value("lease_until", json()));
  x.stopPending = j.value("stop_pending", x.stopPending);
  x.outputs = j.value("outputs", std::map<std::string, std::string>{});
  for (const json& st : j.at("steps")) x.steps.push_back(decodeStep(st));
  return x;
}

}  // namespace

json encode(const SimRun& r) {
  json jobs = json::array();
  for (const SimJob& x : r.jobs) jobs.push_back(encode(x));
  // The plan keeps its key order as a string: the run detail shows it as
  // it was compiled.
  return {{"id", r.id},
          {"number", r.number},
          {"event", r.event},
          {"ref", r.ref},
          {"sha", r.sha},
          {"actor", r.actor},
          {"trust_level", r.trustLevel},
          {"project_id", r.projectId},
          {"project_slug", r.projectSlug},
          {"workflow_id", r.workflowId},
          {"workflow_name", r.workflowName},
          {"workflow_path", r.workflowPath},
          {"bundle_ref", r.bundleRef},
          {"status", r.status},
          {"conclusion", r.conclusion},
          {"awaiting_approval", r.awaitingApproval},
          {"created_at", t(r.createdAt)},
          {"started_at", t(r.startedAt)},
          {"completed_at", t(r.completedAt)},
          {"plan", r.plan.get().dump()},
          {"inputs", r.inputs},
          {"containers", r.containers},
          {"jobs", jobs}};
}

SimRun decodeRun(const json& j, PlanPool& plans) {
  SimRun r;
  r.id = j.at("id");
  r.number = j.at("number");
  r.event = j.at("event");
  r.ref = j.at("ref");
  r.sha = j.at("sha");
  r.actor = j.at("actor");
  r.trustLevel = j.at("trust_level");
  r.projectId = j.at("project_id");
  r.projectSlug = j.at("project_slug");
  r.workflowId = j.at("workflow_id");
  r.workflowName = j.at("workflow_name");
  r.workflowPath = j.at("workflow_path");
  r.bundleRef = j.at("bundle_ref");
  r.status = j.at("status");
  r.conclusion = j.at("conclusion");
  r.awaitingApproval = j.at("awaiting_approval");
  r.createdAt = time(j.at("created_at"));
  r.startedAt = optTime(j.at("started_at"));
  r.completedAt = optTime(j.at("completed_at"));
  r.plan = plans.intern(nlohmann::ordered_json::parse(j.at("plan").get<std::string>()));
  r.inputs = j.at("inputs");
  r.containers = j.value("containers", std::map<std::string, json>{});
  for (const json& x : j.at("jobs")) r.jobs.push_back(decodeJob(x));
  return r;
}

}  // namespace nimb::devserver::codec
