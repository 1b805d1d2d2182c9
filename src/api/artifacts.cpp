// Decoding and JSON forms of artifacts and cache entries.
#include "api/artifacts.h"

namespace nimb::api {

using nlohmann::json;

// created_at goes through requiredTime, so a zero time sent by the server leaves createdAt nullopt
// and encodes back to the same zero text.
Status decode(const json& j, Artifact& a) {
  FieldReader f(j, "artifact");
  f.str("id", a.id).str("run_id", a.runId).str("name", a.name);
  f.i64("size_bytes", a.sizeBytes).str("sha256", a.sha256);
  f.requiredTime("created_at", a.createdAt);
  // size_bytes and run_number read as int64, so an unsigned value above INT64_MAX or a float fails
  // the decode.
  f.time("expires_at", a.expiresAt).i64("run_number", a.runNumber);
  f.str("project_slug", a.projectSlug);
  return f.status();
}

// created_at and last_used_at are both required times; expires_at is optional, and null keeps it
// nullopt.
Status decode(const json& j, CacheEntry& e) {
  FieldReader f(j, "cache entry");
  f.str("id", e.id).str("project_id", e.projectId).str("key", e.key);
  f.str("scope", e.scope).i64("size_bytes", e.sizeBytes);
  f.requiredTime("created_at", e.createdAt);
  f.requiredTime("last_used_at", e.lastUsedAt);
  f.time("expires_at", e.expiresAt);
  return f.status();
}

// On the way out, a nullopt createdAt writes the zero time while a nullopt expiresAt writes null.
ojson encode(const Artifact& a) {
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

ojson encode(const CacheEntry& e) {
  return ojson{{"id", e.id},
               {"project_id", e.projectId},
               {"key", e.key},
               {"scope", e.scope},
               {"size_bytes", e.sizeBytes},
               {"created_at", requiredTimeJson(e.createdAt)},
               {"last_used_at", requiredTimeJson(e.lastUsedAt)},
               {"expires_at", timeJson(e.expiresAt)}};
}

}  // namespace nimb::api
