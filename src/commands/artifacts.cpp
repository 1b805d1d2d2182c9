#include "commands/artifacts.h"

#include "commands/fleet_fields.h"
#include "support/atomic_file.h"

namespace nimb {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

Result<artifact> decodeArtifact(const json& v) {
  artifact a;
  FieldReader f(v, "artifact");
  f.str("id", a.id).str("run_id", a.runId).str("name", a.name);
  f.i64("size_bytes", a.sizeBytes).str("sha256", a.sha256);
  readRequiredTime(f, "created_at", a.createdAt);
  f.time("expires_at", a.expiresAt).i64("run_number", a.runNumber);
  f.str("project_slug", a.projectSlug);
  NIMB_TRY(f.status());
  return a;
}

Result<cacheEntry> decodeCacheEntry(const json& v) {
  cacheEntry e;
  FieldReader f(v, "cache entry");
  f.str("id", e.id).str("project_id", e.projectId).str("key", e.key);
  f.str("scope", e.scope).i64("size_bytes", e.sizeBytes);
  readRequiredTime(f, "created_at", e.createdAt);
  readRequiredTime(f, "last_used_at", e.lastUsedAt);
  f.time("expires_at", e.expiresAt);
  NIMB_TRY(f.status());
  return e;
}

}  // namespace

Result<std::vector<artifact>> decodeArtifacts(const json& answer) {
  return decodeAnswerList<artifact>(answer, "artifacts", "artifacts",
                                    decodeArtifact);
}

Result<std::vector<cacheEntry>> decodeCacheEntries(const json& answer) {
  return decodeAnswerList<cacheEntry>(answer, "entries", "cache entries",
                                      decodeCacheEntry);
}

ojson toJSON(const artifact& a) {
  return ojson{{"id", a.id},
               {"run_id", a.runId},
               {"name", a.name},
               {"size_bytes", a.sizeBytes},
               {"sha256", a.sha256},
               {"created_at", requiredTimeJson(a.createdAt)},
               {"expires_at", timeJson(a.expiresAt)},
               {"run_number", a.runNumber},
               {"project_slug", a.projectSlug}};
}

ojson toJSON(const cacheEntry& e) {
  return ojson{{"id", e.id},
               {"project_id", e.projectId},
               {"key", e.key},
               {"scope", e.scope},
               {"size_bytes", e.sizeBytes},
               {"created_at", requiredTimeJson(e.createdAt)},
               {"last_used_at", requiredTimeJson(e.lastUsedAt)},
               {"expires_at", timeJson(e.expiresAt)}};
}

namespace {

// The zero time lies before anything the clock holds: it always shows as
// its date.
std::string age(const std::optional<Timestamp>& t, SysTime now) {
  return t ? rel(t, now) : std::string("0001-01-01");
}

}  // namespace

std::vector<std::string> artifactCells(const artifact& a, SysTime now) {
  return {shortID(a.id),          a.name,
          a.projectSlug,          std::to_string(a.runNumber),
          humanBytes(a.sizeBytes), age(a.createdAt, now)};
}

std::vector<std::string> cacheCells(const cacheEntry& e, SysTime now) {
  return {shortID(e.id), e.key, e.scope, humanBytes(e.sizeBytes),
          age(e.lastUsedAt, now)};
}

Result<std::vector<artifact>> listArtifacts(const Client& api,
                                            const Context& ctx,
                                            std::string_view limit) {
  Query q;
  if (!limit.empty()) q["limit"] = {std::string(limit)};
  json answer;
  NIMB_TRY(api.get(ctx, "/artifacts", &q, &answer));
  return decodeArtifacts(answer);
}

Status downloadArtifact(const Client& api, const Context& ctx,
                        std::string_view id, const std::string& path) {
  Result<std::unique_ptr<AtomicFile>> file = AtomicFile::create(path);
  if (!file.ok()) return file.error();
  NIMB_TRY(api.download(ctx, "/artifacts/" + pathSegment(id) + "/download",
                        **file));
  return (*file)->commit();
}

}  // namespace nimb
