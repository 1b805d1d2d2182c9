/*
 * Converts User and ApiToken records between the server's JSON and the structs, in both
 * directions. Each decoder chains its field reads on one FieldReader and checks them once through
 * f.status(). Token scopes are decoded apart because the key is optional and must hold only
 * strings. The encoders use ordered_json, so keys come out in the order they are assigned here.
 */
#include "commands/auth.h"

#include "commands/json_fields.h"

namespace nimb {

using nlohmann::json;
using nlohmann::ordered_json;

Result<User> decodeUser(const json& j) {
  User u;
  FieldReader f(j, "user");
  f.str("id", u.id).str("email", u.email).str("name", u.name)
      .str("role", u.role).str("org_id", u.orgId);
  NIMB_TRY(f.status());
  return u;
}

Result<ApiToken> decodeApiToken(const json& j) {
  ApiToken t;
  FieldReader f(j, "token");
  f.str("id", t.id).str("name", t.name).str("prefix", t.prefix)
      .time("last_used_at", t.lastUsedAt).time("expires_at", t.expiresAt)
      .time("created_at", t.createdAt);
  NIMB_TRY(f.status());
  // Without a "scopes" key, t.scopes stays unset, and apiTokenJSON writes it back as null.
  if (const json* s = f.find("scopes")) {
    std::vector<std::string> scopes;
    NIMB_TRY(decodeList(s, "token scopes", scopes, [](const json& v) -> Result<std::string> {
      if (!v.is_string()) return errorf("decode token: scopes is not a list of strings");
      return v.get<std::string>();
    }));
    t.scopes = std::move(scopes);
  }
  return t;
}

ordered_json userJSON(const User& u) {
  ordered_json j;
  j["id"] = u.id;
  j["email"] = u.email;
  j["name"] = u.name;
  j["role"] = u.role;
  j["org_id"] = u.orgId;
  return j;
}

ordered_json apiTokenJSON(const ApiToken& t) {
  ordered_json j;
  j["id"] = t.id;
  j["name"] = t.name;
  j["prefix"] = t.prefix;
  j["scopes"] = t.scopes ? ordered_json(*t.scopes) : ordered_json(nullptr);
  j["last_used_at"] = timeJson(t.lastUsedAt);
  j["expires_at"] = timeJson(t.expiresAt);
  j["created_at"] = requiredTimeJson(t.createdAt);
  return j;
}

}  // namespace nimb
