#pragma once
// Sign-in records of the control plane and the password prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/cli.h"
#include "shell/out.h"
#include "support/error.h"

namespace nimb {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  std::string orgId;
};

struct ApiToken {
  std::string id;
  std::string name;
  std::string prefix;
  std::optional<std::vector<std::string>> scopes;  // null stays null
  std::optional<Timestamp> lastUsedAt;
  std::optional<Timestamp> expiresAt;
  std::optional<Timestamp> createdAt;
};

Result<User> decodeUser(const nlohmann::json& j);
Result<ApiToken> decodeApiToken(const nlohmann::json& j);
nlohmann::ordered_json userJSON(const User& u);
nlohmann::ordered_json apiTokenJSON(const ApiToken& t);

// Writes the prompt to the error stream and reads one line: from the
// terminal without echo when standard input is one, else as it comes with
// the line ending removed.
Result<std::string> readPassword(Cli& c, std::string_view prompt);

}  // namespace nimb
