// The config command: edits the configuration file's values, never the
// values chosen by global options or the environment.
#include "commands/commands.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {
namespace {

constexpr size_t kShownTokenBytes = 12;

// The editable keys; "token_id" belongs to sign-in and sign-out.
std::string* editable(ConfigFile& cfg, const std::string& key) {
  if (key == "server") return &cfg.server;
  if (key == "token") return &cfg.token;
  if (key == "project") return &cfg.project;
  return nullptr;
}

Error unknownKey(const std::string& key) {
  return errorf("unknown config key {}", quote(key));
}

void list(const Cli& c) {
  std::string token = c.cfg.token;
  if (token.size() > kShownTokenBytes)
    token = token.substr(0, kShownTokenBytes) + "…";
  table(*c.out, {"KEY", "VALUE"},
        {{"server", c.cfg.server}, {"token", token}, {"project", c.cfg.project}});
}

Status get(Cli& c, const std::string& key) {
  std::string* f = editable(c.cfg, key);
  if (!f) return unknownKey(key);
  *c.out << *f << '\n';
  return Status();
}

// Sets one key in the file as it is now, not as it was at start: another
// process may have changed other keys since.
Status store(Cli& c, const std::string& key, const std::string& value) {
  if (!editable(c.cfg, key)) return unknownKey(key);
  Expected<ConfigFile> saved =
      updateConfig([&](ConfigFile& cfg) { *editable(cfg, key) = value; });
  NIMB_TRY(saved);
  c.cfg = std::move(*saved);
  return Status();
}

Status set(Cli& c, const Args& args) {
  if (args.size() < 3) return errorf("usage: nimb config set <key> <value>");
  return store(c, args[1], args[2]);
}

Status unset(Cli& c, const Args& args) {
  if (args.size() < 2) return errorf("usage: nimb config unset <key>");
  return store(c, args[1], "");
}

}  // namespace

Status cmdConfig(Cli& c, const Args& args) {
  if (args.empty()) return errorf("usage: nimb config list|get|set|unset");
  const std::string& sub = args[0];
  if (sub == "list" || sub == "get") {
    if (args.size() < 2) {
      list(c);
      return Status();
    }
    return get(c, args[1]);
  }
  if (sub == "set") return set(c, args);
  if (sub == "unset") return unset(c, args);
  return errorf("unknown config subcommand {}", quote(sub));
}

}  // namespace nimb
