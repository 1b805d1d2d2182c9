// Syntax checks of the `${{ }}` spans in the workflow text fields where
// expressions are written. Nothing is evaluated.
#include <fmt/format.h>

#include "workflows/compile.h"

namespace nimb::workflows {

// Returns the index of the first "}}" outside quotes, or -1. Each quote kind is literal inside the
// other and backslashes don't escape, so "'it\'s'" leaves a quote open; stopping at size-1 keeps
// text[i + 1] in range.
long findExpressionEnd(std::string_view text) {
  bool inDouble = false;
  bool inSingle = false;
  for (size_t i = 0; i + 1 < text.size(); i++) {
    char ch = text[i];
    if (ch == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (ch == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (!inDouble && !inSingle && ch == '}' && text[i + 1] == '}') {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Consumes "${{", then the body up to its "}}", skipping 3 and then end+2 characters; an
// unterminated span ends the scan but keeps earlier bodies, and a stray "}}" outside spans is
// ignored.
ExpressionBodies expressionBodies(std::string_view text) {
  ExpressionBodies out;
  for (;;) {
    size_t open = text.find("${{");
    if (open == std::string_view::npos) return out;
    text.remove_prefix(open + 3);
    long end = findExpressionEnd(text);
    if (end < 0) {
      out.unterminated = true;
      return out;
    }
    out.bodies.emplace_back(text.substr(0, static_cast<size_t>(end)));
    text.remove_prefix(static_cast<size_t>(end) + 2);
  }
}

void checkString(diagnostics& d, const std::string& path,
                 std::string_view text) {
  // Text without "${{" is not checked, so bare expressions pass.
  if (text.find("${{") == std::string_view::npos) return;
  ExpressionBodies split = expressionBodies(text);
  // An unterminated span gives one error, and no body is validated.
  if (split.unterminated) {
    d.errorf("expression", path, "unterminated ${{ expression");
    return;
  }
  for (const std::string& body : split.bodies) {
    Status st = expressions::Validate(body);
    if (!st.ok()) d.errorf("expression", path, st.error().text);
  }
}

void checkMap(diagnostics& d, const std::string& prefix, const AnyMap& m) {
  for (const auto& [key, value] : m) {
    // Only string values are checked; lists and numbers are skipped.
    if (value.isString()) checkString(d, prefix + "." + key, value.asString());
  }
}

void validateExpressionsIn(diagnostics& d, const Workflow& wf) {
  for (const auto& [id, job] : wf.Jobs) {
    // Null jobs are skipped; fields other than if, run, name and env are not visited.
    if (!job) continue;
    std::string base = "jobs." + id;
    checkString(d, base + ".if", job->If);
    checkMap(d, base + ".env", job->Env);
    for (size_t i = 0; i < job->Steps.size(); i++) {
      const Step& step = job->Steps[i];
      std::string sbase = fmt::format("{}.steps[{}]", base, i);
      checkString(d, sbase + ".if", step.If);
      checkString(d, sbase + ".run", step.Run);
      checkString(d, sbase + ".name", step.Name);
      checkMap(d, sbase + ".env", step.Env);
    }
  }
  checkMap(d, "env", wf.Env);
  checkString(d, "run-name", wf.RunName);
  checkString(d, "concurrency.group", wf.Concurrency.Group);
}

}  // namespace nimb::workflows
