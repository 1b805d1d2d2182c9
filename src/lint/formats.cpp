/*
 * Turns lint results into three machine-read outputs: compiler-style lines, workflow annotation
 * commands and one SARIF log. Each printer first flattens the files through findings() into one
 * sequence, ordered by file and then by severity. Positions are clamped to at least 1, and text is
 * flattened or percent-escaped to suit each format. Each printer indexes its own word table with
 * the Severity value, so every table must keep the order Error, Warning, Note. parseLintFormat
 * maps a --format name to the enum the printers are chosen by.
 */
#include "lint/formats.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/out.h"
#include "version/version.h"

namespace nimb {
namespace {

using workflows::Diagnostic;

// The values 0, 1 and 2 index kWord, kCommand and kLevel, so reordering the enumerators would swap
// the words every printer writes.
enum class Severity { Error, Warning, Note };

// Both pointers point into the vector given to findings(), so a Finding is only usable while that
// vector lives unchanged.
struct Finding {
  const lintFile* file;
  const Diagnostic* d;
  Severity severity;
};

// Errors, then warnings, then notes of each file, files in order: the
// order of the text output.
std::vector<Finding> findings(const std::vector<lintFile>& files) {
  std::vector<Finding> out;
  for (const lintFile& f : files) {
    for (const Diagnostic& d : f.Errors) out.push_back({&f, &d, Severity::Error});
    for (const Diagnostic& d : f.Warnings) out.push_back({&f, &d, Severity::Warning});
    for (const Diagnostic& d : f.Infos) out.push_back({&f, &d, Severity::Note});
  }
  return out;
}

// Tools want a position even for a finding about the whole file.
int line(const Diagnostic& d) { return std::max(d.Line, 1); }
int column(const Diagnostic& d) { return std::max(d.Column, 1); }

// Messages are one line, but a file name or a quoted value may still carry
// a line break; neither format may be split by one.
std::string oneLine(std::string_view s) {
  std::string out;
  // Each CR or LF becomes one space, so the length is kept: "a\r\nb" becomes "a  b".
  for (char ch : s) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
  return out;
}

// Each '%' is encoded as well, so a literal "%0A" in a message becomes "%250A" and is not read
// back as a line break.
std::string escapeData(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '%') out += "%25";
    else if (ch == '\r') out += "%0D";
    else if (ch == '\n') out += "%0A";
    else out += ch;
  }
  return out;
}

// Property values also escape ':' and ',', which separate properties. escapeData runs first, so
// the '%' of "%3A" is not escaped again: "a:b,c" becomes "a%3Ab%2Cc".
std::string escapeProperty(std::string_view s) {
  std::string out;
  for (char ch : escapeData(s)) {
    if (ch == ':') out += "%3A";
    else if (ch == ',') out += "%2C";
    else out += ch;
  }
  return out;
}

}  // namespace

// Matching is exact and case-sensitive: "JSON" or " json" gives nullopt.
std::optional<LintFormat> parseLintFormat(std::string_view name) {
  if (name == "text") return LintFormat::Text;
  if (name == "json") return LintFormat::Json;
  if (name == "gcc") return LintFormat::Gcc;
  if (name == "github") return LintFormat::Github;
  if (name == "sarif") return LintFormat::Sarif;
  return std::nullopt;
}

void printGcc(std::ostream& out, const std::vector<lintFile>& files) {
  static constexpr const char* kWord[] = {"error", "warning", "note"};
  for (const Finding& f : findings(files)) {
    out << fmt::format("{}:{}:{}: {}: {} [{}]\n", oneLine(f.file->Path), line(*f.d),
                       column(*f.d), kWord[static_cast<int>(f.severity)],
                       oneLine(f.d->Message), oneLine(f.d->Code));
  }
}

void printGithub(std::ostream& out, const std::vector<lintFile>& files) {
  // Note findings use the "notice" command. Only the message part is data-escaped, while file and
  // title are property-escaped.
  static constexpr const char* kCommand[] = {"error", "warning", "notice"};
  for (const Finding& f : findings(files)) {
    out << fmt::format("::{} file={},line={},col={},title={}::{}\n",
                       kCommand[static_cast<int>(f.severity)], escapeProperty(f.file->Path),
                       line(*f.d), column(*f.d), escapeProperty(f.d->Code),
                       escapeData(f.d->Message));
  }
}

// Writes one JSON document holding a single run: a rules array with one entry per distinct code,
// and one result per finding in findings() order.
void printSarif(std::ostream& out, const std::vector<lintFile>& files) {
  static constexpr const char* kLevel[] = {"error", "warning", "note"};
  using ojson = nlohmann::ordered_json;
  std::vector<Finding> all = findings(files);

  // One rule per code, in order of first appearance.
  std::map<std::string, size_t> ruleIndex;
  ojson rules = ojson::array();
  for (const Finding& f : all) {
    // The first occurrence wins: codes A, B, A give rules [A, B] and rule indices 0, 1, 0.
    if (ruleIndex.count(f.d->Code)) continue;
    ruleIndex[f.d->Code] = rules.size();
    rules.push_back({{"id", f.d->Code}, {"shortDescription", {{"text", f.d->Code}}}});
  }
  ojson results = ojson::array();
  for (const Finding& f : all) {
    ojson region = {{"startLine", line(*f.d)}, {"startColumn", column(*f.d)}};
    // The file path is written as given, and the JSON library does the quoting.
    ojson location = {{"physicalLocation",
                       {{"artifactLocation", {{"uri", f.file->Path}}}, {"region", region}}}};
    // A diagnostic with an empty Path gets no logicalLocations key at all.
    if (!f.d->Path.empty()) {
      location["logicalLocations"] = ojson::array({{{"fullyQualifiedName", f.d->Path}}});
    }
    results.push_back({{"ruleId", f.d->Code},
                       {"ruleIndex", ruleIndex[f.d->Code]},
                       {"level", kLevel[static_cast<int>(f.severity)]},
                       {"message", {{"text", f.d->Message}}},
                       {"locations", ojson::array({location})}});
  }
  ojson driver = {{"name", "nimb"}, {"version", version::Version}, {"rules", rules}};
  ojson log = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
               {"version", "2.1.0"},
               {"runs", ojson::array({{{"tool", {{"driver", driver}}}, {"results", results}}})}};
  printJSON(out, log);
}

}  // namespace nimb
