#pragma once
// Users, API tokens and projects.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/fields.h"
#include "api/timestamp.h"
#include "support/error.h"

namespace nimb::api {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  std::string orgId;
};

// A token's record: never the token itself.
struct ApiToken {
  std::string id;
  std::string name;
  std::string prefix;
  NullableStrings scopes;
  std::optional<Timestamp> lastUsedAt;
  std::optional<Timestamp> expiresAt;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
};

struct Project {
  std::string id;
  std::string slug;
  std::string name;
  std::string repoUrl;
  std::string repoFullName;
  std::string localPath;
  std::string defaultBranch;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
};

Status decode(const nlohmann::json& j, User& out);
Status decode(const nlohmann::json& j, ApiToken& out);
Status decode(const nlohmann::json& j, Project& out);
ojson encode(const User& u);
ojson encode(const ApiToken& t);
ojson encode(const Project& p);

}  // namespace nimb::api
