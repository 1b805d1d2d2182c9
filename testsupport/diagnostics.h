#pragma once
// Shared by the compiler's tests: findings as one comparable line each.

#include <string>
#include <vector>

#include "workflows/model.h"

namespace nimb::workflows::testing_support {

// "level code path: message"
inline std::string show(const Diagnostic& d) {
  return d.Level + " " + d.Code + " " + d.Path + ": " + d.Message;
}

inline std::vector<std::string> show(const std::vector<Diagnostic>& list) {
  std::vector<std::string> out;
  for (const Diagnostic& d : list) out.push_back(show(d));
  return out;
}

}  // namespace nimb::workflows::testing_support
