#pragma once
// A job's private folder under the work root: workspace, temp, step files
// and tool cache, each 0700.

#include <string>

#include "runner/contexts.h"
#include "support/error.h"

namespace nimb::runner {

// Makes a fresh folder for the job (never reused: a name taken by another
// job is skipped).
Expected<Paths> makeJobDir(const std::string& workRoot, const std::string& jobName);

void removeJobDir(const Paths& paths);

}  // namespace nimb::runner
