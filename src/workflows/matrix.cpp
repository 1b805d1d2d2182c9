// Matrix expansion: sorted axes, their product, then exclude and include.
#include <algorithm>

#include "workflows/model.h"

namespace nimb::workflows {

namespace {

// A product larger than this is refused before it is built; the driver's
// own limit on the final count is far lower.
constexpr uint64_t kMaxRawProduct = 65536;
constexpr int kMaxCombinations = 256;

struct Matrix {
  std::map<std::string, AnyList> axes;  // values sorted by their text
  std::vector<AnyMap> include;
  std::vector<AnyMap> exclude;
};

nimb::Result<std::vector<AnyMap>> entries(const Any& v, std::string_view what) {
  Error bad = errorf("matrix.{} must be a list of mappings", what);
  if (!v.isArray()) return bad;
  std::vector<AnyMap> out;
  for (const Any& e : v.asArray()) {
    if (!e.isObject()) return bad;
    out.push_back(e.asObject());
  }
  return out;
}

AnyList sortedValues(const Any& v) {
  AnyList values = v.isArray() ? v.asArray() : AnyList{v};
  std::stable_sort(values.begin(), values.end(),
                   [](const Any& a, const Any& b) { return asString(a) < asString(b); });
  return values;
}

nimb::Result<Matrix> readMatrix(const AnyMap& raw) {
  Matrix m;
  for (const auto& [key, value] : raw) {
    if (key == "include" || key == "exclude") {
      auto list = entries(value, key);
      if (!list.ok()) return list.error();
      (key == "include" ? m.include : m.exclude) = std::move(*list);
    } else {
      m.axes[key] = sortedValues(value);
    }
  }
  return m;
}

uint64_t rawProduct(const Matrix& m) {
  uint64_t n = 1;
  for (const auto& [name, values] : m.axes) {
    if (values.empty()) return 0;
    if (n > kMaxRawProduct) continue;  // keeps counting an empty axis
    n *= values.size();
  }
  return n;
}

// The first axis varies slowest; axes iterate in ascending name order.
std::vector<Combination> product(const Matrix& m) {
  std::vector<Combination> combos{Combination{}};
  for (const auto& [name, values] : m.axes) {
    std::vector<Combination> next;
    next.reserve(combos.size() * values.size());
    for (const Combination& c : combos) {
      for (const Any& v : values) {
        Combination copy = c;
        copy[name] = v;
        next.push_back(std::move(copy));
      }
    }
    combos = std::move(next);
  }
  return combos;
}

void applyIncludes(std::vector<Combination>& combos, const Matrix& m) {
  std::set<std::string> axes;
  for (const auto& [name, values] : m.axes) axes.insert(name);
  for (const AnyMap& entry : m.include) {
    bool applied = false;
    for (Combination& c : combos) {
      if (!matchesDimensions(c, entry, axes)) continue;
      for (const auto& [k, v] : entry) c[k] = v;
      applied = true;
    }
    if (!applied) combos.push_back(entry);
  }
}

}  // namespace

bool matchesSubset(const Combination& combo, const AnyMap& entry) {
  if (entry.empty()) return false;
  for (const auto& [k, v] : entry) {
    auto it = combo.find(k);
    if (it == combo.end() || asString(it->second) != asString(v)) return false;
  }
  return true;
}

bool matchesDimensions(const Combination& combo, const AnyMap& entry,
                       const std::set<std::string>& axes) {
  for (const auto& [k, v] : entry) {
    if (!axes.count(k)) continue;
    auto it = combo.find(k);
    if (it == combo.end() || asString(it->second) != asString(v)) return false;
  }
  return true;
}

nimb::Result<std::vector<std::optional<Combination>>> expandMatrix(const Job& job) {
  if (!job.Strategy || job.Strategy->Matrix.empty())
    return std::vector<std::optional<Combination>>{std::nullopt};
  auto m = readMatrix(job.Strategy->Matrix);
  if (!m.ok()) return m.error();
  uint64_t raw = rawProduct(*m);
  if (raw > kMaxRawProduct)
    return errorf("matrix expands to more than {} jobs; the limit is {}", kMaxRawProduct,
                  kMaxCombinations);
  std::vector<Combination> combos = product(*m);
  if (!m->exclude.empty()) {
    std::erase_if(combos, [&](const Combination& c) {
      return std::any_of(m->exclude.begin(), m->exclude.end(),
                         [&](const AnyMap& e) { return matchesSubset(c, e); });
    });
  }
  applyIncludes(combos, *m);
  if (combos.empty()) return errorf("matrix expands to zero jobs");
  return std::vector<std::optional<Combination>>(combos.begin(), combos.end());
}

}  // namespace nimb::workflows
