#pragma once
// Environment variables set for one scope: a test leaves the process's
// environment as it found it.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace nimb::testing_support {

// Sets (or, with nullopt, unsets) variables and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::map<std::string, std::optional<std::string>> vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(k, v);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) apply(k, v);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& k, const std::optional<std::string>& v) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace nimb::testing_support
