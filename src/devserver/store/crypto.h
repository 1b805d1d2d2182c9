#pragma once
// Secrets at rest and sign-in passwords: AES-256-GCM under a key kept in a
// 0600 file, scrypt for passwords, constant-time comparison.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/hex.h"

namespace nimb::devserver::store {

inline constexpr size_t kKeyBytes = 32;

// n bytes from the system's random source; the process stops when the
// source fails, as nothing minted from it would be safe.
std::string randomBytes(size_t n);

// Reads the key file, or creates it (0600, written whole before it appears)
// when it does not exist. A key file of another size or with group or other
// access is refused: a secret's protection is only that file's.
Expected<std::string> loadOrCreateKey(const std::string& path);

// nonce | ciphertext | tag. The context (where the value belongs) is bound
// in as associated data, so a sealed value moved to another record no
// longer opens. A failing cipher stops the process like a failing random
// source.
std::string seal(std::string_view key, std::string_view value,
                 std::string_view context);
Expected<std::string> unseal(std::string_view key, std::string_view sealed,
                           std::string_view context);

struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex
  uint64_t n = 0;
  uint64_t r = 0;
  uint64_t p = 0;
};

PasswordHash hashPassword(std::string_view password);
bool checkPassword(const PasswordHash& h, std::string_view password);

bool sameBytes(std::string_view a, std::string_view b);

using nimb::fromHex;
using nimb::toHex;

}  // namespace nimb::devserver::store
