/*
 * Fills in server, token and project for a command by precedence, checks that what the command
 * needs is present, and chooses between JSON and rendered output. resolve overwrites the fields
 * with the resolved values, so requireAuth (which calls it first) and a later api() see them.
 * serverOrConfig computes the same server without storing it.
 */
#include "shell/cli.h"

#include <cstdlib>

#include "shell/out.h"
#include "support/env.h"

namespace nimb {
namespace {

// Global option, then environment variable, then the file.
std::string pick(const std::string& option, const char* var,
                 const std::string& file) {
  if (!option.empty()) return option;
  // A variable set to an empty string counts as unset and falls through to the file.
  if (std::string v = envText(var); !v.empty()) return v;
  return file;
}

}  // namespace

Status Cli::resolve() {
  server = pick(server, "NIMB_SERVER", cfg.server);
  token = pick(token, "NIMB_TOKEN", cfg.token);
  project = pick(project, "NIMB_PROJECT", cfg.project);
  if (server.empty())
    return errorf(
        "no server configured — `nimb login --server <url>` or set "
        "NIMB_SERVER");
  return Status();
}

Status Cli::requireAuth() {
  NIMB_TRY(resolve());
  if (token.empty())
    return errorf("not logged in — `nimb login` or set NIMB_TOKEN");
  return Status();
}

std::string Cli::serverOrConfig() const {
  return pick(server, "NIMB_SERVER", cfg.server);
}

Expected<std::string> Cli::projectSlug(const Flags& f) const {
  std::string slug = first({f.get("project"), project});
  if (slug.empty())
    return errorf("set --project or nimb config set project <slug>");
  return slug;
}

void Cli::orJSON(const ojson& v, const std::function<void()>& render) const {
  if (json) {
    printJSON(*out, v);
  } else {
    render();
  }
}

}  // namespace nimb
