#pragma once
// Files of an uploaded working-tree bundle (a tar.gz in memory), read by
// their path: what an `exec` run compiles its workflow and the local
// reusable workflows it calls from.

#include <string>

#include "devserver/projects.h"

namespace nimb::devserver {

// A reader over a copy of the bundle's bytes. Only regular files of at most
// 1 MiB are read.
SourceReader bundleReader(std::string bundle);

}  // namespace nimb::devserver
