/*
 * Collects a compile's findings in the order they are reported. add appends one Diagnostic;
 * errorf, warnf and info fill in the level text "error", "warning" or "info"; hasErrors reports
 * whether any finding is an error.
 */
#include "workflows/model.h"

namespace nimb::workflows {

void diagnostics::add(std::string level, std::string code, std::string path, std::string message) {
  list.push_back({std::move(level), std::move(code), std::move(path), std::move(message)});
}
void diagnostics::errorf(std::string code, std::string path, std::string message) {
  add("error", std::move(code), std::move(path), std::move(message));
}
void diagnostics::warnf(std::string code, std::string path, std::string message) {
  add("warning", std::move(code), std::move(path), std::move(message));
}
void diagnostics::info(std::string code, std::string path, std::string message) {
  add("info", std::move(code), std::move(path), std::move(message));
}
// A linear scan that stops at the first error; an empty list gives false.
bool diagnostics::hasErrors() const {
  for (const Diagnostic& d : list)
    if (d.Level == "error") return true;
  return false;
}

}  // namespace nimb::workflows
