#pragma once
// Remote execution of the working tree: live logs of the run and the
// download of its artifacts.

#include <ostream>
#include <string>

#include "client/client.h"
#include "commands/runs.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

// Polls the run until its status is "completed" or "cancelled", printing
// each started step's header, new log text and closing line to w. final
// holds the last run record read, also when the context ended the polling.
Status streamRun(const Client& api, const Context& ctx, std::ostream& w,
                 const std::string& runId, api::Run& final);

// Downloads the run's artifacts into dir as NAME.tar.gz; a name that would
// place its file outside dir is refused.
Status pullArtifacts(const Client& api, const Context& ctx, std::ostream& w,
                     const std::string& runId, const std::string& dir);

}  // namespace nimb
