#pragma once
// Files only the runner's user may read: credentials and workspaces.

#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb::runner::agent {

// Writes the bytes to a new temporary file beside path with mode 0600, syncs
// it and renames it over path; on failure nothing is left behind.
Status writePrivateFile(const std::string& path, std::string_view bytes);

// The file's bytes, refusing anything but a regular file of at most limit
// bytes that neither group nor others may access.
Expected<std::string> readPrivateFile(const std::string& path, size_t limit);

}  // namespace nimb::runner::agent
