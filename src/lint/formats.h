#pragma once
// The machine-read forms of lint findings: compiler-style lines for
// editors, annotations for a CI log and a SARIF log for code scanning.

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "lint/lint.h"

namespace nimb {

enum class LintFormat { Text, Json, Gcc, Github, Sarif };

// The format named by the --format value; nothing for an unknown name.
std::optional<LintFormat> parseLintFormat(std::string_view name);

// path:line:col: error: message [code]
void printGcc(std::ostream& out, const std::vector<lintFile>& files);
// ::error file=path,line=L,col=C,title=code::message
void printGithub(std::ostream& out, const std::vector<lintFile>& files);
// One SARIF 2.1.0 log with one run and one rule per finding code.
void printSarif(std::ostream& out, const std::vector<lintFile>& files);

}  // namespace nimb
