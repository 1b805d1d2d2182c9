// What a simulated step writes to its log, how much of it is there at a
// given moment, and the diagnosis of a failed step.
#include <chrono>
#include <sstream>

#include <fmt/format.h>

#include "devserver/runs.h"
#include "re2/re2.h"
#include "support/text.h"

namespace nimb::devserver {

namespace {

// Splits on '\n'; a trailing newline adds no empty last element, but blank lines in the middle are
// kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text an echo line prints: its argument without surrounding quotes.
std::optional<std::string> echoed(std::string_view line) {
  line = trimSpace(line);
  if (!line.starts_with("echo ")) return std::nullopt;
  // A bare "echo" is trimmed to "echo" and does not match. Quotes are removed only when both ends
  // carry the same mark, so echo 'hi' gives hi, while a mismatched pair is left as it is.
  std::string_view arg = trimSpace(line.substr(5));
  if (arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'') &&
      arg.back() == arg.front()) {
    arg = arg.substr(1, arg.size() - 2);
  }
  return std::string(arg);
}

std::string fullLog(const SimStep& st) {
  std::string out;
  if (!st.uses.empty()) {
    out += "using " + st.uses + "\n";
    for (const auto& [k, v] : st.with) out += "  with " + k + ": " + v + "\n";
    out += "action finished\n";
  } else {
    std::vector<std::string> script = lines(st.run);
    for (const std::string& l : script) out += "$ " + l + "\n";
    // All commands are printed first, then the output of their echo lines in order; other commands
    // add no output.
    for (const std::string& l : script) {
      if (auto e = echoed(l)) out += *e + "\n";
    }
  }
  // An applied fix turns the planned failure into exit 0, and the exit line always ends the full
  // log.
  int code = st.fixApplied ? 0 : st.plannedExit;
  out += fmt::format("exit code {}\n", code);
  return out;
}

// The first n lines of text.
std::string firstLines(const std::string& text, size_t n) {
  size_t end = 0;
  // n counts newlines. When text has fewer than n, the whole text is returned, and n = 0 gives an
  // empty string.
  for (size_t i = 0; i < n; i++) {
    size_t nl = text.find('\n', end);
    if (nl == std::string::npos) return text;
    end = nl + 1;
  }
  return text.substr(0, end);
}

}  // namespace

int plannedExitCode(const std::string& script) {
  std::vector<std::string> ls = lines(script);
  while (!ls.empty() && isBlank(ls.back())) ls.pop_back();
  if (ls.empty()) return 0;
  static const re2::RE2 kExit(R"(\s*exit\s+(\d{1,3})\s*)");
  int code = 0;
  // Only a last line that is exactly exit followed by 1 to 3 digits counts, so "exit 1 || true"
  // gives 0. For example, exit 300 gives 300 % 256 = 44.
  if (!re2::RE2::FullMatch(ls.back(), kExit, &code)) return 0;
  return code % 256;  // what the shell reports
}

std::string stepLogText(const SimStep& st) {
  std::string full = fullLog(st);
  if (!st.cutAtLine) return full;
  // A cut log keeps its first cutAtLine lines and ends with the reason, or "step cancelled" when
  // no reason is set.
  return firstLines(full, *st.cutAtLine) +
         (st.cutReason.empty() ? "step cancelled" : st.cutReason) + "\n";
}

std::string visibleLog(const SimStep& st, FleetTime now, double speed) {
  if (!st.startedAt) return "";  // queued, or skipped without running
  if (st.status == "completed") return stepLogText(st);
  if (st.status != "running" || !st.startedAt) return "";
  std::string full = stepLogText(st);
  double elapsed = std::chrono::duration<double>(now - *st.startedAt).count();
  // The fraction of the step's nominal length that has elapsed at the given speed, held between 0
  // and 1.
  double part = std::clamp(elapsed * speed / kStepSeconds, 0.0, 1.0);
  size_t total = static_cast<size_t>(std::count(full.begin(), full.end(), '\n'));
  // The last line (the exit code) waits for the step's end.
  size_t shown = static_cast<size_t>(part * static_cast<double>(total));
  // Both log forms end with a newline-terminated line, so total is at least 1. For example, a
  // 5-line log at part 0.5 shows 2 lines; at part 1 it shows 4, and the last line waits for
  // completion.
  return firstLines(full, std::min(shown, total - 1));
}

nlohmann::ordered_json diagnosisFor(const SimStep& st) {
  using ojson = nlohmann::ordered_json;
  // This goes by the planned exit code, so a step whose fix was applied still gets the diagnosis
  // of its planned failure.
  int code = st.plannedExit;
  ojson d;
  switch (code) {
    case 127:
      d = {{"kind", "missing-command"},
           {"summary", "a command in the script was not found (exit 127)"},
           {"suggestion", "install the tool in an earlier step or use an "
                          "image that has it"},
           {"fixable", false}};
      break;
    case 137:
      d = {{"kind", "out-of-memory"},
           {"summary", "the step was killed, most likely out of memory"},
           {"suggestion", "give the job a larger runner or lower the "
                          "parallelism of the step"},
           {"fixable", false}};
      break;
    case 75:
      d = {{"kind", "transient-failure"},
           {"summary", "the step reported a temporary failure (exit 75)"},
           {"suggestion", "run the step again"},
           {"fixable", true}};
      break;
    default:
      d = {{"kind", "script-failure"},
           {"summary", fmt::format("the script ended with exit code {}", code)},
           {"suggestion", "run the script locally and fix the failing "
                          "command"},
           {"fixable", false}};
  }
  // Same remediation shape as diagnose, but the fix offered is a retry of the step.
  if (d["fixable"].get<bool>()) {
    d["remediation"] = {{"applied", st.fixApplied},
                        {"approved", st.fixApplied},
                        {"result", st.fixApplied ? "applied; job requeued"
                                                 : "proposed"},
                        {"fix", ojson::array({"retry the step"})}};
  } else {
    d["remediation"] = nullptr;
  }
  return d;
}

}  // namespace nimb::devserver
