/*
 * Converts a JobOrder to and from JSON. toJSON writes every field, with the source kind written as
 * its name. jobOrderFromJSON type-checks each field, leaves defaults for absent or null fields,
 * and stops at the first error. One table maps kinds in both directions, so every name written is
 * one the reader accepts.
 */
#include "runner/job_order.h"

namespace nimb::runner {

using nlohmann::json;

namespace {

struct KindName {
  JobSource::Kind kind;
  const char* name;
};
// Shared by parseKind and sourceKindName. A new Kind needs an entry here in order to round-trip.
constexpr KindName kKinds[] = {
    {JobSource::Kind::Bundle, "bundle"},
    {JobSource::Kind::GitCommit, "git"},
    {JobSource::Kind::Folder, "folder"},
    {JobSource::Kind::None, "none"},
};

Expected<JobSource::Kind> parseKind(const std::string& s) {
  for (const KindName& k : kKinds)
    if (s == k.name) return k.kind;
  return errorf("job order: unknown source kind \"{}\"", s);
}

// Reads an optional field of one JSON type; a present field of another
// type is an error naming it.
template <typename T>
Status field(const json& j, const char* key, T& out) {
  // An absent or null key leaves out unchanged, so attempt keeps its default of 1. A failed
  // nlohmann conversion becomes one line naming the key.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Status::OK();
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    return errorf("job order: field \"{}\" has the wrong type", key);
  }
  return Status::OK();
}

Status objectField(const json& j, const char* key, json& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Status::OK();
  // Unlike field, a value of any other kind is rejected, so a string or array "plan" fails with
  // "must be an object".
  if (!it->is_object()) return errorf("job order: field \"{}\" must be an object", key);
  out = *it;
  return Status::OK();
}

}  // namespace

const char* sourceKindName(JobSource::Kind k) {
  for (const KindName& n : kKinds)
    if (n.kind == k) return n.name;
  // A kind missing from the table is written as "none".
  return "none";
}

json toJSON(const JobOrder& s) {
  json j;
  j["run_id"] = s.runId;
  j["job_id"] = s.jobId;
  j["job_key"] = s.jobKey;
  j["run_number"] = s.runNumber;
  j["attempt"] = s.attempt;
  j["plan"] = s.plan;
  j["github"] = s.github;
  j["inputs"] = s.inputs;
  j["needs"] = s.needs;
  j["strategy"] = s.strategy;
  j["container"] = s.container;
  j["secrets"] = s.secrets;
  j["source"] = {{"kind", sourceKindName(s.source.kind)},
                 {"path", s.source.path},
                 {"commit", s.source.commit},
                 {"bundle_ref", s.source.bundleRef}};
  j["shard"] = s.shard;
  j["shards"] = s.shards;
  return j;
}

Expected<JobOrder> jobOrderFromJSON(const json& j) {
  if (!j.is_object()) return errorf("job order: not a JSON object");
  JobOrder s;
  NIMB_TRY(field(j, "run_id", s.runId));
  NIMB_TRY(field(j, "job_id", s.jobId));
  NIMB_TRY(field(j, "job_key", s.jobKey));
  NIMB_TRY(field(j, "run_number", s.runNumber));
  NIMB_TRY(field(j, "attempt", s.attempt));
  NIMB_TRY(objectField(j, "plan", s.plan));
  NIMB_TRY(objectField(j, "github", s.github));
  NIMB_TRY(objectField(j, "inputs", s.inputs));
  NIMB_TRY(objectField(j, "needs", s.needs));
  NIMB_TRY(objectField(j, "strategy", s.strategy));
  NIMB_TRY(objectField(j, "container", s.container));
  NIMB_TRY(field(j, "secrets", s.secrets));
  NIMB_TRY(field(j, "shard", s.shard));
  NIMB_TRY(field(j, "shards", s.shards));
  json src;
  // Without a source object, the kind stays None and the path fields stay empty.
  NIMB_TRY(objectField(j, "source", src));
  if (src.is_object()) {
    // A source object without a "kind" counts as "none".
    std::string kind = "none";
    NIMB_TRY(field(src, "kind", kind));
    Expected<JobSource::Kind> k = parseKind(kind);
    NIMB_TRY(k);
    s.source.kind = *k;
    NIMB_TRY(field(src, "path", s.source.path));
    NIMB_TRY(field(src, "commit", s.source.commit));
    NIMB_TRY(field(src, "bundle_ref", s.source.bundleRef));
  }
  // Checked last, so an earlier wrong-type field is reported first. An absent or null plan stays a
  // null JSON value and fails here.
  if (!s.plan.is_object()) return errorf("job order: field \"plan\" is missing");
  return s;
}

}  // namespace nimb::runner
