#pragma once
// Reading the process environment.

#include <cstdlib>
#include <string>

namespace nimb {

// The value of the environment variable name; "" when it is not set.
inline std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace nimb
