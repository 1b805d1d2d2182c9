// The projects command: list, show, create, sync and list workflows.
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "commands/commands.h"
#include "api/accounts.h"
#include "api/fields.h"
#include "commands/runs.h"
#include "shell/flags.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {

using nlohmann::json;

namespace {

// The value under key of an answer object, or null.
const json& member(const json& j, const char* key) {
  // A static null lets the function return a reference on every path, including when j is not an
  // object or lacks the key.
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

void workflowTable(std::ostream& out, const std::vector<api::Workflow>& ws) {
  std::vector<std::vector<std::string>> rows;
  for (const api::Workflow& w : ws) rows.push_back({w.id, w.name, w.path});
  table(out, {"ID", "NAME", "PATH"}, rows);
}

Status listProjects(Cli& c, const Context& ctx) {
  json out;
  NIMB_TRY(c.api().get(ctx, "/projects", nullptr, &out));
  std::vector<api::Project> ps;
  // The answer is checked with FieldReader before the projects list is taken from it; member gives
  // null when that key is missing.
  NIMB_TRY(api::FieldReader(out, "project list").status());
  NIMB_TRY(api::decodeList(&member(out, "projects"), "projects", ps,
                      api::decodeAs<api::Project>));
  // JSON output is built from the decoded records, so it holds the encoded project fields rather
  // than the raw answer.
  ojson list = ojson::array();
  for (const api::Project& p : ps) list.push_back(api::encode(p));
  c.orJSON(list, [&] {
    std::vector<std::vector<std::string>> rows;
    for (const api::Project& p : ps) {
      // SOURCE shows the repository address and falls back to the local path only when the address
      // is empty.
      rows.push_back({p.slug, p.name, p.repoUrl.empty() ? p.localPath
                                                        : p.repoUrl,
                      p.defaultBranch});
    }
    table(*c.out, {"SLUG", "NAME", "SOURCE", "BRANCH"}, rows);
  });
  return Status();
}

Status showProject(Cli& c, const Context& ctx, const Args& args) {
  // The slug must be a positional argument; a default project does not stand in for it.
  Expected<std::string> slug = strarg(args, 0, "project slug");
  NIMB_TRY(slug);
  json out;
  // pathSegment escapes the slug so that characters such as / stay inside one path segment.
  NIMB_TRY(c.api().get(ctx, "/projects/" + pathSegment(*slug), nullptr, &out));
  NIMB_TRY(api::FieldReader(out, "project detail").status());
  Expected<api::Project> p = api::decodeAs<api::Project>(member(out, "project"));
  NIMB_TRY(p);
  // The workflows are read from the same answer as the project.
  Expected<std::vector<api::Workflow>> ws = api::decodeAnswerList<api::Workflow>(out, "workflows", "workflows");
  NIMB_TRY(ws);
  ojson detail = {{"project", api::encode(*p)}, {"workflows", ojson::array()}};
  for (const api::Workflow& w : *ws) detail["workflows"].push_back(api::encode(w));
  c.orJSON(detail, [&] {
    *c.out << fmt::format("{} ({})\n  source: {}{}  branch: {}\n", p->name,
                          p->slug, p->repoUrl, p->localPath, p->defaultBranch);
    workflowTable(*c.out, *ws);
  });
  return Status();
}

Status createProject(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"slug", "name", "repo-url", "repo-full-name",
                                             "local-path", "branch"}));
  // An empty --slug= counts as missing, since only the value is tested.
  if (f.get("slug").empty()) return errorf("--slug is required");
  // At least one source is needed; empty values for both fail the same way as absent options.
  if (f.get("repo-url").empty() && f.get("local-path").empty()) {
    return errorf("--repo-url or --local-path is required");
  }
  // Every key is sent, with empty strings for options that were not given.
  json body = {{"slug", f.get("slug")},
               {"name", f.get("name")},
               {"repo_url", f.get("repo-url")},
               {"repo_full_name", f.get("repo-full-name")},
               {"local_path", f.get("local-path")},
               {"default_branch", f.get("branch")}};
  json out;
  NIMB_TRY(c.api().post(ctx, "/projects", &body, &out));
  NIMB_TRY(api::FieldReader(out, "create answer").status());
  Expected<api::Project> p = api::decodeAs<api::Project>(member(out, "project"));
  NIMB_TRY(p);
  // JSON output is the encoded project; text only confirms the slug.
  c.orJSON(api::encode(*p), [&] {
    *c.out << fmt::format("project {} created\n", p->slug);
  });
  return Status();
}

// One workflow from a sync answer; each diagnostic is held as level, code and message in that
// order, which toJson and the sync table read by index.
struct SyncedWorkflow {
  std::string path;
  std::string name;
  bool valid = false;
  std::vector<std::array<std::string, 3>> diagnostics;  // level, code, message
};

ojson toJson(const SyncedWorkflow& w) {
  ojson diags = ojson::array();
  for (const auto& d : w.diagnostics) {
    diags.push_back({{"level", d[0]}, {"code", d[1]}, {"message", d[2]}});
  }
  return ojson{{"path", w.path},
               {"name", w.name},
               {"valid", w.valid},
               {"diagnostics", diags}};
}

// Reads path, name and valid first and returns any error from them before the diagnostics list is
// decoded through the lambda.
Expected<SyncedWorkflow> decodeSynced(const json& j) {
  SyncedWorkflow w;
  api::FieldReader f(j, "synced workflow");
  f.str("path", w.path).str("name", w.name).boolean("valid", w.valid);
  NIMB_TRY(f.status());
  auto decodeDiag = [](const json& d) -> Expected<std::array<std::string, 3>> {
    std::array<std::string, 3> r;
    api::FieldReader df(d, "diagnostic");
    df.str("level", r[0]).str("code", r[1]).str("message", r[2]);
    NIMB_TRY(df.status());
    return r;
  };
  NIMB_TRY(api::decodeList(f.find("diagnostics"), "diagnostics", w.diagnostics,
                      decodeDiag));
  return w;
}

Status syncProject(Cli& c, const Context& ctx, const Args& args) {
  Expected<std::string> slug = strarg(args, 0, "project slug");
  NIMB_TRY(slug);
  // The sync endpoint is sent an empty object as its body.
  json body = json::object();
  json out;
  NIMB_TRY(c.api().post(ctx, "/projects/" + pathSegment(*slug) + "/sync",
                        &body, &out));
  api::FieldReader f(out, "sync answer");
  std::string sha;
  f.str("sha", sha);
  NIMB_TRY(f.status());
  std::vector<SyncedWorkflow> ws;
  NIMB_TRY(api::decodeList(f.find("workflows"), "workflows", ws, decodeSynced));
  ojson result = {{"sha", sha}, {"workflows", ojson::array()}};
  // Output is rebuilt from the decoded workflows, so JSON and text see the same fields.
  for (const SyncedWorkflow& w : ws) result["workflows"].push_back(toJson(w));
  c.orJSON(result, [&] {
    *c.out << fmt::format("synced at {}\n", sha);
    std::vector<std::vector<std::string>> rows;
    for (const SyncedWorkflow& w : ws) {
      rows.push_back({w.path, w.name, w.valid ? "ok" : "invalid",
                      std::to_string(w.diagnostics.size())});
      // Each diagnostic becomes an extra row under its workflow, with empty PATH and NAME cells,
      // level: code under STATUS and the message under DIAGS.
      for (const auto& d : w.diagnostics) {
        rows.push_back({"", "", d[0] + ": " + d[1], d[2]});
      }
    }
    table(*c.out, {"PATH", "NAME", "STATUS", "DIAGS"}, rows);
  });
  return Status();
}

Status projectWorkflows(Cli& c, const Context& ctx, const Args& args) {
  Expected<std::string> slug = strarg(args, 0, "project slug");
  NIMB_TRY(slug);
  Expected<std::vector<api::Workflow>> ws = fetchWorkflows(c.api(), ctx, *slug);
  NIMB_TRY(ws);
  ojson list = ojson::array();
  for (const api::Workflow& w : *ws) list.push_back(api::encode(w));
  c.orJSON(list, [&] { workflowTable(*c.out, *ws); });
  return Status();
}

}  // namespace

Status cmdProjects(Cli& c, const Context& ctx, const Args& args) {
  // Usage is returned before the sign-in check, so a bare call answers without a server.
  if (args.empty()) {
    return errorf("usage: nimb projects list|show|create|sync|workflows");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return listProjects(c, ctx);
  // get is accepted as another name for show.
  if (sub == "show" || sub == "get") return showProject(c, ctx, rest);
  if (sub == "create") return createProject(c, ctx, rest);
  if (sub == "sync") return syncProject(c, ctx, rest);
  if (sub == "workflows") return projectWorkflows(c, ctx, rest);
  return errorf("unknown projects subcommand {}", quote(sub));
}

}  // namespace nimb
