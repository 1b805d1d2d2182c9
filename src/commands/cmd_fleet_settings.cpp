// settings and secrets: organisation or project scope, chosen by the
// resolved project.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/fleet_table.h"
#include "support/password.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {

namespace {

using nlohmann::json;

// Shown when set has fewer than two positionals or an unknown key; it lists each key with its
// allowed values and scope.
constexpr const char* kSetUsage =
    "usage: nimb settings set self_heal off|auto|approve [--project S] | "
    "public_ci on|off | auto_update on|off | fork_gate off|all|first-time "
    "--project S";

// An empty project means organisation scope at /settings; otherwise the escaped slug selects that
// project's settings.
std::string settingsPath(const std::string& project) {
  if (project.empty()) return "/settings";
  return "/projects/" + pathSegment(project) + "/settings";
}

// Prints self_heal in both scopes, then fork_gate for a project or public_ci and auto_update for
// the organisation; those three print "off" when empty, while self_heal prints as stored.
Status getSettings(Cli& c, const Context& ctx, const std::string& project) {
  json answer;
  NIMB_TRY(c.api().get(ctx, settingsPath(project), nullptr, &answer));
  Expected<api::Settings> s = api::decodeAs<api::Settings>(answer);
  NIMB_TRY(s);
  c.orJSON(api::encode(*s), [&] {
    auto offWhenEmpty = [](const std::string& v) {
      return v.empty() ? std::string("off") : v;
    };
    *c.out << "self_heal: " << s->selfHeal << "\n";
    if (!project.empty()) {
      *c.out << "fork_gate: " << offWhenEmpty(s->forkGate) << "\n";
    } else {
      *c.out << "public_ci: " << offWhenEmpty(s->publicCI) << "\n";
      *c.out << "auto_update: " << offWhenEmpty(s->autoUpdate) << "\n";
    }
  });
  return Status();
}

// Exact, case-sensitive membership test.
bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (v == s) return true;
  }
  return false;
}

// The scope test, then the value test; nothing is sent when either fails.
Status checkSetting(const std::string& key, const std::string& value,
                    bool projectScope) {
  // fork_gate exists only per project, so the scope is checked before its value.
  if (key == "fork_gate") {
    if (!projectScope) {
      return errorf("fork_gate is a project setting — pass --project S");
    }
    if (!oneOf(value, {"off", "all", "first-time"})) {
      return errorf("usage: nimb settings set fork_gate off|all|first-time --project S");
    }
    return Status();
  }
  // public_ci and auto_update are organisation settings and are refused whenever a project is in
  // effect, including one from configuration.
  if (key == "public_ci" || key == "auto_update") {
    if (projectScope) return errorf("{} is an org setting", key);
    if (!oneOf(value, {"on", "off"})) {
      return errorf("usage: nimb settings set {} on|off", key);
    }
    return Status();
  }
  // self_heal is accepted at either scope, with its value unchecked here.
  if (key == "self_heal") return Status();
  return errorf("{}", kSetUsage);
}

Status setSetting(Cli& c, const Context& ctx, const std::string& project,
                  const Args& positional) {
  // Arguments past the first two are ignored; e.g. set public_ci on with no project sends PUT
  // /settings with {"public_ci":"on"} and prints public_ci = on.
  if (positional.size() < 2) return errorf("{}", kSetUsage);
  const std::string& key = positional[0];
  const std::string& value = positional[1];
  NIMB_TRY(checkSetting(key, value, !project.empty()));
  json body = {{key, value}};
  NIMB_TRY(c.api().put(ctx, settingsPath(project), &body, nullptr));
  *c.out << key << " = " << value << "\n";
  return Status();
}

// The secrets' project travels as a query value, form-encoded.
Query projectQuery(const std::string& project) {
  Query q;
  // With an empty project no project parameter is sent at all.
  if (!project.empty()) q["project"] = {project};
  return q;
}

Status listSecrets(Cli& c, const Context& ctx, const std::string& project) {
  Query q = projectQuery(project);
  json answer;
  NIMB_TRY(c.api().get(ctx, "/secrets", &q, &answer));
  Expected<std::vector<api::Secret>> items = api::decodeAnswerList<api::Secret>(answer, "secrets", "secrets");
  NIMB_TRY(items);
  c.orJSON(api::encodeList(*items), [&] {
    auto now = std::chrono::system_clock::now();
    std::vector<std::vector<std::string>> rows;
    // One timestamp is shared by all rows.
    for (const api::Secret& s : *items) rows.push_back(secretCells(s, now));
    table(*c.out, {"NAME", "SCOPE", "UPDATED"}, rows);
  });
  return Status();
}

Status setSecret(Cli& c, const Context& ctx, const std::string& project,
                 const Flags& f) {
  Expected<std::string> name = strarg(f.args, 0, "secret name");
  NIMB_TRY(name);
  std::string value = f.get("value");
  // An empty --value, given or not, falls back to a prompt; readPassword reads from c.in and
  // writes its prompt to c.err, so c.out carries only the final message.
  if (value.empty()) {
    Expected<std::string> read = readPassword(*c.in, *c.err, "secret value: ");
    NIMB_TRY(read);
    value = std::move(*read);
  }
  Query q = projectQuery(project);
  json body = {{"value", value}};
  // doRequest carries both the project query and the body on this PUT.
  NIMB_TRY(c.api().doRequest(ctx, "PUT", "/secrets/" + pathSegment(*name), &q,
                             &body, nullptr));
  *c.out << "secret " << *name << " stored\n";
  return Status();
}

Status deleteSecret(Cli& c, const Context& ctx, const std::string& project,
                    const Flags& f) {
  Expected<std::string> name = strarg(f.args, 0, "secret name");
  NIMB_TRY(name);
  Query q = projectQuery(project);
  NIMB_TRY(c.api().doRequest(ctx, "DELETE", "/secrets/" + pathSegment(*name),
                             &q, nullptr, nullptr));
  *c.out << "secret " << *name << " deleted\n";
  return Status();
}

// The command's own --project never survives the global extraction, but
// the parser accepts it, so it still counts when it arrives.
std::string scope(const Cli& c, const Flags& f) {
  return first({f.get("project"), c.project});
}

}  // namespace

// Usage is checked before sign-in; the project is resolved once and decides the scope of both get
// and set.
Status cmdSettings(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) {
    return errorf("usage: nimb settings get|set <key> [value] [--project S]");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  NIMB_TRY_ASSIGN(Flags f, parseFlags(Args(args.begin() + 1, args.end()), {"project"}));
  std::string project = scope(c, f);
  if (sub == "get") return getSettings(c, ctx, project);
  if (sub == "set") return setSetting(c, ctx, project, f.args);
  return errorf("unknown settings subcommand {}", quote(sub));
}

// Secrets resolve the project the same way; --value is accepted for every subcommand but only set
// reads it.
Status cmdSecrets(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) {
    return errorf("usage: nimb secrets list|set|delete [--project S]");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  NIMB_TRY_ASSIGN(Flags f, parseFlags(Args(args.begin() + 1, args.end()), {"project", "value"}));
  std::string project = scope(c, f);
  if (sub == "list") return listSecrets(c, ctx, project);
  if (sub == "set") return setSecret(c, ctx, project, f);
  if (sub == "delete") return deleteSecret(c, ctx, project, f);
  return errorf("unknown secrets subcommand {}", quote(sub));
}

}  // namespace nimb
