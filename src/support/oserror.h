#pragma once
// Errors from system calls, worded "<op> <path>: <reason>" with the reason in
// lower case, so they read like the rest of the program's messages.

#include <string_view>

#include "support/error.h"

namespace nimb {

// op and path may be empty; err is an errno value.
Error osError(std::string_view op, std::string_view path, int err);

}  // namespace nimb
