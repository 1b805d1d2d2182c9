// Decoding and JSON forms of users, API tokens and projects.
#include "api/accounts.h"

namespace nimb::api {

using nlohmann::json;

// Each decode fills only the fields whose keys are present and not null. After a wrong type, the
// rest of the chain reads nothing, and status() returns that first error.
Status decode(const json& j, User& u) {
  FieldReader f(j, "user");
  f.str("id", u.id).str("email", u.email).str("name", u.name)
      .str("role", u.role).str("org_id", u.orgId);
  return f.status();
}

// scopes keeps null apart from an empty list; all three times use the optional reader, so an
// absent created_at stays nullopt.
Status decode(const json& j, ApiToken& t) {
  FieldReader f(j, "token");
  f.str("id", t.id).str("name", t.name).str("prefix", t.prefix)
      .strings("scopes", t.scopes).time("last_used_at", t.lastUsedAt)
      .time("expires_at", t.expiresAt).time("created_at", t.createdAt);
  return f.status();
}

Status decode(const json& j, Project& p) {
  FieldReader f(j, "project");
  f.str("id", p.id).str("slug", p.slug).str("name", p.name)
      .str("repo_url", p.repoUrl).str("repo_full_name", p.repoFullName)
      .str("local_path", p.localPath).str("default_branch", p.defaultBranch)
      .time("created_at", p.createdAt);
  return f.status();
}

// ojson keeps insertion order, so the keys are written in exactly this order.
ojson encode(const User& u) {
  return ojson{{"id", u.id},
               {"email", u.email},
               {"name", u.name},
               {"role", u.role},
               {"org_id", u.orgId}};
}

// created_at is always written, as the zero time when unset, while the other times and a null
// scopes become JSON null.
ojson encode(const ApiToken& t) {
  return ojson{{"id", t.id},
               {"name", t.name},
               {"prefix", t.prefix},
               {"scopes", stringsJson(t.scopes)},
               {"last_used_at", timeJson(t.lastUsedAt)},
               {"expires_at", timeJson(t.expiresAt)},
               {"created_at", requiredTimeJson(t.createdAt)}};
}

// An unset createdAt is written as the zero time text rather than null.
ojson encode(const Project& p) {
  return ojson{{"id", p.id},
               {"slug", p.slug},
               {"name", p.name},
               {"repo_url", p.repoUrl},
               {"repo_full_name", p.repoFullName},
               {"local_path", p.localPath},
               {"default_branch", p.defaultBranch},
               {"created_at", requiredTimeJson(p.createdAt)}};
}

}  // namespace nimb::api
