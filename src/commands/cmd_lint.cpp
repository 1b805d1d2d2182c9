// `lint [dir ...]`: compile workflow files offline and report per file.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/lint.h"
#include "shell/out.h"
#include "support/cores.h"

namespace nimb {

Status cmdLint(Cli& c, const Args& args) {
  Flags f = parseFlags(args, {});
  std::vector<std::string> dirs = f.args;
  if (dirs.empty()) dirs.push_back(".");
  std::string image = envOr("NIMB_DEFAULT_IMAGE", "ubuntu:24.04");

  std::vector<lintTarget> targets;
  for (const std::string& dir : dirs) {
    for (std::string& path : findWorkflows(dir)) targets.push_back({dir, std::move(path)});
  }
  if (targets.empty()) {
    return errorf("no workflows found under .github/workflows in {}",
                  fmt::join(dirs, ", "));
  }
  std::vector<lintFile> results = lintAll(targets, image, usableCores());

  if (c.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const lintFile& r : results) all.push_back(lintFileToJSON(r));
    printJSON(*c.out, all);
  } else {
    for (const lintFile& r : results) printLintFile(*c.out, r);
  }
  c.out->flush();

  int broken = countBroken(results);
  if (broken > 0) return errorf("{} workflow(s) have errors", broken);
  return Status();
}

}  // namespace nimb
