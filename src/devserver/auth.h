#pragma once
// Users and API tokens of the local control plane.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/accounts.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver {

// The record is the one the API answers with: nothing of it is private.
using User = api::User;

struct TokenRecord {
  std::string id;
  std::string userId;
  std::string name;
  std::string prefix;  // shown to users; the token itself is never kept
  std::string hash;    // SHA-256 of the token, hex
  std::vector<std::string> scopes;
  std::string createdAt;
  std::optional<std::string> lastUsedAt;
  std::optional<std::string> expiresAt;
  long long expiresUnix = 0;  // 0: never
  long long seq = 0;          // creation order, for listing
};

struct AuthState {
  std::vector<User> users;
  store::PasswordHash password;  // of the one sign-in user
  std::map<std::string, TokenRecord> tokens;  // by id
  long long nextSeq = 1;
};

}  // namespace nimb::devserver
