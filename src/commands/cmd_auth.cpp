// Sign-in, sign-out, the current user and API tokens.
#include <istream>

#include <fmt/format.h>

#include "support/password.h"
#include "commands/commands.h"
#include "api/accounts.h"
#include "api/fields.h"
#include "shell/config.h"
#include "shell/flags.h"
#include "shell/out.h"
#include "support/quote.h"
#include "support/text.h"

namespace nimb {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string promptEmail(Cli& c) {
  *c.err << "email: " << std::flush;
  std::string line;
  std::getline(*c.in, line);  // at the end of the input: whatever was read
  return std::string(trimSpace(line));
}

// The sign-in answer: the secret token, the token's record (id, prefix) and the signed-in user.
struct LoginAnswer {
  std::string token;
  api::ApiToken record;
  api::User user;
};

// A missing or null token leaves token empty instead of failing, but a token of any other
// non-string type fails. The object check comes first because nlohmann's value() throws on a
// non-object.
Expected<LoginAnswer> decodeLogin(const json& j) {
  LoginAnswer a;
  if (!j.is_object()) return errorf("decode sign-in answer: not an object");
  if (j.contains("token") && !j["token"].is_null()) {
    if (!j["token"].is_string()) return errorf("decode sign-in answer: token is not a string");
    a.token = j["token"].get<std::string>();
  }
  Expected<api::ApiToken> rec = api::decodeAs<api::ApiToken>(j.value("record", json()));
  NIMB_TRY(rec);
  a.record = *rec;
  Expected<api::User> u = api::decodeAs<api::User>(j.value("user", json()));
  NIMB_TRY(u);
  a.user = *u;
  return a;
}

// Absent scopes give an empty cell; present ones join with commas, e.g. {"a","b"} gives "a,b".
std::string joined(const std::optional<std::vector<std::string>>& v) {
  return v ? fmt::format("{}", fmt::join(*v, ",")) : "";
}

Status listTokens(Cli& c, const Context& ctx) {
  NIMB_TRY(c.requireAuth());
  json answer;
  NIMB_TRY(c.api().get(ctx, "/auth/tokens", nullptr, &answer));
  std::vector<api::ApiToken> tokens;
  // contains is checked before operator[] because operator[] on a non-const json inserts a missing
  // key. A non-object answer or a missing key hands decodeList a null pointer.
  const json* list = answer.is_object() && answer.contains("tokens") ? &answer["tokens"] : nullptr;
  NIMB_TRY(api::decodeList(list, "tokens", tokens, api::decodeAs<api::ApiToken>));
  ordered_json out = ordered_json::array();
  for (const api::ApiToken& t : tokens) out.push_back(api::encode(t));
  c.orJSON(out, [&] {
    std::vector<std::vector<std::string>> rows;
    for (const api::ApiToken& t : tokens)
      rows.push_back({t.id, t.name, t.prefix, joined(t.scopes), rel(t.createdAt),
                      rel(t.expiresAt)});
    table(*c.out, {"ID", "NAME", "PREFIX", "SCOPES", "CREATED", "EXPIRES"}, rows);
  });
  return Status();
}

Status createToken(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY(c.requireAuth());
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"name", "scopes", "days"}));
  // An empty item is dropped, so "a,,b" sends ["a","b"]. No scopes sends null. atoi turns an empty
  // or non-numeric --days into 0.
  std::vector<std::string> scopes = splitCSV(f.get("scopes"));
  json body = {{"name", f.get("name")},
               {"scopes", scopes.empty() ? json(nullptr) : json(scopes)},
               {"days", atoi(f.get("days"))}};
  json answer;
  NIMB_TRY(c.api().post(ctx, "/auth/tokens", &body, &answer));
  // A non-object answer becomes an empty object, so contains and value below cannot throw. record
  // is then decoded from null.
  if (!answer.is_object()) answer = json::object();
  std::string token;
  if (answer.contains("token") && answer["token"].is_string())
    token = answer["token"].get<std::string>();
  Expected<api::ApiToken> rec = api::decodeAs<api::ApiToken>(answer.value("record", json()));
  NIMB_TRY(rec);
  ordered_json whole;
  whole["token"] = token;
  whole["record"] = api::encode(*rec);
  c.orJSON(whole, [&] {
    *c.out << fmt::format("token {} created; save it now — it is shown once:\n{}\n",
                          rec->name, token);
  });
  return Status();
}

Status deleteToken(Cli& c, const Context& ctx, const Args& args) {
  // The argument is checked before requireAuth, so a missing id is reported even when no one is
  // signed in.
  Expected<std::string> id = strarg(args, 0, "token id");
  NIMB_TRY(id);
  NIMB_TRY(c.requireAuth());
  // pathSegment keeps the whole id in one segment, so "a/../me" is sent as "a%2F..%2Fme".
  NIMB_TRY(c.api().del(ctx, "/auth/tokens/" + pathSegment(*id)));
  *c.out << "token deleted\n";
  return Status();
}

}  // namespace

Status cmdLogin(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"email", "password", "name", "days"}));
  // Only this copy is written into the saved config below, so a project found later by resolve is
  // not stored.
  const std::string projectOption = c.project;  // only --project, not yet resolved
  NIMB_TRY(c.resolve());
  std::string email = f.get("email");
  if (email.empty()) email = promptEmail(c);
  std::string password = f.get("password");
  if (password.empty()) {
    Expected<std::string> p = readPassword(*c.in, *c.err, "password: ");
    NIMB_TRY(p);
    password = *p;
  }
  json body = {{"email", email},
               {"password", password},
               {"name", f.get("name")},
               {"days", atoi(f.get("days"))}};
  json answer;
  // Sign-in uses a client with an empty token because no credential exists yet.
  NIMB_TRY(Client(c.server, "").post(ctx, "/auth/token", &body, &answer));
  Expected<LoginAnswer> a = decodeLogin(answer);
  NIMB_TRY(a);

  // The changes go onto a copy, and c.cfg is replaced only after saveConfig succeeds. A failed
  // write leaves the in-memory config unchanged, and the error says a token was already issued.
  ConfigFile cfg = c.cfg;
  cfg.server = c.server;
  cfg.token = a->token;
  cfg.tokenId = a->record.id;
  if (!projectOption.empty()) cfg.project = projectOption;
  Status saved = saveConfig(cfg);
  if (!saved.ok()) return wrap("token issued but config write failed", saved.error());
  c.cfg = cfg;
  *c.out << fmt::format("logged in as {}; token {}… saved to {}\n", a->user.email,
                        a->record.prefix, configPath());
  return Status();
}

Status cmdLogout(Cli& c, const Context& ctx) {
  ConfigFile cfg = c.cfg;
  // Revocation needs both the token and its id. With a token but no id, nothing is sent.
  if (!cfg.token.empty() && !cfg.tokenId.empty()) {
    std::string server = c.serverOrConfig();
    // A failed revocation never stops the local clean-up.
    if (!server.empty())
      (void)Client(server, cfg.token).del(ctx, "/auth/tokens/" + pathSegment(cfg.tokenId));
  }
  // Only the credentials are cleared; server and project stay in the file.
  cfg.token.clear();
  cfg.tokenId.clear();
  NIMB_TRY(saveConfig(cfg));
  c.cfg = cfg;
  *c.out << "logged out; local credentials cleared\n";
  return Status();
}

Status cmdWhoami(Cli& c, const Context& ctx) {
  NIMB_TRY(c.requireAuth());
  json answer;
  NIMB_TRY(c.api().get(ctx, "/auth/me", nullptr, &answer));
  Expected<api::User> u = api::decodeAs<api::User>(answer.is_object() ? answer.value("user", json()) : json());
  NIMB_TRY(u);
  c.orJSON(api::encode(*u), [&] {
    table(*c.out, {"EMAIL", "NAME", "ROLE", "ORG"}, {{u->email, u->name, u->role, u->orgId}});
  });
  return Status();
}

Status cmdToken(Cli& c, const Context& ctx, const Args& args) {
  // The subcommand is the first word, and the words after it go to the handler.
  if (args.empty()) return errorf("usage: nimb token list|create|delete");
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return listTokens(c, ctx);
  if (sub == "create") return createToken(c, ctx, rest);
  if (sub == "delete") return deleteToken(c, ctx, rest);
  return errorf("unknown token subcommand {}", quote(sub));
}

}  // namespace nimb
