// Step validation: that a step runs something, its id, its action reference,
// the required inputs of the native artifact and cache actions, its limit.
#include <fmt/format.h>

#include "actions/actions.h"
#include "support/quote.h"
#include "support/text.h"
#include "workflows/compile.h"

namespace nimb::workflows {
namespace {

// The key must be present, a string and not blank; a list like ["a"] or the number 5 fails even
// though it is non-empty.
bool isNonBlankText(const AnyMap& with, const std::string& key) {
  auto it = with.find(key);
  return it != with.end() && it->second.isString() &&
         !isBlank(it->second.asString());
}

void checkID(diagnostics& d, const std::string& path, const Step& step,
             std::set<std::string>& seenIDs) {
  // An empty id is skipped, so steps without ids never collide.
  if (step.ID.empty()) return;
  if (!matchesJobID(step.ID)) {
    d.errorf("step-id", path + ".id",
             "step id must start with a letter or underscore and contain only "
             "letters, digits, '-' and '_'");
  }
  // Runs even after a format error, so an invalid id is still recorded and reusing it reports both
  // errors; seenIDs covers whatever steps the caller shares it across.
  if (!seenIDs.insert(step.ID).second) {
    d.errorf("step-id-dup", path + ".id",
             fmt::format("duplicate step id {}", quote(step.ID)));
  }
}

void checkReference(diagnostics& d, const std::string& path,
                    const std::string& uses) {
  // Only local and remote references are checked; any other kind passes without a finding.
  switch (actions::Classify(uses)) {
    case actions::KindLocal: {
      Status st = actions::ValidLocal(uses);
      if (!st.ok()) d.errorf("action-local", path + ".uses", st.error().text);
      break;
    }
    case actions::KindRemote: {
      auto ref = actions::ParseRemote(uses);
      if (!ref.ok()) {
        d.errorf("action-ref", path + ".uses", ref.error().text);
      } else {
        // A well-formed remote reference still warns, since its content is not checked here.
        d.warnf("action-remote", path + ".uses",
                fmt::format("action {} resolves at run time; NIMB does not "
                            "validate it at compile time",
                            quote(uses)));
      }
      break;
    }
    default:
      break;
  }
}

// The natively implemented artifact and cache actions need some inputs.
void checkNativeInputs(diagnostics& d, const std::string& path,
                       const Step& step) {
  // Takes the name before '@' and lowercases it, so "Actions/Cache@v4" matches; without '@', npos
  // keeps the whole string.
  std::string name = toLower(std::string_view(step.Uses).substr(0, step.Uses.find('@')));
  if (name == "actions/upload-artifact") {
    if (!isNonBlankText(step.With, "path")) {
      d.errorf("artifact-path", path + ".with.path",
               "actions/upload-artifact requires with.path");
    }
    return;
  }
  if (name != "actions/cache" && name != "actions/cache/restore" &&
      name != "actions/cache/save") {
    return;
  }
  if (!isNonBlankText(step.With, "key")) {
    d.errorf("cache-key", path + ".with.key", name + " requires with.key");
  }
  auto p = step.With.find("path");
  // Unlike key, the path only has to exist and not be null, so "" or an empty list passes.
  if (p == step.With.end() || p->second.isNull()) {
    d.errorf("cache-path", path + ".with.path", name + " requires with.path");
  }
}

}  // namespace

void validateStep(diagnostics& d, const std::string& path, const Step& step,
                  std::set<std::string>& seenIDs) {
  // A whitespace-only run or uses counts as absent.
  bool hasRun = !isBlank(step.Run);
  bool hasUses = !isBlank(step.Uses);
  if (!hasRun && !hasUses) {
    d.errorf("step-empty", path, "step must define either 'run' or 'uses'");
  } else if (hasRun && hasUses) {
    d.errorf("step-both", path, "step cannot define both 'run' and 'uses'");
  }
  // The later checks run even after a run/uses error, so one step can report several findings.
  checkID(d, path, step, seenIDs);
  if (hasUses) {
    checkReference(d, path, step.Uses);
    checkNativeInputs(d, path, step);
  }
  // Zero is allowed; only negative values fail.
  if (step.TimeoutMinutes < 0) {
    d.errorf("step-timeout", path + ".timeout-minutes",
             "timeout-minutes must not be negative");
  }
}

}  // namespace nimb::workflows
