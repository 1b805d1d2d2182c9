/*
 * Checks user-given artifact names and cache keys and returns an error that quotes the refused
 * value and states the rule. Artifact names also refuse path separators and the names "." and
 * "..". Cache keys refuse only commas, besides length and control bytes.
 */
#include "runner/agent/names.h"

#include "support/quote.h"

namespace nimb::runner::agent {

namespace {

constexpr size_t kMaxArtifactName = 255;
constexpr size_t kMaxCacheKey = 512;

// Bytes below 0x20, NUL included, and DEL 0x7f.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

Status checkArtifactName(std::string_view name) {
  bool bad = name.empty() || name.size() > kMaxArtifactName || name == "." ||
             name == "..";
  // Each byte is checked even after bad is set, so the whole name is read.
  for (unsigned char c : name) bad = bad || isControl(c) || c == '/' || c == '\\';
  if (bad) {
    return errorf(
        "artifact name {} is not allowed: 1 to {} characters without /, \\ or "
        "control characters",
        quote(name), kMaxArtifactName);
  }
  return Status();
}

Status checkCacheKey(std::string_view key) {
  bool bad = key.empty() || key.size() > kMaxCacheKey;
  for (unsigned char c : key) bad = bad || isControl(c) || c == ',';
  if (bad) {
    return errorf(
        "cache key {} is not allowed: 1 to {} characters without commas or "
        "control characters",
        quote(key), kMaxCacheKey);
  }
  return Status();
}

}  // namespace nimb::runner::agent
