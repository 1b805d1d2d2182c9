#pragma once
// Confining file access to a tree: a path is judged by where its links
// really lead, not by its text.

#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb {

// The absolute path with every link resolved; fails like open would
// ("open <path>: <reason>") when the path does not exist.
Expected<std::string> realPath(const std::string& path);

// True when the resolved path real is root itself or lies below it (both
// from realPath).
bool pathWithin(std::string_view real, std::string_view root);

}  // namespace nimb
