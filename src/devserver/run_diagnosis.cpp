// The diagnosis of a failed step, from its exit code, the runner's error and
// the last lines of its output.
#include <fmt/format.h>

#include "devserver/runs.h"
#include "re2/re2.h"

namespace nimb::devserver {

namespace {

using ojson = nlohmann::ordered_json;

// Output that says the network or a remote service let the step down.
bool looksTransient(const std::vector<std::string>& lines) {
  // The match is case-insensitive and can fall anywhere in a line, so one matching line among the
  // last lines is enough.
  static const re2::RE2 kTransient(
      R"((?i)(connection (reset|refused|timed out)|ECONNRESET|ETIMEDOUT|)"
      R"(timed? ?out|temporary failure|network is unreachable|)"
      R"(could not resolve host|503 service unavailable|TLS handshake))");
  for (const std::string& l : lines) {
    if (re2::RE2::PartialMatch(l, kTransient)) return true;
  }
  return false;
}

ojson kindOf(const SimStep& st, const std::string& error, bool transient) {
  std::optional<int> code = st.exitCode;
  // The checks run in order and the first that fits wins, so exit 127 is a missing command even
  // when transient is set.
  if (code && *code == 127) {
    return {{"kind", "missing-command"},
            {"summary", "a command in the script was not found (exit 127)"},
            {"suggestion",
             "install the tool in an earlier step or use an image that has it"},
            {"fixable", false}};
  }
  // Exit 129 to 159 is read as death by signal; exit 137, for example, reports signal 9.
  if (code && *code > 128 && *code < 160) {
    return {{"kind", "transient-failure"},
            {"summary", fmt::format("the step was killed by signal {} (exit {})",
                                    *code - 128, *code)},
            {"suggestion", "run the step again; if it recurs, give the job "
                           "more memory or time"},
            {"fixable", true}};
  }
  // Any other exit code counts as transient when the caller says so, when it is 75, or when the
  // last lines match looksTransient. So an exit 1 after "connection refused" can be retried.
  if (code && (transient || *code == 75 || looksTransient(st.lastLines))) {
    return {{"kind", "transient-failure"},
            {"summary", fmt::format("the step failed with exit code {} on what "
                                    "looks like a temporary fault",
                                    *code)},
            {"suggestion", "run the step again"},
            {"fixable", true}};
  }
  // With no exit code, the runner's error text (or a default) becomes the summary. The failure is
  // transient if flagged, or if that text mentions a lost runner or a timeout.
  if (!code) {
    std::string why = error.empty() ? "the step did not finish" : error;
    bool lost = transient || why.find("runner lost") != std::string::npos ||
                why.find("timed out") != std::string::npos;
    return {{"kind", lost ? "transient-failure" : "step-error"},
            {"summary", why},
            {"suggestion", lost ? "run the step again"
                                : "fix the step's inputs and run it again"},
            {"fixable", lost}};
  }
  return {{"kind", "script-failure"},
          {"summary", fmt::format("the script ended with exit code {}", *code)},
          {"suggestion", "run the script locally and fix the failing command"},
          {"fixable", false}};
}

}  // namespace

ojson diagnose(const SimStep& st, const std::string& error, bool transient) {
  ojson d = kindOf(st, error, transient);
  // kindOf's answer is extended with the exit code, null when there is none, and with the last
  // lines.
  d["exit_code"] = st.exitCode ? ojson(*st.exitCode) : ojson(nullptr);
  d["last_lines"] = st.lastLines;
  // Only fixable kinds carry a remediation, and its applied flag, approved flag and result all
  // follow st.fixApplied.
  if (d["fixable"].get<bool>()) {
    d["remediation"] = {{"applied", st.fixApplied},
                        {"approved", st.fixApplied},
                        {"result", st.fixApplied ? "applied; job requeued"
                                                 : "proposed"},
                        {"fix", ojson::array({"run the job again"})}};
  } else {
    d["remediation"] = nullptr;
  }
  return d;
}

}  // namespace nimb::devserver
