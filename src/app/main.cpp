/*
 * Program entry: sets up signal handling, configuration and terminal output, strips the global
 * options from the arguments, and either prints the fixed help text or hands the remaining words
 * to dispatch. The global options may appear anywhere on the command line, before or after the
 * command words. The help text is a literal written out here.
 */
#include <iostream>

#include "app/app.h"
#include "shell/config.h"
#include "shell/interrupt.h"
#include "shell/terminal_output.h"
#include "support/terminal.h"

namespace nimb {

const char* const kHelpText =
    "nimb — NIMB control plane CLI\n"
    "\n"
    "Usage: nimb <command> [args] [--server URL] [--token T] [--project P] [--json]\n"
    "\n"
    "Auth:\n"
    "  login                 exchange email+password for an API token and save it\n"
    "  logout                revoke the saved token and clear local credentials\n"
    "  whoami                show the authenticated user\n"
    "  token list|create|delete       manage API tokens\n"
    "\n"
    "Config:\n"
    "  config list|get|set|unset      local CLI config (~/.config/nimb/config.json)\n"
    "\n"
    "Projects:\n"
    "  projects list|show|create|sync|workflows\n"
    "\n"
    "Runs:\n"
    "  runs list [--status S] [--limit N]\n"
    "  runs show <run-id>\n"
    "  runs trigger [<project>] <workflow-id|path|name> [--event E] [--ref R] [--sha S] [--inputs JSON]\n"
    "  runs cancel|approve|rerun <run-id>\n"
    "  runs logs <run-id> [--job KEY] [--step N] [--follow]\n"
    "  runs remediate <job-id> --step N        approve a remediation proposal\n"
    "\n"
    "Remote offload:\n"
    "  exec <workflow> [--dir DIR] [--pull DIR] [--ref R] [--sha S]\n"
    "                        bundle the working tree, run on the fleet, stream logs\n"
    "\n"
    "Settings:\n"
    "  settings get\n"
    "  settings set self_heal off|auto|approve [--project S]\n"
    "  settings set public_ci on|off\n"
    "  settings set auto_update on|off\n"
    "  settings set fork_gate off|all|first-time --project S\n"
    "\n"
    "Runners:\n"
    "  runners list\n"
    "  runners drain|undrain|delete <runner-id>\n"
    "  runners enroll [--name N] [--ttl MIN]   mint a one-time join token\n"
    "\n"
    "Artifacts / cache / secrets:\n"
    "  artifacts list|download <id> [--out FILE]\n"
    "  cache list|delete <id>\n"
    "  secrets list|set|delete [--project S] <name>\n"
    "\n"
    "Environments:\n"
    "  environments list [--project S]\n"
    "  environments set <name> [--protected true|false] [--approvals N]\n"
    "                       [--reviewers a@b,c@d] [--wait MIN]\n"
    "                       [--branches all|PATTERN,PATTERN] [--project S]\n"
    "  environments delete <name> [--project S]\n"
    "  deployments list [--project S]\n"
    "  deployments approve|reject <job-id>\n"
    "\n"
    "Advisory:\n"
    "  split --pattern GLOB --shards N [--root DIR]   suggest strategy.split and file buckets\n"
    "  lint [dir ...]               offline compile of .github/workflows — will NIMB run it?\n"
    "\n"
    "Globals: --server, --token, --project override config and NIMB_SERVER,\n"
    "NIMB_TOKEN, NIMB_PROJECT env vars. --json prints raw JSON.\n";

// Removes --server, --token, --project (as "--name value" or "--name=value") and --json from any
// position, keeping the other words in order. ["runs","--project=demo","list","--json"] sets
// project "demo" and json, and leaves ["runs","list"]. A repeated option overwrites the earlier
// value.
Expected<std::vector<std::string>> extractGlobals(const std::vector<std::string>& args,
                                                Cli& c) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--json") {
      c.json = true;
      continue;
    }
    std::string* field = nullptr;
    std::string name;
    size_t eq = std::string::npos;
    // Words not starting with "--", unknown options and "--json=..." fall through to rest; "--"
    // alone gives an empty name and is kept too.
    if (a.rfind("--", 0) == 0) {
      eq = a.find('=', 2);
      name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "server") field = &c.server;
      if (name == "token") field = &c.token;
      if (name == "project") field = &c.project;
    }
    if (!field) {
      rest.push_back(a);
      continue;
    }
    if (eq != std::string::npos) {
      *field = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      *field = args[++i];
    } else {
      return usageErrorf("--{} requires a value", name);
    }
  }
  return rest;
}

}  // namespace nimb

int main(int argc, char** argv) {
  // Done first so that every later write runs with the signal handling in place.
  nimb::ignoreWriteSignals();
  nimb::Cli c;
  c.cfg = nimb::loadConfig();
  nimb::TerminalOutput terminals(c);
  auto globals = nimb::extractGlobals(
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), c);
  if (!globals.ok()) return nimb::reportError(c, globals.error());
  const std::vector<std::string>& args = *globals;
  // Only the first remaining word is checked, so "runs --help" goes to dispatch.
  if (args.empty() || args[0] == "help" || args[0] == "--help" ||
      args[0] == "-h") {
    *c.out << nimb::kHelpText << std::flush;
    return 0;
  }
  int status = nimb::dispatch(c, args);
  // Flushed before returning so buffered output is written before the status is returned.
  c.out->flush();
  return status;
}
