// artifacts and cache: stored run outputs.
#include <chrono>

#include <fmt/format.h>

#include "commands/artifacts.h"
#include "commands/commands.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {

namespace {

using nlohmann::json;

// The limit is passed as given; an empty one sends no query key.
Status listArtifactsCmd(Cli& c, const Context& ctx, const Args& rest) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(rest, {"limit"}));
  Expected<std::vector<api::Artifact>> items = listArtifacts(c.api(), ctx, f.get("limit"));
  NIMB_TRY(items);
  // The JSON records are built from the same decoded list as the table. now is taken once, so all
  // ages in the table share it.
  c.orJSON(api::encodeList(*items), [&] {
    auto now = std::chrono::system_clock::now();
    std::vector<std::vector<std::string>> rows;
    for (const api::Artifact& a : *items) rows.push_back(artifactCells(a, now));
    table(*c.out, {"ID", "NAME", "PROJECT", "RUN#", "SIZE", "AGE"}, rows);
  });
  return Status();
}

Status download(Cli& c, const Context& ctx, const Args& rest) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(rest, {"out"}));
  Expected<std::string> id = strarg(f.args, 0, "artifact id");
  NIMB_TRY(id);
  // Without --out the file is <id>.tar.gz in the current directory, e.g. a1 gives a1.tar.gz.
  std::string out = first({f.get("out"), *id + ".tar.gz"});
  NIMB_TRY(downloadArtifact(c.api(), ctx, *id, out));
  *c.out << "saved to " << out << "\n";
  return Status();
}

Status listCache(Cli& c, const Context& ctx, const Args& rest) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(rest, {"limit"}));
  Query q;
  // An empty limit, as from "--limit=", sends no query key.
  if (std::string limit = f.get("limit"); !limit.empty()) q["limit"] = {limit};
  json answer;
  NIMB_TRY(c.api().get(ctx, "/cache", &q, &answer));
  // Cache answers carry their list under "entries".
  Expected<std::vector<api::CacheEntry>> items = api::decodeAnswerList<api::CacheEntry>(answer, "entries", "cache entries");
  NIMB_TRY(items);
  c.orJSON(api::encodeList(*items), [&] {
    auto now = std::chrono::system_clock::now();
    std::vector<std::vector<std::string>> rows;
    for (const api::CacheEntry& e : *items) rows.push_back(cacheCells(e, now));
    table(*c.out, {"ID", "KEY", "SCOPE", "SIZE", "LAST USED"}, rows);
  });
  return Status();
}

Status deleteCache(Cli& c, const Context& ctx, const Args& rest) {
  // No options here: any word, even one starting with "--", is the id.
  Expected<std::string> id = strarg(rest, 0, "cache id");
  NIMB_TRY(id);
  NIMB_TRY(c.api().del(ctx, "/cache/" + pathSegment(*id)));
  *c.out << "cache entry deleted\n";
  return Status();
}

}  // namespace

Status cmdArtifacts(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) return errorf("usage: nimb artifacts list|download");
  // Usage is checked before requireAuth, so a bare command prints usage without credentials.
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return listArtifactsCmd(c, ctx, rest);
  if (sub == "download") return download(c, ctx, rest);
  return errorf("unknown artifacts subcommand {}", quote(sub));
}

Status cmdCache(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) return errorf("usage: nimb cache list|delete");
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return listCache(c, ctx, rest);
  if (sub == "delete") return deleteCache(c, ctx, rest);
  return errorf("unknown cache subcommand {}", quote(sub));
}

}  // namespace nimb
