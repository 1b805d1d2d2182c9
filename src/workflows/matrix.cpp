// Matrix expansion: sorted axes, their product, then exclude and include.
#include <algorithm>

#include "workflows/model.h"

namespace nimb::workflows {

namespace {

constexpr size_t kMaxCombinations = 256;  // the driver's limit
// Combinations built in full at most; beyond this only their count is
// worked out, which is all the driver's limit needs.
constexpr size_t kMaxBuilt = 4096;
// Product size walked at most, even without building it.
constexpr uint64_t kMaxWalked = uint64_t{1} << 22;

struct Axis {
  std::string name;
  AnyList values;                  // sorted by their text
  std::vector<std::string> texts;  // asString of each value
};

struct Matrix {
  std::vector<Axis> axes;  // ascending name order
  std::set<std::string> axisNames;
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

Axis readAxis(const std::string& name, const Any& v) {
  Axis a{name, v.isArray() ? v.asArray() : AnyList{v}, {}};
  std::stable_sort(a.values.begin(), a.values.end(),
                   [](const Any& x, const Any& y) { return asString(x) < asString(y); });
  for (const Any& x : a.values) a.texts.push_back(asString(x));
  return a;
}

nimb::Result<Matrix> readMatrix(const AnyMap& raw) {
  Matrix m;
  for (const auto& [key, value] : raw) {  // ascending key order
    if (key == "include" || key == "exclude") {
      auto list = entries(value, key);
      if (!list.ok()) return list.error();
      (key == "include" ? m.include : m.exclude) = std::move(*list);
    } else {
      m.axes.push_back(readAxis(key, value));
      m.axisNames.insert(key);
    }
  }
  return m;
}

// An entry's conditions on a product combination, given as value indexes
// per axis: the axis texts it requires. `never` marks an entry that can
// match no product combination.
struct Condition {
  std::vector<std::pair<size_t, std::string>> texts;
  bool never = false;
};

Condition condition(const Matrix& m, const AnyMap& entry, bool axesOnly) {
  Condition c;
  for (const auto& kv : entry) {
    auto it = std::find_if(m.axes.begin(), m.axes.end(),
                           [&](const Axis& a) { return a.name == kv.first; });
    if (it != m.axes.end())
      c.texts.emplace_back(it - m.axes.begin(), asString(kv.second));
    else if (!axesOnly)
      c.never = true;  // a product combination holds axis keys only
  }
  return c;
}

bool holds(const Condition& c, const Matrix& m, const std::vector<size_t>& idx) {
  if (c.never) return false;
  for (const auto& [axis, text] : c.texts)
    if (m.axes[axis].texts[idx[axis]] != text) return false;
  return true;
}

uint64_t productSize(const Matrix& m) {
  uint64_t n = 1;
  for (const Axis& a : m.axes) {
    if (a.values.empty()) return 0;
    n = n > kMaxWalked ? n : n * a.values.size();
  }
  return n;
}

// The product after exclude, walked in order (first axis slowest). Keeps
// up to kMaxBuilt index tuples, counts all, and marks the include entries
// that apply to at least one of them.
struct Walk {
  std::vector<std::vector<size_t>> kept;
  uint64_t count = 0;
  std::vector<bool> includeApplies;
};

Walk walkProduct(const Matrix& m, uint64_t size) {
  std::vector<Condition> excl, incl;
  for (const AnyMap& e : m.exclude)
    if (!e.empty()) excl.push_back(condition(m, e, false));
  for (const AnyMap& e : m.include) incl.push_back(condition(m, e, true));
  Walk w;
  w.includeApplies.assign(incl.size(), false);
  std::vector<size_t> idx(m.axes.size(), 0);
  for (uint64_t n = 0; n < size; n++) {
    bool excluded = std::any_of(excl.begin(), excl.end(),
                                [&](const Condition& c) { return holds(c, m, idx); });
    if (!excluded) {
      if (++w.count <= kMaxBuilt) w.kept.push_back(idx);
      for (size_t k = 0; k < incl.size(); k++)
        if (!w.includeApplies[k] && holds(incl[k], m, idx)) w.includeApplies[k] = true;
    }
    for (size_t a = idx.size(); a-- > 0;) {  // the last axis varies fastest
      if (++idx[a] < m.axes[a].values.size()) break;
      idx[a] = 0;
    }
  }
  return w;
}

void applyIncludes(std::vector<Combination>& combos, const Matrix& m) {
  for (const AnyMap& entry : m.include) {
    bool applied = false;
    for (Combination& c : combos) {
      if (!matchesDimensions(c, entry, m.axisNames)) continue;
      for (const auto& [k, v] : entry) c[k] = v;
      applied = true;
    }
    if (!applied) combos.push_back(entry);
  }
}

// The final count when the product is too large to build: include entries
// never change a combination's axis texts, so an entry is appended exactly
// when it applies to no kept product combination and no earlier appended one.
uint64_t countLarge(const Matrix& m, const Walk& w) {
  std::vector<Combination> appended;
  for (size_t k = 0; k < m.include.size(); k++) {
    if (w.includeApplies[k]) continue;
    const AnyMap& entry = m.include[k];
    bool applies = std::any_of(appended.begin(), appended.end(), [&](const Combination& c) {
      return matchesDimensions(c, entry, m.axisNames);
    });
    if (!applies) appended.push_back(entry);
  }
  return w.count + appended.size();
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
  uint64_t size = productSize(*m);
  if (size > kMaxWalked)
    return errorf("matrix expands to more than {} jobs; the limit is {}", kMaxWalked,
                  kMaxCombinations);
  Walk w = walkProduct(*m, size);
  if (w.count > kMaxBuilt)
    return errorf("matrix expands to {} jobs; the limit is {}", countLarge(*m, w),
                  kMaxCombinations);
  std::vector<Combination> combos;
  for (const std::vector<size_t>& idx : w.kept) {
    Combination& c = combos.emplace_back();
    for (size_t a = 0; a < idx.size(); a++) c.emplace(m->axes[a].name, m->axes[a].values[idx[a]]);
  }
  applyIncludes(combos, *m);
  if (combos.empty()) return errorf("matrix expands to zero jobs");
  return std::vector<std::optional<Combination>>(combos.begin(), combos.end());
}

}  // namespace nimb::workflows
