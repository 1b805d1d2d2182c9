/*
 * Declares one handler for each command. Each handler writes through the Cli it is given and
 * reports its outcome as a Status. Most handlers also take a Context. config, lint and split take
 * only the Cli and their arguments.
 */
#pragma once
// Every command handler. A handler that is not built yet is simply absent
// from the dispatch table.

#include <string>
#include <vector>

#include "shell/cli.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

using Args = std::vector<std::string>;

Status cmdLogin(Cli& c, const Context& ctx, const Args& args);
// Logout and whoami take no arguments at all.
Status cmdLogout(Cli& c, const Context& ctx);
Status cmdWhoami(Cli& c, const Context& ctx);
Status cmdToken(Cli& c, const Context& ctx, const Args& args);
Status cmdConfig(Cli& c, const Args& args);
Status cmdProjects(Cli& c, const Context& ctx, const Args& args);
Status cmdRuns(Cli& c, const Context& ctx, const Args& args);
Status cmdRunners(Cli& c, const Context& ctx, const Args& args);
Status cmdArtifacts(Cli& c, const Context& ctx, const Args& args);
Status cmdCache(Cli& c, const Context& ctx, const Args& args);
Status cmdSettings(Cli& c, const Context& ctx, const Args& args);
Status cmdSecrets(Cli& c, const Context& ctx, const Args& args);
Status cmdEnvironments(Cli& c, const Context& ctx, const Args& args);
Status cmdDeployments(Cli& c, const Context& ctx, const Args& args);
Status cmdExec(Cli& c, const Context& ctx, const Args& args);
Status cmdLint(Cli& c, const Args& args);
// Split only reads local files through glob, which is why it needs no Context.
Status cmdSplit(Cli& c, const Args& args);

}  // namespace nimb
