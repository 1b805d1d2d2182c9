// The small rules of job compilation: runner labels, deployment environment,
// step names and ids, environment merging, limits and inherited settings.
#include <cmath>
#include <limits>

#include "support/text.h"
#include "workflows/compile.h"

namespace nimb::workflows {

// Trims the label, then accepts it only if the whole label is one "${{ … }}". substr(3, size - 5)
// removes the three opening and two closing characters. For example, " ${{ matrix.labels }} "
// evaluates " matrix.labels "; an array result ["x", "y"] gives ["x", "y"], and any other result
// gives absent.
std::optional<std::vector<std::string>> evalWholeExpr(
    std::string_view label, const expressions::Object& context) {
  std::string_view s = trimSpace(label);
  if (!s.starts_with("${{") || !s.ends_with("}}")) return std::nullopt;
  auto v = expressions::Evaluate(s.substr(3, s.size() - 5), context);
  if (!v.ok() || !v->isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const Any& item : v->asArray()) out.push_back(asString(item));
  return out;
}

// A label without an expression is kept as it is. A whole expression yielding a list adds its
// non-blank items. Anything else is interpolated; if that fails or comes out blank, the literal
// label is kept.
std::vector<std::string> ResolveRunsOn(const std::vector<std::string>& labels,
                                       const expressions::Object& context) {
  std::vector<std::string> out;
  for (const std::string& label : labels) {
    if (label.find("${{") == std::string::npos) {
      out.push_back(label);
      continue;
    }
    if (auto list = evalWholeExpr(label, context)) {
      for (const std::string& item : *list) {
        std::string_view t = trimSpace(item);
        if (!t.empty()) out.emplace_back(t);
      }
      continue;
    }
    auto text = expressions::Interpolate(label, context);
    if (text.ok() && !isBlank(*text)) {
      out.push_back(std::move(*text));
    } else {
      out.push_back(label);
    }
  }
  return out;
}

// The first label in order with a non-empty mapped image wins. For example, for ["self-hosted",
// "gpu"], only an empty or missing mapping for self-hosted lets gpu's image be chosen. With no
// match, DefaultImage is returned.
std::string Compiler::resolveImage(const std::vector<std::string>& labels) const {
  for (const std::string& label : labels) {
    auto it = LabelImages.find(label);
    if (it != LabelImages.end() && !it->second.empty()) return it->second;
  }
  return DefaultImage;
}

// A non-string name or url is ignored here; checkEnvironment reports it. The name is always
// interpolated, even when empty, while the url is interpolated only when set. Each failure is
// wrapped with the field it came from.
nimb::Expected<DeploymentTarget> jobEnvironment(
    const Any& environment, const expressions::Object& context) {
  std::string name, url;
  if (environment.isString()) {
    name = environment.asString();
  } else if (environment.isObject()) {
    const AnyMap& m = environment.asObject();
    auto n = m.find("name");
    if (n != m.end() && n->second.isString()) name = n->second.asString();
    auto u = m.find("url");
    if (u != m.end() && u->second.isString()) url = u->second.asString();
  }
  DeploymentTarget t;
  auto n = expressions::Interpolate(std::move(name), context);
  if (!n.ok()) return wrap("environment name", n.error());
  t.name = std::move(*n);
  if (!url.empty()) {
    auto u = expressions::Interpolate(std::move(url), context);
    if (!u.ok()) return wrap("environment url", u.error());
    t.url = std::move(*u);
  }
  return t;
}

// The name is chosen in this order: a non-blank name, then "Run " plus uses, then the first line
// of run, then "Run".
std::string displayNameOf(const Step& step) {
  constexpr size_t kMaxName = 80;
  constexpr size_t kCut = 77;
  if (!isBlank(step.Name)) return step.Name;
  if (!step.Uses.empty()) return "Run " + step.Uses;
  std::string_view run = trimSpace(step.Run);
  std::string_view line = trimSpace(run.substr(0, run.find('\n')));
  if (line.empty()) return "Run";
  // Sizes are in bytes. A 100-byte ASCII line becomes 77 bytes plus "...", 80 in all; stepping
  // back over continuation bytes can only make it shorter.
  if (line.size() <= kMaxName) return std::string(line);
  // Cut on a character boundary so that a long line of non-ASCII text
  // keeps valid UTF-8.
  size_t cut = kCut;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
    cut--;
  }
  return std::string(line.substr(0, cut)) + "...";
}

// A key in overlay replaces the same key in base. When both maps are empty the result is absent
// rather than an empty map.
std::optional<StringMap> mergeEnv(const AnyMap& base, const AnyMap& overlay) {
  StringMap out;
  for (const auto& [k, v] : base) out[k] = asString(v);
  for (const auto& [k, v] : overlay) out[k] = asString(v);
  if (out.empty()) return std::nullopt;
  return out;
}

// A step without an id gets one from its position; for example, position 2 gives "__step_2".
std::string stepID(const Step& step, int position) {
  if (!step.ID.empty()) return step.ID;
  return "__step_" + std::to_string(position);
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

// Keeps the first occurrence of each string, in input order. The views in seen point into list,
// which outlives this function.
std::vector<std::string> dedupe(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const std::string& s : list) {
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

// Fail-fast stays on unless the strategy sets it explicitly.
bool failFast(const Job& job) {
  if (job.Strategy && job.Strategy->FailFast) return *job.Strategy->FailFast;
  return true;
}

// Job permissions replace the workflow's entirely; the two maps are not merged.
std::optional<StringMap> effectivePermissions(const Workflow& wf,
                                              const Job& job) {
  if (!job.Permissions.empty()) return job.Permissions;
  if (!wf.Permissions.empty()) return wf.Permissions;
  return std::nullopt;
}

std::optional<int64_t> minutesToSeconds(double minutes) {
  // NaN fails the comparison and counts as not set.
  if (!(minutes > 0)) return std::nullopt;
  // For example, 1.5 minutes gives 90 seconds.
  double seconds = std::trunc(minutes * 60);
  // A limit beyond what the plan can carry saturates instead of wrapping.
  if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
  // 9.2e18 is just below the int64 maximum, so the cast stays in range; an infinite value
  // saturates above instead.
  return static_cast<int64_t>(seconds);
}

}  // namespace nimb::workflows
