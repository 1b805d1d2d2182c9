/*
 * Turns the runner's arguments and environment into a Command. Help and version are handled first.
 * Then collect puts environment values into a map and lets command-line options overwrite them,
 * and applyOptions parses each value into AgentOptions. NIMB_RUNNER_UPDATE is read from the
 * environment alone, and last the control URL is required and the work folder defaulted.
 */
#include "runner/agent/options.h"

#include <charconv>
#include <map>

#include "support/quote.h"
#include "support/text.h"

namespace nimb::runner::agent {

const char* const kUsage =
    "usage: nimb-runner join --control URL --token TOKEN [--name N]\n"
    "                        [--labels a,b] [--concurrency N] [--work DIR]\n"
    "                        [--isolation host|docker|podman]\n"
    "                        [--remote-actions fail|skip]\n"
    "Options may also come from NIMB_CONTROL_URL, NIMB_RUNNER_JOIN_TOKEN,\n"
    "NIMB_RUNNER_UPDATE, NIMB_RUNNER_CONCURRENCY and NIMB_WORK_ROOT. After the\n"
    "first join the work folder keeps the runner's credential: --token is then\n"
    "not needed.\n";

namespace {

constexpr size_t kMaxLabel = 100;
constexpr size_t kMaxName = 100;

// from_chars takes no "+" sign or spaces. "2x" stops before the end and fails, "" fails with an
// error code, and "-1" parses but is below 1.
Expected<int> parseConcurrency(const std::string& v) {
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 ||
      n > kMaxConcurrency) {
    return errorf("concurrency must be a whole number from 1 to {}, got {}",
                  kMaxConcurrency, quote(v));
  }
  return n;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits on commas and trims each label, skipping empty pieces, so " gpu , big,," gives gpu and
// big. The loop runs while start <= size so the piece after the last comma is read too.
Expected<std::vector<std::string>> parseLabels(const std::string& v) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    std::string label(trimSpace(std::string_view(v).substr(start, comma - start)));
    start = comma + 1;
    if (label.empty()) continue;
    if (label.size() > kMaxLabel || hasControl(label)) {
      return errorf("bad label {}", quote(label));
    }
    out.push_back(std::move(label));
  }
  return out;
}

// Case and surrounding space are ignored, and an empty value counts as off.
Expected<SelfUpdate> parseUpdate(const std::string& v) {
  std::string l = toLower(trimSpace(v));
  if (l == "1" || l == "true" || l == "yes" || l == "on") return SelfUpdate::On;
  if (l.empty() || l == "0" || l == "false" || l == "no" || l == "off") {
    return SelfUpdate::Off;
  }
  return errorf("NIMB_RUNNER_UPDATE must be 1 or 0, got {}", quote(v));
}

Expected<std::string> parseControl(std::string v) {
  while (!v.empty() && v.back() == '/') v.pop_back();
  if (!(v.starts_with("http://") || v.starts_with("https://")) ||
      hasControl(v) || v.find(' ') != std::string::npos) {
    return errorf("control URL must start with http:// or https://, got {}",
                  quote(v));
  }
  return v;
}

// XDG_DATA_HOME comes first, then HOME, else a folder relative to the current directory; an empty
// variable counts as unset.
std::string defaultWorkDir(const EnvLookup& env) {
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty()) return *x + "/nimb-runner";
  if (auto h = env("HOME"); h && !h->empty()) {
    return *h + "/.local/share/nimb-runner";
  }
  return "nimb-runner-work";
}

// Option values by name, the environment first so the options override it.
Expected<std::map<std::string, std::string>> collect(
    const std::vector<std::string>& args, const EnvLookup& env) {
  static const std::pair<const char*, const char*> kEnv[] = {
      {"control", "NIMB_CONTROL_URL"},
      {"token", "NIMB_RUNNER_JOIN_TOKEN"},
      {"concurrency", "NIMB_RUNNER_CONCURRENCY"},
      {"work", "NIMB_WORK_ROOT"}};
  static const char* const kNames[] = {"control",     "token", "name",
                                       "labels",      "concurrency",
                                       "work",        "isolation",
                                       "remote-actions"};
  std::map<std::string, std::string> v;
  // Empty environment values are skipped, so they set nothing.
  for (auto [opt, var] : kEnv) {
    if (auto e = env(var); e && !e->empty()) v[opt] = *e;
  }
  // Starts at 1 because args[0] is the command, already checked to be join.
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // An argument not starting with "--" gets an empty name and so fails as unknown.
    std::string name = a.starts_with("--") ? a.substr(2) : "";
    std::optional<std::string> value;
    // "--name=value" is split at the first "="; otherwise the next argument is the value, whatever
    // it looks like.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    bool known = false;
    for (const char* k : kNames) known = known || name == k;
    if (!known) return errorf("unknown option {}", quote(a));
    if (!value) {
      if (i + 1 >= args.size()) return errorf("option {} needs a value", a);
      value = args[++i];
    }
    // A repeated option keeps its last value.
    v[name] = *value;
  }
  return v;
}

Status applyOptions(const std::map<std::string, std::string>& v, AgentOptions& o) {
  // Keys arrive in the map's sorted order; each sets only its own field, so that order changes
  // nothing.
  for (const auto& [k, val] : v) {
    if (k == "control") {
      Expected<std::string> c = parseControl(val);
      NIMB_TRY(c);
      o.controlUrl = *c;
    } else if (k == "token") {
      o.joinToken = std::string(trimSpace(val));
    } else if (k == "name") {
      if (val.size() > kMaxName || hasControl(val)) {
        return errorf("bad runner name {}", quote(val));
      }
      o.name = val;
    } else if (k == "labels") {
      Expected<std::vector<std::string>> l = parseLabels(val);
      NIMB_TRY(l);
      o.labels = *l;
    } else if (k == "concurrency") {
      Expected<int> n = parseConcurrency(val);
      NIMB_TRY(n);
      o.concurrency = *n;
    } else if (k == "work") {
      o.workDir = val;
    } else if (k == "isolation") {
      Expected<Isolation> m = parseIsolation(val);
      NIMB_TRY(m);
      o.isolation = *m;
    } else if (k == "remote-actions") {
      Expected<RemoteActions> m = parseRemoteActions(val);
      NIMB_TRY(m);
      o.remoteActions = *m;
    }
  }
  return Status();
}

}  // namespace

Expected<Command> parseCommand(const std::vector<std::string>& args,
                             const EnvLookup& env) {
  Command c;
  if (args.empty()) return errorf("missing command");
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    c.action = CommandAction::Help;
    return c;
  }
  if (first == "--version" || first == "version") {
    c.action = CommandAction::Version;
    return c;
  }
  if (first != "join") return errorf("unknown command {}", quote(first));
  // Any argument equal to -h or --help, even one in a value's place, turns join into help before
  // any option is checked.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      c.action = CommandAction::Help;
      return c;
    }
  }
  Expected<std::map<std::string, std::string>> v = collect(args, env);
  NIMB_TRY(v);
  NIMB_TRY(applyOptions(*v, c.options));
  // There is no option for this, only the environment; set but empty means off.
  if (auto u = env("NIMB_RUNNER_UPDATE")) {
    Expected<SelfUpdate> s = parseUpdate(*u);
    NIMB_TRY(s);
    c.options.selfUpdate = *s;
  }
  // Checked after both sources are merged, so either one may supply it.
  if (c.options.controlUrl.empty()) {
    return errorf("missing --control (or NIMB_CONTROL_URL)");
  }
  if (c.options.workDir.empty()) c.options.workDir = defaultWorkDir(env);
  return c;
}

}  // namespace nimb::runner::agent
