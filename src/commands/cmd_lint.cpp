// `lint [dir ...] [--format F]`: compile workflow files offline and report
// per file.
#include <fmt/format.h>

#include "commands/commands.h"
#include "lint/lint.h"
#include "lint/formats.h"
#include "shell/out.h"
#include "support/cores.h"
#include "support/quote.h"

namespace nimb {

namespace {

// An explicit --format wins; otherwise the global --json picks JSON.
Expected<LintFormat> chooseFormat(const Cli& c, const Flags& f) {
  // Without --format the global --json flag decides between JSON and text; an explicit value must
  // name one of the five formats or the command fails with a usage error.
  if (!f.has("format")) return c.json ? LintFormat::Json : LintFormat::Text;
  std::optional<LintFormat> format = parseLintFormat(f.get("format"));
  if (!format) {
    return usageErrorf("unknown lint format {} (use text, json, gcc, github or sarif)",
                       quote(f.get("format")));
  }
  return *format;
}

void print(std::ostream& out, LintFormat format, const std::vector<lintFile>& results) {
  switch (format) {
    case LintFormat::Json: {
      // JSON gathers every file into one array, so the output is a single document.
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const lintFile& r : results) all.push_back(lintFileToJSON(r));
      printJSON(out, all);
      return;
    }
    case LintFormat::Gcc:
      return printGcc(out, results);
    case LintFormat::Github:
      return printGithub(out, results);
    case LintFormat::Sarif:
      return printSarif(out, results);
    // Text leaves the switch and prints each file in turn below.
    case LintFormat::Text:
      break;
  }
  for (const lintFile& r : results) printLintFile(out, r);
}

}  // namespace

Status cmdLint(Cli& c, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"format"}));
  NIMB_TRY_ASSIGN(LintFormat format, chooseFormat(c, f));
  std::vector<std::string> dirs = f.args;
  // No directory argument means the current one.
  if (dirs.empty()) dirs.push_back(".");
  std::string image = envOr("NIMB_DEFAULT_IMAGE", "ubuntu:24.04");

  std::vector<lintTarget> targets;
  for (const std::string& dir : dirs) {
    // Each target keeps the directory it came from next to the workflow path.
    for (std::string& path : findWorkflows(dir)) targets.push_back({dir, std::move(path)});
  }
  if (targets.empty()) {
    return errorf("no workflows found under .github/workflows in {}",
                  fmt::join(dirs, ", "));
  }
  std::vector<lintFile> results = lintAll(targets, image, usableCores());

  print(*c.out, format, results);
  // Flushed before the broken count is checked, so the report is out even when the command then
  // fails.
  c.out->flush();

  int broken = countBroken(results);
  // Any file with errors fails the command, after the report has been printed.
  if (broken > 0) return errorf("{} workflow(s) have errors", broken);
  return Status();
}

}  // namespace nimb
