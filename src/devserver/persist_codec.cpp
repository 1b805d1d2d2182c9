/*
 * Turns each store record into the ordered JSON document its table row holds, and turns that
 * document back into the record. Most encoders start from the record's shared API form, built at
 * exact precision, and then add the keys only the server keeps. The decoders read the shared form
 * with api::decode and pick up the extra keys with a FieldReader, whose status reports the outcome
 * of the whole chain of reads. Runs nest jobs and jobs nest steps, so encoding and decoding
 * recurse through file-local helpers. Projects compile their stored workflow sources again on
 * load, and runs take their plan from a PlanPool.
 */
#include "devserver/persist_codec.h"

#include "devserver/answers.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver::codec {

namespace {

// An enrollment token's time as nanoseconds since the epoch: exact, so a
// reload compares equal.
json t(FleetTime v) { return v.time_since_epoch().count(); }
// This is the inverse of t. It rebuilds the time point from the stored tick count, so the
// duration's rep must match what t wrote. A value that is not a number makes get throw.
FleetTime time(const json& j) {
  return FleetTime(FleetTime::duration(j.get<FleetTime::duration::rep>()));
}
// A list of texts the record always holds (null reads as empty).
std::vector<std::string> textsOf(api::NullableStrings l) {
  // When the list is present it is moved out, which leaves the caller's NullableStrings
  // moved-from. A null list gives an empty vector.
  return l ? std::move(*l) : std::vector<std::string>{};
}

}  // namespace

// The shared form of a record, then the keys the server keeps to itself.

ojson encode(const User& u, const store::PasswordHash& pw) {
  // The shared user form comes first, so password is the last key in the row.
  ojson o = api::encode(u);
  // The hash and its cost parameters n, r and p sit in a nested object under password, beside the
  // shared user fields.
  o["password"] = {{"salt", pw.salt}, {"hash", pw.hash},
                   {"n", pw.n}, {"r", pw.r}, {"p", pw.p}};
  return o;
}

Status decode(const json& j, User& u, store::PasswordHash& pw) {
  NIMB_TRY(api::decode(j, u));
  // FieldReader is used here only for find, so a missing password object is reported before any of
  // its fields are read.
  const json* p = api::FieldReader(j, "user").find("password");
  if (p == nullptr) return errorf("decode user: password is missing");
  api::FieldReader f(*p, "password");
  int64_t n = 0, r = 0, par = 0;
  // The chained reads fill pw's salt and hash and the three locals in turn. f.status() then gives
  // the outcome of the whole chain, so pw may be partly filled when decoding fails.
  f.str("salt", pw.salt).str("hash", pw.hash).i64("n", n).i64("r", r)
      .i64("p", par);
  // The cost parameters are read as signed 64-bit values and stored as the unsigned type of
  // PasswordHash.
  pw.n = static_cast<uint64_t>(n);
  pw.r = static_cast<uint64_t>(r);
  pw.p = static_cast<uint64_t>(par);
  return f.status();
}

ojson encode(const Runner& r) {
  ojson o = api::encode(toApi(r, Precision::Exact));
  o["auto_update"] = r.autoUpdate;
  // Only the hash: a restart must not make every joined runner enroll again.
  o["credential_hash"] = r.credentialHash;
  return o;
}

Status decode(const json& j, Runner& r) {
  NIMB_TRY(api::decode(j, r));
  // When the key is absent, optStr leaves the optional empty and the runner gets an empty hash.
  // The golden row rn1 gains credential_hash "" this way.
  std::optional<std::string> hash;  // absent in records of older releases
  NIMB_TRY(api::FieldReader(j, "runner")
               .boolean("auto_update", r.autoUpdate)
               .optStr("credential_hash", hash)
               .status());
  r.credentialHash = hash.value_or("");
  return Status();
}

// Artifacts and cache entries name the file that holds their bytes.
template <typename T>
ojson withBlob(const T& x) {
  // Artifacts and cache entries share this path: both have an API form through toApi and a blob
  // field.
  ojson o = api::encode(toApi(x, Precision::Exact));
  o["blob"] = x.blob;
  return o;
}

template <typename T>
Status readWithBlob(const json& j, T& x, const char* what) {
  NIMB_TRY(api::decode(j, x));
  return api::FieldReader(j, what).str("blob", x.blob).status();
}

ojson encode(const StoredArtifact& a) { return withBlob(a); }
Status decode(const json& j, StoredArtifact& a) {
  return readWithBlob(j, a, "artifact");
}
ojson encode(const CacheEntry& e) { return withBlob(e); }
Status decode(const json& j, CacheEntry& e) {
  return readWithBlob(j, e, "cache entry");
}

// The sealed value is hex: the document is text, and it holds no clear
// byte of the value.
ojson encode(const Secret& s) {
  ojson o = api::encode(toApi(s, Precision::Exact));
  o["sealed"] = store::toHex(s.sealed);
  return o;
}

Status decode(const json& j, Secret& s) {
  NIMB_TRY(api::decode(j, s));
  std::string hex;
  NIMB_TRY(api::FieldReader(j, "secret").str("sealed", hex).status());
  // The hex text goes back to the sealed bytes. unseal later checks them against secretContext.
  s.sealed = store::fromHex(hex);
  return Status();
}

ojson encode(const std::string& slug, const Environment& e) {
  ojson o = api::encode(toApi(e, Precision::Exact));
  // Environments belong to a project, so the project's slug is stored beside the environment and
  // handed back through decode's slug argument.
  o["project_slug"] = slug;
  return o;
}

Status decode(const json& j, Environment& e, std::string& slug) {
  NIMB_TRY(api::decode(j, e));
  return api::FieldReader(j, "environment").str("project_slug", slug).status();
}

ojson encode(const Project& p) {
  ojson wfs = ojson::array();
  for (const ProjectWorkflow& w : p.workflows)
    wfs.push_back({{"id", w.id}, {"path", w.path}, {"source", w.source}});
  ojson o = api::encode(toApi(p, Precision::Exact));
  o["sha"] = p.sha;
  // This key is assigned after the shared form, so the row holds this list under workflows.
  o["workflows"] = std::move(wfs);
  return o;
}

Status decode(const json& j, Project& p) {
  NIMB_TRY(api::decode(j, p));
  api::FieldReader f(j, "project");
  f.str("sha", p.sha);
  // sha is read and checked before any workflow is touched, because checkoutReader below needs it.
  NIMB_TRY(f.status());
  // Stored holds the raw pieces until every entry has decoded, so one bad entry fails the list
  // before anything is compiled.
  struct Stored {
    std::string id;
    SourceFile file;
  };
  std::vector<Stored> stored;
  NIMB_TRY(api::decodeList(f.find("workflows"), "project workflows", stored,
                           [](const json& w) -> Expected<Stored> {
    Stored out;
    NIMB_TRY(api::FieldReader(w, "project workflow").str("id", out.id)
                 .str("path", out.file.path).str("source", out.file.content)
                 .status());
    return out;
  }));
  // A Git checkout answers for the commit; a plain folder as it is.
  SourceReader read = checkoutReader(p.localPath, p.sha, true);
  for (const Stored& w : stored) {
    p.workflows.push_back(compileWorkflowFile(w.file, read));
    // Compiling yields a new workflow object, so the id it was saved under is put back afterwards.
    p.workflows.back().id = w.id;
  }
  return Status();
}

// A token keeps its times as the texts it answers with.
ojson encode(const TokenRecord& x) {
  ojson o = api::encode(toApi(x));
  o["user_id"] = x.userId;
  o["hash"] = x.hash;
  o["expires_unix"] = x.expiresUnix;
  o["seq"] = x.seq;
  return o;
}

Status decode(const json& j, TokenRecord& x) {
  api::ApiToken a;
  NIMB_TRY(api::decode(j, a));
  // Each parsed timestamp is formatted back into the string the record keeps. In the golden row
  // t1, the token times come back as the same texts.
  auto text = [](const std::optional<api::Timestamp>& t) {
    return t ? std::optional(api::formatTimestamp(*t)) : std::nullopt;
  };
  x.id = a.id;
  x.name = a.name;
  x.prefix = a.prefix;
  x.scopes = textsOf(std::move(a.scopes));
  // createdAt is a plain string in the record, so a missing created_at becomes an empty string
  // rather than null.
  x.createdAt = text(a.createdAt).value_or("");
  x.lastUsedAt = text(a.lastUsedAt);
  x.expiresAt = text(a.expiresAt);
  int64_t expires = 0, seq = 0;
  api::FieldReader f(j, "token");
  f.str("user_id", x.userId).str("hash", x.hash).i64("expires_unix", expires)
      .i64("seq", seq);
  x.expiresUnix = expires;
  x.seq = seq;
  return f.status();
}

json encode(const EnrollToken& x) {
  // Plain json orders keys alphabetically, so this document does not depend on insertion order.
  // Its golden row is therefore written back unchanged.
  return {{"id", x.id}, {"name", x.name}, {"token_hash", x.tokenHash},
          {"expires_at", t(x.expiresAt)}};
}

EnrollToken decodeEnrollToken(const json& j) {
  // The brace initialisation follows EnrollToken's member order: id, name, token hash, expiry.
  return {j.at("id"), j.at("name"), j.at("token_hash"), time(j.at("expires_at"))};
}

// A deployment, a run, its jobs and steps are kept in the form they are
// answered in, at full precision, and read back from it.

ojson encode(const Deployment& d) {
  ojson o = api::encode(toApi(d, Precision::Exact));
  o["id"] = d.id;
  o["wait_minutes"] = d.waitMinutes;
  // stamp wraps the time point so that timeJson writes it at full precision. The golden d1 row
  // shows fractional seconds kept this way.
  o["created_at"] = api::timeJson(stamp(d.createdAt));
  return o;
}

Status decode(const json& j, Deployment& d) {
  api::Deployment a;
  NIMB_TRY(api::decode(j, a));
  d.environmentName = a.environmentName;
  // The shared form holds status as a typed value; the record keeps its text.
  d.status = a.status.text();
  d.jobId = a.jobId;
  d.jobName = a.jobName;
  // Counts arrive as 64-bit integers in the shared form and are narrowed to int here.
  d.runNumber = static_cast<int>(a.runNumber);
  d.projectSlug = a.projectSlug;
  d.ref = a.ref;
  d.requiredApprovals = static_cast<int>(a.requiredApprovals);
  api::FieldReader f(j, "deployment");
  int64_t wait = 0;
  std::optional<api::Timestamp> created;
  f.str("id", d.id).i64("wait_minutes", wait).time("created_at", created);
  NIMB_TRY(f.status());
  d.waitMinutes = static_cast<int>(wait);
  d.createdAt = instant(created);
  // The approvals list is decoded last, and its Status is the result of the whole decode. Each
  // element's user key fills Approval::by.
  return api::decodeList(f.find("approvals"), "approvals", d.approvals,
                         [](const json& el) -> Expected<Approval> {
    Approval out;
    std::optional<api::Timestamp> at;
    NIMB_TRY(api::FieldReader(el, "approval").str("user", out.by)
                 .time("at", at).status());
    out.at = instant(at);
    return out;
  });
}

namespace {

// Only the instant of an api::Timestamp is kept. An absent timestamp stays absent.
std::optional<FleetTime> instantOf(const std::optional<api::Timestamp>& t) {
  if (!t) return std::nullopt;
  return t->at;
}

// This is the reverse of instantOf. Absent stays absent, and a present time goes through stamp so
// it is written at full precision.
std::optional<api::Timestamp> exact(const std::optional<FleetTime>& t) {
  if (!t) return std::nullopt;
  return stamp(*t);
}

ojson encode(const SimStep& st) {
  ojson o = api::encode(toApi(st, Precision::Exact));
  // The diagnosis keeps its key order as text.
  o["diagnosis"] = st.diagnosis.dump();
  o["log_capped"] = st.logCapped;
  o["last_lines"] = st.lastLines;
  o["fix_applied"] = st.fixApplied;
  return o;
}

Expected<SimStep> decodeStep(const json& j) {
  api::Step a;
  NIMB_TRY(api::decode(j, a));
  SimStep st;
  st.id = a.id;
  st.number = static_cast<int>(a.number);
  st.name = a.name;
  st.status = a.status.text();
  st.conclusion = a.conclusion.text();
  // exitCode is set only when the shared form has one. A step without an exit code keeps the
  // default.
  if (a.exitCode) st.exitCode = static_cast<int>(*a.exitCode);
  st.startedAt = instantOf(a.startedAt);
  st.completedAt = instantOf(a.finishedAt);
  api::FieldReader f(j, "step");
  // Starts as the text null so that, if str leaves it untouched, parse below still gets valid
  // JSON.
  std::string diagnosis = "null";
  api::NullableStrings lastLines;
  f.str("diagnosis", diagnosis).boolean("log_capped", st.logCapped)
      .strings("last_lines", lastLines).boolean("fix_applied", st.fixApplied);
  NIMB_TRY(f.status());
  st.lastLines = textsOf(std::move(lastLines));
  // parse throws on text that is not JSON. This error is outside the FieldReader status.
  st.diagnosis = nlohmann::ordered_json::parse(diagnosis);
  return st;
}

ojson encode(const SimJob& x) {
  ojson steps = ojson::array();
  // Steps are encoded through the SimStep overload above, one object per step in order.
  for (const SimStep& st : x.steps) steps.push_back(encode(st));
  ojson o = api::encode(toApi(x, Precision::Exact));
  o["steps"] = std::move(steps);
  o["environment"] = x.environment;
  o["needs"] = x.needs;
  o["started_at"] = api::timeJson(exact(x.startedAt));
  o["completed_at"] = api::timeJson(exact(x.completedAt));
  o["job_id"] = x.jobId;
  o["runs_on"] = x.runsOn;
  o["if"] = x.ifCond;
  o["fail_fast"] = x.failFast;
  o["continue_on_error"] = x.continueOnError;
  o["matrix"] = x.matrix;
  o["shard"] = x.shard;
  o["shards"] = x.shards;
  o["ready"] = x.ready;
  // Absent times are written through timeJson; the golden run row shows lease_until as null.
  o["lease_until"] = api::timeJson(exact(x.leaseUntil));
  o["stop_pending"] = x.stopPending;
  o["outputs"] = x.outputs;
  return o;
}

Expected<SimJob> decodeJob(const json& j) {
  api::Job a;
  NIMB_TRY(api::decode(j, a));
  SimJob x;
  x.id = a.id;
  x.key = a.key;
  x.name = a.name;
  x.status = a.status.text();
  x.conclusion = a.conclusion.text();
  x.runnerId = a.runnerId;
  x.runnerName = a.runnerName;
  x.attempt = static_cast<int>(a.attempt);
  x.error = a.error;
  api::FieldReader f(j, "job");
  api::NullableStrings needs, runsOn;
  std::optional<api::Timestamp> started, completed, lease;
  int64_t shard = 0, shards = 0;
  f.str("environment", x.environment).strings("needs", needs)
      .time("started_at", started).time("completed_at", completed)
      .str("job_id", x.jobId).strings("runs_on", runsOn).str("if", x.ifCond)
      .boolean("fail_fast", x.failFast)
      .boolean("continue_on_error", x.continueOnError)
      .boolean("matrix", x.matrix).i64("shard", shard).i64("shards", shards)
      .boolean("ready", x.ready).time("lease_until", lease)
      .boolean("stop_pending", x.stopPending);
  NIMB_TRY(f.status());
  x.needs = textsOf(std::move(needs));
  x.runsOn = textsOf(std::move(runsOn));
  x.startedAt = instantOf(started);
  x.completedAt = instantOf(completed);
  x.leaseUntil = instantOf(lease);
  x.shard = static_cast<int>(shard);
  x.shards = static_cast<int>(shards);
  if (const json* out = f.find("outputs")) {
    // outputs is read only when present. get throws unless it is an object whose values are all
    // strings.
    x.outputs = out->get<std::map<std::string, std::string>>();
  }
  // Steps are decoded last, and a failure in any step fails the whole job.
  NIMB_TRY(api::decodeList(f.find("steps"), "job steps", x.steps, decodeStep));
  return x;
}

}  // namespace

ojson encode(const SimRun& r) {
  ojson jobs = ojson::array();
  for (const SimJob& x : r.jobs) jobs.push_back(encode(x));
  ojson o = api::encode(toApi(r, Precision::Exact));
  o["project_id"] = r.projectId;
  o["workflow_id"] = r.workflowId;
  o["bundle_ref"] = r.bundleRef;
  o["awaiting_approval"] = r.awaitingApproval;
  // The plan keeps its key order as text: the run detail shows it as it
  // was compiled.
  o["plan"] = r.plan.get().dump();
  o["inputs"] = api::toOrdered(r.inputs);
  // containers is turned into plain json first, then into the ordered form the row uses.
  o["containers"] = api::toOrdered(json(r.containers));
  o["jobs"] = std::move(jobs);
  return o;
}

Status decode(const json& j, SimRun& r, PlanPool& plans) {
  api::Run a;
  NIMB_TRY(api::decode(j, a));
  r.id = a.id;
  r.number = static_cast<int>(a.runNumber);
  r.event = a.event;
  r.ref = a.ref;
  r.sha = a.sha;
  r.actor = a.actor;
  r.status = a.status.text();
  r.conclusion = a.conclusion.text();
  r.trustLevel = a.trustLevel;
  r.workflowName = a.workflowName;
  r.workflowPath = a.workflowPath;
  r.projectSlug = a.projectSlug;
  r.createdAt = instant(a.createdAt);
  r.startedAt = instantOf(a.startedAt);
  r.completedAt = instantOf(a.completedAt);
  api::FieldReader f(j, "run");
  // Same null default as a step's diagnosis, so parse always gets valid JSON text.
  std::string plan = "null";
  f.str("project_id", r.projectId).str("workflow_id", r.workflowId)
      .str("bundle_ref", r.bundleRef)
      .boolean("awaiting_approval", r.awaitingApproval).str("plan", plan);
  NIMB_TRY(f.status());
  // intern hands back the pool's handle for this plan. RunsShareTheirWorkflowsPlan checks that
  // runs of one workflow hold the same copy after a reload.
  r.plan = plans.intern(nlohmann::ordered_json::parse(plan));
  // inputs is copied only when present; otherwise the run keeps whatever it already holds.
  if (const json* in = f.find("inputs")) r.inputs = *in;
  if (const json* c = f.find("containers")) {
    r.containers = c->get<std::map<std::string, json>>();
  }
  // Jobs are decoded last, and their list status is the result of the whole run decode.
  return api::decodeList(f.find("jobs"), "jobs", r.jobs, decodeJob);
}

}  // namespace nimb::devserver::codec
