#pragma once
// The workflow compiler's shared records: the decoded workflow document, the
// plan handed to the control plane, findings, compile options and outcome.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "expressions/expressions.h"
#include "support/error.h"
#include "workflows/yaml.h"

namespace nimb::workflows {

// A generic YAML value: null, text, boolean, integer (int64), float
// (double), list, or mapping from text to generic values. It is the
// expression language's value, so matrix combinations feed evaluation as is.
using Any = expressions::Value;
using AnyList = expressions::Array;
using AnyMap = expressions::Object;  // keys in ascending byte order
using StringMap = std::map<std::string, std::string>;

// ---- The workflow document ----

// The value of `on`.
struct Triggers {
  std::vector<std::string> Events;  // event names in the order written
  std::optional<AnyMap> Raw;        // `on` as written when it is a mapping

  nimb::Status UnmarshalYAML(const yaml::Node& n);
};

// A list of texts written as one text or as a list.
struct StringList : std::vector<std::string> {
  using std::vector<std::string>::vector;
  nimb::Status UnmarshalYAML(const yaml::Node& n);
};

// strategy.split: a shard count from 1 to 32, or auto.
struct Split {
  int N = 0;         // 0 when not requested
  bool Auto = false;

  bool requested() const { return N != 0 || Auto; }
  nimb::Status UnmarshalYAML(const yaml::Node& n);
};

struct RunDefaults {
  std::string Shell;             // shell
  std::string WorkingDirectory;  // working-directory
};

struct Defaults {
  RunDefaults Run;  // run
};

// Only the mapping form decodes.
struct Concurrency {
  std::string Group;              // group
  bool CancelInProgress = false;  // cancel-in-progress
};

struct Strategy {
  AnyMap Matrix;                  // matrix: key -> list (axes, include, exclude)
  std::optional<bool> FailFast;   // fail-fast: absent means true
  int64_t MaxParallel = 0;        // max-parallel: read, otherwise unused
  ::nimb::workflows::Split Split; // split
};

struct Step {
  std::string ID;                // id
  std::string Name;              // name
  std::string If;                // if
  std::string Run;               // run
  std::string Shell;             // shell
  std::string WorkingDirectory;  // working-directory
  std::string Uses;              // uses
  AnyMap With;                   // with
  AnyMap Env;                    // env
  bool ContinueOnError = false;  // continue-on-error
  double TimeoutMinutes = 0;     // timeout-minutes
};

struct Job {
  std::string Name;              // name
  StringList Needs;              // needs
  std::string If;                // if
  StringList RunsOn;             // runs-on
  AnyMap Env;                    // env
  std::vector<Step> Steps;       // steps
  double TimeoutMinutes = 0;     // timeout-minutes: 0 means not set
  bool ContinueOnError = false;  // continue-on-error
  StringMap Outputs;             // outputs
  std::optional<::nimb::workflows::Strategy> Strategy;  // strategy
  std::string Uses;              // uses: non-empty makes a reusable caller
  AnyMap With;                   // with
  Any Secrets;                   // secrets
  Any Container;                 // container: image text or mapping
  AnyMap Services;               // services: name -> service value
  std::optional<::nimb::workflows::Defaults> Defaults;  // defaults
  StringMap Permissions;         // permissions
  Any Environment;               // environment: name text or mapping
};

struct Workflow {
  std::string Name;              // name
  std::string RunName;           // run-name
  Triggers On;                   // on
  AnyMap Env;                    // env
  ::nimb::workflows::Defaults Defaults;        // defaults
  ::nimb::workflows::Concurrency Concurrency;  // concurrency
  StringMap Permissions;         // permissions
  // jobs: an entry written without a value (`build:` alone) has no job.
  std::map<std::string, std::optional<Job>> Jobs;
  std::set<std::string> Unknown;  // top-level keys outside the known set
};

// Decodes a whole document into a Workflow. The error text is the reader's
// or a hook's message (without any prefix).
// With topKeys, also the document's top-level keys in document order (left
// empty when the document is not a mapping of text keys).
nimb::Expected<Workflow> decodeWorkflow(std::string_view content,
                                      std::vector<std::string>* topKeys = nullptr);

// The top-level keys of a document that is a mapping, in document order.
nimb::Expected<std::vector<std::string>> topLevelKeys(std::string_view content);

// ---- The plan ----

struct RegistryCredentials {
  std::string Username;
  std::string Password;
};

struct ServicePlan {
  std::string Name;
  std::string Image;
  std::optional<StringMap> Env;
  std::vector<std::string> Options;
  std::optional<RegistryCredentials> Credentials;
  std::vector<std::string> Ports;
};

struct StepPlan {
  int Number = 0;
  std::string ID;
  std::string Name;
  std::string Run;
  std::string Uses;
  std::string Shell;
  std::string WorkingDirectory;
  std::string If;
  std::optional<StringMap> Env;
  AnyMap With;
  bool ContinueOnError = false;
  int64_t TimeoutSeconds = 0;
};

struct JobPlan {
  std::string Key;
  std::string JobID;
  std::string Name;
  std::vector<std::string> Needs;   // written as [] when empty
  std::vector<std::string> RunsOn;  // written as [] when empty
  std::string Image;
  std::optional<AnyMap> Matrix;     // absent for a job without matrix
  bool FailFast = true;
  std::optional<StringMap> Env;
  std::string If;
  StringMap Outputs;
  int64_t TimeoutSeconds = 0;
  bool ContinueOnError = false;
  int64_t Priority = 0;
  std::string Environment;
  std::string EnvironmentURL;
  int SplitN = 0;
  bool SplitAuto = false;
  std::vector<StepPlan> Steps;      // written as [] when empty
  std::optional<StringMap> Inputs;
  std::vector<ServicePlan> Services;
  std::optional<StringMap> Permissions;
};

struct Edge {
  std::string From;  // key of the job plan that must finish first
  std::string To;    // key of the job plan that waits
};

struct Plan {
  std::string Name;
  std::vector<std::string> Events;  // written as null when empty
  std::string Concurrency;
  bool CancelInProgress = false;
  bool FailFast = true;
  std::vector<JobPlan> Jobs;        // written as null when empty
  std::vector<Edge> Edges;          // written as null when empty
  std::optional<AnyMap> Triggers;
};

// ---- Findings ----

struct Diagnostic {
  std::string Level;    // "error", "warning" or "info"
  std::string Code;     // kebab-case check id
  std::string Path;     // e.g. jobs.build.steps[2].uses
  std::string Message;  // one line, already complete
  // Where Path points in the file, 1-based; 0 when unknown. Not part of
  // the JSON form.
  int Line = 0;
  int Column = 0;
};

// The accumulator one compile threads through every check; findings stay
// in the order added.
class diagnostics {
 public:
  std::vector<Diagnostic> list;

  void add(std::string level, std::string code, std::string path, std::string message);
  void errorf(std::string code, std::string path, std::string message);
  void warnf(std::string code, std::string path, std::string message);
  void info(std::string code, std::string path, std::string message);
  bool hasErrors() const;
};

// ---- Compile options and outcome ----

struct Compiler {
  std::string DefaultImage;
  StringMap LabelImages;  // runner label -> image
  // Fetches the document text of a reusable workflow reference as written;
  // empty when not configured.
  std::function<nimb::Expected<std::string>(const std::string& ref)> Resolve;

  // The image for resolved runs-on labels (defined with job compilation).
  std::string resolveImage(const std::vector<std::string>& labels) const;
};

struct Result {
  std::optional<::nimb::workflows::Workflow> Workflow;
  std::optional<StringMap> Deps;
  std::optional<::nimb::workflows::Plan> Plan;
  std::string Name;
  std::vector<std::string> Events;
  bool Valid = false;
  std::vector<Diagnostic> Diagnostics;
};

// Compiles one workflow document. Every problem is a diagnostic.
Result Compile(std::string_view content, const Compiler& c);

// ---- Value helpers ----

// Any value as text: "" for null, "true"/"false", decimal integers, floats
// in the shortest round-trip form without exponent, lists as "[a b]", maps
// as "map[k:v k2:v2]" ("<nil>" for a null inside them).
std::string asString(const Any& v);
// Absent for an empty mapping; otherwise every value through asString.
std::optional<StringMap> stringMap(const AnyMap& m);
std::vector<std::string> sortedKeysAny(const AnyMap& m);

template <typename M>
std::vector<std::string> sortedKeys(const M& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- JSON forms (snake_case keys, empty fields omitted where allowed) ----

nlohmann::ordered_json anyToJSON(const Any& v);
nlohmann::ordered_json planToJSON(const Plan& p);
nlohmann::ordered_json jobPlanToJSON(const JobPlan& j);
nlohmann::ordered_json stepPlanToJSON(const StepPlan& s);
nlohmann::ordered_json servicePlanToJSON(const ServicePlan& s);
nlohmann::ordered_json diagnosticToJSON(const Diagnostic& d);

// ---- Matrices (matrix.cpp) ----

using Combination = AnyMap;

// The jobs one matrix may expand to.
constexpr size_t kMaxCombinations = 256;

// One absent combination for a job without strategy or with an empty
// matrix; otherwise the ordered, non-empty combinations, or an error whose
// text is the message. A product too large to build (over 4096 after
// exclude) comes back as the limit's own message with the exact count.
nimb::Expected<std::vector<std::optional<Combination>>> expandMatrix(const Job& job);
// True when the exclude entry removes the combination.
bool matchesSubset(const Combination& combo, const AnyMap& entry);
// True when the include entry applies to the combination.
bool matchesDimensions(const Combination& combo, const AnyMap& entry,
                       const std::set<std::string>& axes);

// ---- Service containers (services.cpp) ----

// The first failure among name, mapping and image checks; its text is the
// message.
nimb::Status validateService(const std::string& name, const Any& raw);
// Warnings for the keys of a service mapping that runners do not implement.
void serviceWarnings(diagnostics& d, const std::string& path, const Any& service);
// The plan of a service that passed validateService; adds warnings.
ServicePlan compileService(diagnostics& d, const std::string& path, const std::string& name,
                           const Any& raw);
std::vector<std::string> compileServicePorts(diagnostics& d, const std::string& path,
                                             const Any& raw);
std::optional<RegistryCredentials> compileCredentials(diagnostics& d, const std::string& path,
                                                      const Any& raw);
std::vector<std::string> shellWords(std::string_view text);

}  // namespace nimb::workflows
