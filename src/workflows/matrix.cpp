// Matrix expansion: sorted axes, their product, then exclude and include.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "workflows/model.h"

namespace nimb::workflows {

namespace {

// Combinations counted exactly at most; past this the expansion is refused
// without finding the exact count.
constexpr uint64_t kMaxCounted = 4096;
// Counting descends one level per axis.
constexpr size_t kMaxAxes = 256;

// Values of one text, adjacent once an axis is sorted.
struct Run {
  std::string text;
  size_t begin = 0, end = 0;
};

struct Axis {
  std::string name;
  AnyList values;         // sorted by their text
  std::vector<Run> runs;  // in value order
  std::unordered_map<std::string, size_t> runOf;
};

struct Matrix {
  std::vector<Axis> axes;  // ascending name order
  std::set<std::string> axisNames;
  std::vector<AnyMap> include;
  std::vector<AnyMap> exclude;
};

nimb::Expected<std::vector<AnyMap>> entries(const Any& v, std::string_view what) {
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
  Axis a{name, v.isArray() ? v.asArray() : AnyList{v}, {}, {}};
  std::vector<std::pair<std::string, size_t>> keyed;
  for (size_t i = 0; i < a.values.size(); i++) keyed.emplace_back(asString(a.values[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  AnyList sorted;
  for (auto& [text, i] : keyed) {
    if (a.runs.empty() || a.runs.back().text != text) {
      a.runOf.emplace(text, a.runs.size());
      a.runs.push_back(Run{std::move(text), sorted.size(), sorted.size()});
    }
    sorted.push_back(a.values[i]);
    a.runs.back().end = sorted.size();
  }
  a.values = std::move(sorted);
  return a;
}

nimb::Expected<Matrix> readMatrix(const AnyMap& raw) {
  Matrix m;
  for (const auto& [key, value] : raw) {  // ascending key order
    if (key == "include" || key == "exclude") {
      auto list = entries(value, key);
      NIMB_TRY(list);
      (key == "include" ? m.include : m.exclude) = std::move(*list);
    } else {
      m.axes.push_back(readAxis(key, value));
      m.axisNames.insert(key);
    }
  }
  return m;
}

uint64_t saturatingMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// An exclude entry as the run it requires on each axis it names, in axis
// order. Entries that can match no combination are left out.
struct Exclude {
  std::vector<std::pair<size_t, size_t>> runs;  // (axis, run)
  std::optional<size_t> runOn(size_t axis) const {
    for (const auto& [a, r] : runs)
      if (a == axis) return r;
    return std::nullopt;
  }
};

std::vector<Exclude> readExcludes(const Matrix& m) {
  std::vector<Exclude> out;
  for (const AnyMap& entry : m.exclude) {
    Exclude e;
    bool possible = !entry.empty();  // an empty entry excludes nothing
    for (const auto& kv : entry) {
      const std::string& k = kv.first;
      const Any& v = kv.second;
      auto axis = std::find_if(m.axes.begin(), m.axes.end(),
                               [&](const Axis& a) { return a.name == k; });
      // A product combination holds axis keys only.
      if (axis == m.axes.end()) {
        possible = false;
        break;
      }
      auto run = axis->runOf.find(asString(v));
      if (run == axis->runOf.end()) {
        possible = false;
        break;
      }
      e.runs.emplace_back(axis - m.axes.begin(), run->second);
    }
    if (possible) out.push_back(std::move(e));
  }
  return out;
}

// The product after exclude, worked out a run at a time: the excludes that
// still apply are split by the run they require on the next axis, so the
// work follows the entries, not the size of the product.
class Product {
 public:
  Product(const Matrix& m, const std::vector<Exclude>& excl) : m_(m) {
    for (const Exclude& e : excl) all_.push_back(&e);
    rest_.assign(m.axes.size() + 1, 1);
    for (size_t a = m.axes.size(); a-- > 0;)
      rest_[a] = saturatingMul(rest_[a + 1], m.axes[a].values.size());
  }

  // The number of surviving combinations, or some number above cap.
  uint64_t count(uint64_t cap) const { return countFrom(0, all_, cap); }

  // The surviving combinations as value indexes, in product order.
  std::vector<std::vector<size_t>> list() const {
    std::vector<std::vector<size_t>> out;
    std::vector<size_t> prefix;
    listFrom(0, all_, prefix, out);
    return out;
  }

 private:
  using Active = std::vector<const Exclude*>;

  // The active excludes of axis a: those naming no run of it, and the
  // others by the run they name.
  struct AxisExcludes {
    Active free;
    std::unordered_map<size_t, Active> byRun;
  };

  static AxisExcludes split(size_t a, const Active& active) {
    AxisExcludes s;
    for (const Exclude* e : active) {
      if (std::optional<size_t> r = e->runOn(a)) {
        s.byRun[*r].push_back(e);
      } else {
        s.free.push_back(e);
      }
    }
    return s;
  }

  // The excludes that apply below run r of axis a; nullopt when one of them
  // has no condition left, so the whole subtree is excluded.
  static std::optional<Active> below(size_t a, const AxisExcludes& s, size_t r) {
    auto it = s.byRun.find(r);
    if (it == s.byRun.end()) return s.free;
    Active out = s.free;
    for (const Exclude* e : it->second) {
      if (e->runs.back().first == a) return std::nullopt;
      out.push_back(e);
    }
    return out;
  }

  uint64_t countFrom(size_t a, const Active& active, uint64_t cap) const {
    if (active.empty()) return rest_[a];
    const Axis& axis = m_.axes[a];
    AxisExcludes s = split(a, active);
    // Runs no exclude names share one subtree count.
    std::optional<uint64_t> unnamed;
    uint64_t total = 0;
    for (size_t r = 0; r < axis.runs.size() && total <= cap; r++) {
      bool named = s.byRun.count(r) > 0;
      uint64_t sub = 0;
      if (!named && unnamed) {
        sub = *unnamed;
      } else if (std::optional<Active> next = below(a, s, r)) {
        sub = countFrom(a + 1, *next, cap);
      }
      if (!named) unnamed = sub;
      uint64_t n = saturatingMul(sub, axis.runs[r].end - axis.runs[r].begin);
      total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
    }
    return total;
  }

  void listFrom(size_t a, const Active& active, std::vector<size_t>& prefix,
                std::vector<std::vector<size_t>>& out) const {
    if (a == m_.axes.size()) {
      out.push_back(prefix);
      return;
    }
    const Axis& axis = m_.axes[a];
    AxisExcludes s = split(a, active);
    for (size_t r = 0; r < axis.runs.size(); r++) {
      std::optional<Active> next = below(a, s, r);
      // Skips subtrees that excludes empty deeper down without walking them.
      if (!next || (!next->empty() && countFrom(a + 1, *next, 0) == 0)) continue;
      for (size_t v = axis.runs[r].begin; v < axis.runs[r].end; v++) {
        prefix.push_back(v);
        listFrom(a + 1, *next, prefix, out);
        prefix.pop_back();
      }
    }
  }

  const Matrix& m_;
  Active all_;
  std::vector<uint64_t> rest_;  // product of the sizes of axes a and after
};

// The axis texts of the combinations so far, indexed by axis and text, so
// an include entry finds the combinations it applies to without visiting
// the others. A combination appended from an include entry has texts only
// for the axes the entry names; include entries never change axis texts.
class ComboIndex {
 public:
  using Texts = std::vector<std::optional<std::string>>;  // one per axis

  explicit ComboIndex(size_t axes) : byAxis_(axes) {}

  size_t size() const { return rows_.size(); }

  void add(Texts texts) {
    for (size_t a = 0; a < texts.size(); a++)
      if (texts[a]) byAxis_[a][*texts[a]].push_back(rows_.size());
    rows_.push_back(std::move(texts));
  }

  // The combinations holding every text the condition names, in order; at
  // most one when `first` is set.
  std::vector<size_t> matching(const Texts& cond, bool first) const {
    std::vector<size_t> out;
    const std::vector<size_t>* scan = nullptr;
    for (size_t a = 0; a < cond.size(); a++) {
      if (!cond[a]) continue;
      auto it = byAxis_[a].find(*cond[a]);
      if (it == byAxis_[a].end()) return out;
      if (!scan || it->second.size() < scan->size()) scan = &it->second;
    }
    auto holds = [&](size_t id) {
      for (size_t a = 0; a < cond.size(); a++)
        if (cond[a] && rows_[id][a] != cond[a]) return false;
      return true;
    };
    size_t n = scan ? scan->size() : rows_.size();
    for (size_t i = 0; i < n; i++) {
      size_t id = scan ? (*scan)[i] : i;
      if (!holds(id)) continue;
      out.push_back(id);
      if (first) break;
    }
    return out;
  }

 private:
  std::vector<std::unordered_map<std::string, std::vector<size_t>>> byAxis_;
  std::vector<Texts> rows_;
};

ComboIndex::Texts includeCondition(const Matrix& m, const AnyMap& entry) {
  ComboIndex::Texts cond(m.axes.size());
  for (size_t a = 0; a < m.axes.size(); a++) {
    auto it = entry.find(m.axes[a].name);
    if (it != entry.end()) cond[a] = asString(it->second);
  }
  return cond;
}

ComboIndex indexProduct(const Matrix& m, const std::vector<std::vector<size_t>>& kept) {
  ComboIndex index(m.axes.size());
  for (const std::vector<size_t>& idx : kept) {
    ComboIndex::Texts texts(m.axes.size());
    for (size_t a = 0; a < idx.size(); a++)
      texts[a] = asString(m.axes[a].values[idx[a]]);
    index.add(std::move(texts));
  }
  return index;
}

Error tooMany(uint64_t count, bool exact) {
  if (!exact)
    return errorf("matrix expands to more than {} jobs; the limit is {}", count,
                  kMaxCombinations);
  return errorf("matrix expands to {} jobs; the limit is {}", count, kMaxCombinations);
}

// The final count: an include entry is appended exactly when it applies to
// no combination made before it. Stops once past kMaxCounted.
uint64_t countWithIncludes(const Matrix& m, const std::vector<std::vector<size_t>>& kept) {
  ComboIndex index = indexProduct(m, kept);
  for (const AnyMap& entry : m.include) {
    ComboIndex::Texts cond = includeCondition(m, entry);
    if (!index.matching(cond, true).empty()) continue;
    index.add(std::move(cond));
    if (index.size() > kMaxCounted) break;
  }
  return index.size();
}

std::vector<Combination> build(const Matrix& m, const std::vector<std::vector<size_t>>& kept) {
  std::vector<Combination> combos;
  for (const std::vector<size_t>& idx : kept) {
    Combination& c = combos.emplace_back();
    for (size_t a = 0; a < idx.size(); a++) c.emplace(m.axes[a].name, m.axes[a].values[idx[a]]);
  }
  ComboIndex index = indexProduct(m, kept);
  for (const AnyMap& entry : m.include) {
    ComboIndex::Texts cond = includeCondition(m, entry);
    std::vector<size_t> ids = index.matching(cond, false);
    for (size_t id : ids)
      for (const auto& [k, v] : entry) combos[id][k] = v;
    if (ids.empty()) {
      combos.push_back(entry);
      index.add(std::move(cond));
    }
  }
  return combos;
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

nimb::Expected<std::vector<std::optional<Combination>>> expandMatrix(const Job& job) {
  if (!job.Strategy || job.Strategy->Matrix.empty())
    return std::vector<std::optional<Combination>>{std::nullopt};
  auto m = readMatrix(job.Strategy->Matrix);
  NIMB_TRY(m);
  if (m->axes.size() > kMaxAxes)
    return errorf("matrix has {} axes; the limit is {}", m->axes.size(), kMaxAxes);
  std::vector<Exclude> excl = readExcludes(*m);
  Product product(*m, excl);
  // Include entries only add combinations, so a product past the count
  // bound is refused before any is built.
  if (product.count(kMaxCounted) > kMaxCounted) return tooMany(kMaxCounted, false);
  std::vector<std::vector<size_t>> kept = product.list();
  uint64_t total = countWithIncludes(*m, kept);
  if (total > kMaxCounted) return tooMany(kMaxCounted, false);
  if (total > kMaxCombinations) return tooMany(total, true);
  std::vector<Combination> combos = build(*m, kept);
  if (combos.empty()) return errorf("matrix expands to zero jobs");
  return std::vector<std::optional<Combination>>(combos.begin(), combos.end());
}

}  // namespace nimb::workflows
