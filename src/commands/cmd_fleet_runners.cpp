// runners: the fleet of runner hosts.
#include <cctype>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/fleet_table.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {

namespace {

using nlohmann::json;

// Lists runners as a table or, in JSON mode, as the encoded list; one timestamp is shared by all
// rows.
Status listRunners(Cli& c, const Context& ctx) {
  json answer;
  NIMB_TRY(c.api().get(ctx, "/runners", nullptr, &answer));
  Expected<std::vector<api::Runner>> rows = api::decodeAnswerList<api::Runner>(answer, "runners", "runners");
  NIMB_TRY(rows);
  c.orJSON(api::encodeList(*rows), [&] {
    auto now = std::chrono::system_clock::now();
    std::vector<std::vector<std::string>> cells;
    for (const api::Runner& r : *rows) cells.push_back(runnerCells(r, now));
    table(*c.out, {"ID", "NAME", "STATE", "JOBS", "CPU", "MEM", "DISK", "BEAT"},
          cells);
  });
  return Status();
}

// Drain and undrain share one endpoint and differ only in the draining flag, true just for
// "drain"; the answer is not read, and the message appends "ed" to the word, giving drained or
// undrained.
Status drain(Cli& c, const Context& ctx, const Args& rest,
             const std::string& word) {
  Expected<std::string> id = strarg(rest, 0, "runner id");
  NIMB_TRY(id);
  json body = {{"draining", word == "drain"}};
  NIMB_TRY(c.api().post(ctx, "/runners/" + pathSegment(*id) + "/drain", &body,
                        nullptr));
  *c.out << word << "ed\n";
  return Status();
}

// Both positionals are checked before any request, and the setting must be exactly "on" or "off",
// so "ON" and an empty string are refused.
Status selfUpdate(Cli& c, const Context& ctx, const Args& rest) {
  Expected<std::string> id = strarg(rest, 0, "runner id");
  NIMB_TRY(id);
  Expected<std::string> setting = strarg(rest, 1, "on|off");
  NIMB_TRY(setting);
  if (*setting != "on" && *setting != "off") {
    return errorf("self-update takes on|off, got {}", quote(*setting));
  }
  json body = {{"enabled", *setting == "on"}};
  NIMB_TRY(c.api().post(ctx, "/runners/" + pathSegment(*id) + "/auto-update",
                        &body, nullptr));
  *c.out << fmt::format("self-update {}\n", *setting);
  return Status();
}

// pathSegment escapes the id, so "../projects/x" stays one segment under /runners as
// ..%2Fprojects%2Fx.
Status deleteRunner(Cli& c, const Context& ctx, const Args& rest) {
  Expected<std::string> id = strarg(rest, 0, "runner id");
  NIMB_TRY(id);
  NIMB_TRY(c.api().del(ctx, "/runners/" + pathSegment(*id)));
  *c.out << "runner deleted\n";
  return Status();
}

// The instructions are pasted into a shell: a value with characters a shell
// would act on is single-quoted so that it stays one plain word.
std::string shellWord(const std::string& s) {
  constexpr std::string_view kPlain = "._:/@%+=,-";
  // An empty string is never plain, so it is printed as '' and still shows up as one word.
  bool plain = !s.empty();
  for (char ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) &&
        kPlain.find(ch) == std::string_view::npos) {
      plain = false;
    }
  }
  if (plain) return s;
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so x;rm -rf ~ 'q' turns into
  // 'x;rm -rf ~ '\''q'\'''.
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The token is printed bare on its own line for copying, but quoted through shellWord, like the
// server URL, inside both pasted commands.
void printEnrollment(Cli& c, const api::EnrollAnswer& a) {
  std::string server = shellWord(c.server);
  std::string token = shellWord(a.token);
  *c.out << fmt::format("enrollment token (shown once, expires {}):\n{}\n\n",
                        a.expiresAt, a.token)
         << fmt::format(
                "on the runner host:\n  nimb-runner join --control {} "
                "--token {}\n\n",
                server, token)
         << fmt::format(
                "or one container, everything included:\n"
                "  docker run -d --name nimb-runner --restart always \\\n"
                "    -e NIMB_CONTROL_URL={} -e NIMB_RUNNER_JOIN_TOKEN={} \\\n"
                "    -e NIMB_RUNNER_UPDATE=1 -e NIMB_RUNNER_CONCURRENCY=1 \\\n"
                "    -e NIMB_WORK_ROOT=/opt/nimb/work -e HOME=/root \\\n"
                "    -v /var/run/docker.sock:/var/run/docker.sock "
                "-v /opt/nimb/work:/opt/nimb/work \\\n"
                "    nimb-runner:local\n",
                server, token);
}

// Only --name and --ttl are allowed, and a bad flag fails in parseFlags before a request; missing
// flags send an empty name and 0, and atoi keeps leading digits, so --ttl=30x sends 30.
Status enroll(Cli& c, const Context& ctx, const Args& rest) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(rest, {"name", "ttl"}));
  json body = {{"name", f.get("name")}, {"ttl_minutes", atoi(f.get("ttl"))}};
  json answer;
  NIMB_TRY(c.api().post(ctx, "/enroll-tokens", &body, &answer));
  // JSON mode prints the decoded answer re-encoded, so fields it does not know, like the record's
  // "x", are dropped.
  Expected<api::EnrollAnswer> a = api::decodeAs<api::EnrollAnswer>(answer);
  NIMB_TRY(a);
  c.orJSON(api::encode(*a), [&] { printEnrollment(c, *a); });
  return Status();
}

}  // namespace

// Usage is checked before sign-in; flags are not parsed here, so each subcommand reads its own
// arguments from rest and only enroll parses options.
Status cmdRunners(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) {
    return errorf("usage: nimb runners list|drain|undrain|self-update|delete|enroll");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return listRunners(c, ctx);
  if (sub == "drain" || sub == "undrain") return drain(c, ctx, rest, sub);
  if (sub == "self-update") return selfUpdate(c, ctx, rest);
  if (sub == "delete") return deleteRunner(c, ctx, rest);
  if (sub == "enroll") return enroll(c, ctx, rest);
  return errorf("unknown runners subcommand {}", quote(sub));
}

}  // namespace nimb
