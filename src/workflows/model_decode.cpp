// Decoding of a workflow document into its records: a table of keys per
// record, unknown keys ignored, a null value leaving its field empty.
#include <functional>

#include "support/text.h"
#include "workflows/model.h"
#include "workflows/yaml.h"

namespace nimb::workflows {

namespace {

using yaml::Kind;
using yaml::Node;

// Every read below sees a non-null node.
nimb::Status read(const Node& n, std::string& out) {
  // Converts through the yaml helpers. NIMB_TRY returns the failing status early, so on error out
  // keeps its old contents and the caller stops at the first bad value.
  auto r = yaml::toString(n);
  NIMB_TRY(r);
  out = std::move(*r);
  return {};
}

nimb::Status read(const Node& n, bool& out) {
  auto r = yaml::toBool(n);
  NIMB_TRY(r);
  out = *r;
  return {};
}

nimb::Status read(const Node& n, double& out) {
  auto r = yaml::toFloat(n);
  NIMB_TRY(r);
  out = *r;
  return {};
}

nimb::Status read(const Node& n, int64_t& out) {
  auto r = yaml::toInt(n);
  NIMB_TRY(r);
  out = *r;
  return {};
}

nimb::Status read(const Node& n, Any& out) {
  auto r = yaml::toValue(n);
  NIMB_TRY(r);
  out = std::move(*r);
  return {};
}

// The kind check comes first, so a scalar such as read-all fails as "a mapping". Only then is the
// generic value built and narrowed with asObject.
nimb::Status read(const Node& n, AnyMap& out) {
  if (n.kind != Kind::Mapping) return yaml::typeError(n, "a mapping");
  Any v;
  NIMB_TRY(read(n, v));
  out = v.asObject();
  return {};
}

// Children alternate key and value, so the i + 1 bound skips a trailing unpaired child. Both sides
// become text, a null value stores an empty string, and a repeated key keeps the later value.
nimb::Status read(const Node& n, StringMap& out) {
  if (n.kind != Kind::Mapping) return yaml::typeError(n, "a mapping");
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    std::string key, value;
    NIMB_TRY(read(*n.children[i], key));
    if (!n.children[i + 1]->isNull()) NIMB_TRY(read(*n.children[i + 1], value));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return {};
}

// These types parse themselves through their own UnmarshalYAML hooks, defined near the end of this
// file.
nimb::Status read(const Node& n, Triggers& out) { return out.UnmarshalYAML(n); }
nimb::Status read(const Node& n, StringList& out) { return out.UnmarshalYAML(n); }
nimb::Status read(const Node& n, Split& out) { return out.UnmarshalYAML(n); }
// Declared ahead because the record readers refer to each other before their definitions. For
// example, Job reads Strategy, Steps and Defaults.
nimb::Status read(const Node& n, RunDefaults& out);
nimb::Status read(const Node& n, Defaults& out);
nimb::Status read(const Node& n, Concurrency& out);
nimb::Status read(const Node& n, Strategy& out);
nimb::Status read(const Node& n, Step& out);
nimb::Status read(const Node& n, Job& out);
nimb::Status read(const Node& n, std::vector<Step>& out);
nimb::Status read(const Node& n, std::map<std::string, std::optional<Job>>& out);

// emplace replaces any existing value with a fresh default T before reading. So an optional field
// is engaged whenever a non-null value for it was seen, and a second occurrence starts from
// scratch.
template <typename T>
nimb::Status read(const Node& n, std::optional<T>& out) {
  out.emplace();
  return read(n, *out);
}

// Binds one document key to a reader that fills part of a record of type T. A table of these
// describes a whole record.
template <typename T>
struct Field {
  std::string_view key;
  std::function<nimb::Status(const Node&, T&)> read;
};

// Builds a Field from a pointer to member, so overload resolution on the member's type picks the
// matching read at compile time.
template <typename T, typename M>
Field<T> field(std::string_view key, M T::*member) {
  return {key, [member](const Node& n, T& rec) { return read(n, rec.*member); }};
}

// Reads the keys a record knows from a mapping node; a null value leaves
// the field as it is.
template <typename T>
nimb::Status readRecord(const Node& n, T& out, const std::vector<Field<T>>& fields) {
  // Keys that aren't scalars are skipped, as are keys no Field names. Each matching Field reads
  // the value in place, so a key written twice is read again over the earlier result.
  if (n.kind != Kind::Mapping) return yaml::typeError(n, "a mapping");
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const Node& key = *n.children[i];
    const Node& value = *n.children[i + 1];
    if (key.kind != Kind::Scalar || value.isNull()) continue;
    for (const Field<T>& f : fields)
      if (f.key == key.value) NIMB_TRY(f.read(value, out));
  }
  return {};
}

nimb::Status read(const Node& n, RunDefaults& out) {
  // Each table is a function static built on the first call. Entry order doesn't change results,
  // since every key is compared against every entry.
  static const std::vector<Field<RunDefaults>> fields = {
      field("shell", &RunDefaults::Shell),
      field("working-directory", &RunDefaults::WorkingDirectory),
  };
  return readRecord(n, out, fields);
}

nimb::Status read(const Node& n, Defaults& out) {
  static const std::vector<Field<Defaults>> fields = {field("run", &Defaults::Run)};
  return readRecord(n, out, fields);
}

nimb::Status read(const Node& n, Concurrency& out) {
  static const std::vector<Field<Concurrency>> fields = {
      field("group", &Concurrency::Group),
      field("cancel-in-progress", &Concurrency::CancelInProgress),
  };
  return readRecord(n, out, fields);
}

// A matrix maps every key to a list (include and exclude too).
nimb::Status readStrategyMatrix(const Node& n, Strategy& out) {
  // Every value is stored as a list: a null value becomes an empty list, and anything but a
  // sequence fails, e.g. {os: ubuntu} fails as "a list". include: [{os: c}] takes the same path
  // and stores a one-element list of mappings.
  if (n.kind != Kind::Mapping) return yaml::typeError(n, "a mapping of lists");
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    std::string key;
    NIMB_TRY(read(*n.children[i], key));
    const Node& value = *n.children[i + 1];
    Any list = AnyList{};
    if (!value.isNull()) {
      if (value.kind != Kind::Sequence) return yaml::typeError(value, "a list");
      NIMB_TRY(read(value, list));
    }
    out.Matrix.insert_or_assign(std::move(key), std::move(list));
  }
  return {};
}

nimb::Status read(const Node& n, Strategy& out) {
  // The matrix entry uses readStrategyMatrix directly, because it fills Matrix entry by entry
  // rather than through a single member.
  static const std::vector<Field<Strategy>> fields = {
      {"matrix", readStrategyMatrix},
      field("fail-fast", &Strategy::FailFast),
      field("max-parallel", &Strategy::MaxParallel),
      field("split", &Strategy::Split),
  };
  return readRecord(n, out, fields);
}

nimb::Status read(const Node& n, Step& out) {
  static const std::vector<Field<Step>> fields = {
      field("id", &Step::ID),
      field("name", &Step::Name),
      field("if", &Step::If),
      field("run", &Step::Run),
      field("shell", &Step::Shell),
      field("working-directory", &Step::WorkingDirectory),
      field("uses", &Step::Uses),
      field("with", &Step::With),
      field("env", &Step::Env),
      field("continue-on-error", &Step::ContinueOnError),
      field("timeout-minutes", &Step::TimeoutMinutes),
  };
  return readRecord(n, out, fields);
}

nimb::Status read(const Node& n, std::vector<Step>& out) {
  // The vector is sized to the sequence first, so indexes match document positions. A null item
  // leaves its Step default-constructed, so a bare "-" still counts as a step.
  if (n.kind != Kind::Sequence) return yaml::typeError(n, "a list of steps");
  out.resize(n.children.size());
  for (size_t i = 0; i < n.children.size(); i++)
    if (!n.children[i]->isNull()) NIMB_TRY(read(*n.children[i], out[i]));
  return {};
}

nimb::Status read(const Node& n, Job& out) {
  static const std::vector<Field<Job>> fields = {
      field("name", &Job::Name),
      field("needs", &Job::Needs),
      field("if", &Job::If),
      field("runs-on", &Job::RunsOn),
      field("env", &Job::Env),
      field("steps", &Job::Steps),
      field("timeout-minutes", &Job::TimeoutMinutes),
      field("continue-on-error", &Job::ContinueOnError),
      field("outputs", &Job::Outputs),
      field("strategy", &Job::Strategy),
      field("uses", &Job::Uses),
      field("with", &Job::With),
      field("secrets", &Job::Secrets),
      field("container", &Job::Container),
      field("services", &Job::Services),
      field("defaults", &Job::Defaults),
      field("permissions", &Job::Permissions),
      field("environment", &Job::Environment),
  };
  return readRecord(n, out, fields);
}

// A job written without a value stays present with no job.
nimb::Status read(const Node& n, std::map<std::string, std::optional<Job>>& out) {
  if (n.kind != Kind::Mapping) return yaml::typeError(n, "a mapping of jobs");
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    std::string id;
    NIMB_TRY(read(*n.children[i], id));
    // operator[] inserts the id before the value is checked. This is how a job written with no
    // value stays in the map as an empty optional.
    std::optional<Job>& job = out[id];
    const Node& value = *n.children[i + 1];
    if (!value.isNull()) NIMB_TRY(read(value, job));
  }
  return {};
}

nimb::Status read(const Node& n, Workflow& out) {
  static const std::vector<Field<Workflow>> fields = {
      field("name", &Workflow::Name),
      field("run-name", &Workflow::RunName),
      field("on", &Workflow::On),
      field("env", &Workflow::Env),
      field("defaults", &Workflow::Defaults),
      field("concurrency", &Workflow::Concurrency),
      field("permissions", &Workflow::Permissions),
      field("jobs", &Workflow::Jobs),
  };
  return readRecord(n, out, fields);
}

}  // namespace

namespace {

// Collects the top-level keys as text in document order. Fails if the root isn't a mapping or a
// key can't be read as text.
nimb::Expected<std::vector<std::string>> keysOf(const Node& root) {
  if (root.kind != Kind::Mapping) return yaml::typeError(root, "a mapping");
  std::vector<std::string> keys;
  for (size_t i = 0; i + 1 < root.children.size(); i += 2) {
    std::string key;
    NIMB_TRY(read(*root.children[i], key));
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

nimb::Expected<Workflow> decodeWorkflow(std::string_view content,
                                      std::vector<std::string>* topKeys) {
  auto doc = yaml::parse(content);
  NIMB_TRY(doc);
  Workflow w;
  // A null root yields a default Workflow rather than a type error.
  if (!doc->root().isNull()) NIMB_TRY(read(doc->root(), w));
  // The same parse yields the top-level keys, so the driver need not read
  // the document a second time.
  if (topKeys) {
    // A failure here is ignored: topKeys is left unchanged and the decoded Workflow is still
    // returned.
    auto keys = keysOf(doc->root());
    if (keys.ok()) *topKeys = std::move(*keys);
  }
  return w;
}

// Parses the content on its own, for callers that want only the keys.
nimb::Expected<std::vector<std::string>> topLevelKeys(std::string_view content) {
  auto doc = yaml::parse(content);
  NIMB_TRY(doc);
  return keysOf(doc->root());
}

// ---- Hooks ----

nimb::Status Triggers::UnmarshalYAML(const Node& n) {
  // A scalar names one event, a sequence lists events, and a mapping lists events as its keys. Raw
  // is reset for the first two, so only the mapping form sets it.
  switch (n.kind) {
    case Kind::Sequence: {
      auto events = yaml::toStringList(n);
      NIMB_TRY(events);
      Events = std::move(*events);
      Raw.reset();
      return {};
    }
    case Kind::Mapping: {
      AnyMap raw;
      // The whole mapping is converted before Events is cleared, so a bad mapping fails with
      // Events untouched.
      NIMB_TRY(read(n, raw));
      Events.clear();
      for (size_t i = 0; i < n.children.size(); i += 2) {
        std::string key;
        NIMB_TRY(read(*n.children[i], key));
        Events.push_back(std::move(key));
      }
      Raw = std::move(raw);
      return {};
    }
    case Kind::Scalar:
      // The scalar's text is taken as written, with no tag check.
      Events = {n.value};
      Raw.reset();
      return {};
  }
  // Reached for any other kind. A null "on" never gets here, because readRecord skips null values.
  return errorf("invalid 'on' trigger");
}

nimb::Status StringList::UnmarshalYAML(const Node& n) {
  // A scalar becomes a one-element list of its raw text, so needs: build gives ["build"].
  if (n.kind == Kind::Scalar) {
    assign(1, n.value);
    return {};
  }
  if (n.kind != Kind::Sequence) return errorf("expected a string or list of strings");
  auto items = yaml::toStringList(n);
  NIMB_TRY(items);
  assign(items->begin(), items->end());
  return {};
}

namespace {

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // The sign is recorded, then stripped. The 18-digit cap keeps v * 10 + digit within int64, since
  // every 18-digit value is below 10^18. Any non-digit rejects, so "2.5" and "0x4" fail.
  bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

}  // namespace

nimb::Status Split::UnmarshalYAML(const Node& n) {
  // Every rejection returns this same message.
  Error bad = errorf("strategy.split must be an integer from 1 to 32 or auto");
  if (n.kind != Kind::Scalar) return bad;
  // Surrounding spaces are trimmed, so ' auto ' is accepted. The match is case-sensitive, so AUTO
  // fails.
  std::string_view text = trimSpace(n.value);
  if (text == "auto") {
    Auto = true;
    return {};
  }
  // Checked after the auto test, so a quoted "auto" passes while a quoted "4" is rejected. A value
  // with an explicit !!int tag gets through.
  if (n.tag == "!!str") return bad;
  auto v = parseDecimal(text);
  // The range is 1 to 32 inclusive: "0", "33" and "-1" fail, and "+32" gives 32.
  if (!v || *v < 1 || *v > 32) return bad;
  // Only N is set here and only Auto above; the other member keeps its prior value.
  N = static_cast<int>(*v);
  return {};
}

}  // namespace nimb::workflows
