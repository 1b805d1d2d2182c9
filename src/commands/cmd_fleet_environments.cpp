// environments and deployments: the deployment gates of one project and
// the deployments waiting at them.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/environment_body.h"
#include "commands/fleet_table.h"
#include "shell/out.h"
#include "support/quote.h"

namespace nimb {

namespace {

using nlohmann::json;

// Builds the collection path for one project's environments; environmentSegment escapes the slug,
// so "my web" becomes "/projects/my%20web/environments".
std::string environmentsPath(const std::string& slug) {
  return "/projects/" + environmentSegment(slug) + "/environments";
}

// Reads the project's current environments and decodes the "environments" array of the answer;
// both list and set use it, so set works from the stored state.
Expected<std::vector<api::Environment>> fetchEnvironments(
    Cli& c, const Context& ctx, const std::string& slug) {
  json answer;
  NIMB_TRY(c.api().get(ctx, environmentsPath(slug), nullptr, &answer));
  return api::decodeAnswerList<api::Environment>(answer, "environments", "environments");
}

// Prints a table, or the encoded list in JSON mode; one timestamp is taken before the loop, so
// every row is rendered against the same instant.
Status listEnvironments(Cli& c, const Context& ctx, const std::string& slug) {
  Expected<std::vector<api::Environment>> items = fetchEnvironments(c, ctx, slug);
  NIMB_TRY(items);
  c.orJSON(api::encodeList(*items), [&] {
    auto now = std::chrono::system_clock::now();
    std::vector<std::vector<std::string>> rows;
    for (const api::Environment& e : *items) {
      rows.push_back(environmentCells(e, now));
    }
    table(*c.out,
          {"NAME", "GATE", "APPROVALS", "WAIT", "BRANCHES", "REVIEWERS",
           "CREATED"},
          rows);
  });
  return Status();
}

// Sets one environment by full replacement: environmentBody gets the current list as well as the
// flags, so fields not given on the command line keep their stored values, e.g. --wait 30 on
// eu/prod sends approvals 2 and reviewer a@x unchanged with wait_minutes 30.
Status setEnvironment(Cli& c, const Context& ctx, const std::string& slug,
                      const Flags& f) {
  Expected<std::string> name = strarg(f.args, 0, "environment name");
  NIMB_TRY(name);
  // The current list comes first: a failing read is reported even when an
  // option value is bad.
  Expected<std::vector<api::Environment>> current = fetchEnvironments(c, ctx, slug);
  NIMB_TRY(current);
  Expected<json> body = environmentBody(*current, *name, f);
  NIMB_TRY(body);
  json answer;
  NIMB_TRY(c.api().put(ctx, environmentsPath(slug) + "/" +
                                environmentSegment(*name),
                       &*body, &answer));
  // The printed record comes from the server's answer, not the body sent; a missing "environment"
  // key hands decodeAs a null value, so that case rests on decodeAs.
  api::FieldReader r(answer, "answer");
  NIMB_TRY(r.status());
  const json* rec = r.find("environment");
  Expected<api::Environment> e = api::decodeAs<api::Environment>(rec ? *rec : json());
  NIMB_TRY(e);
  c.orJSON(api::encode(*e), [&] {
    *c.out << fmt::format(
        "{} protected={} approvals={} wait={}m branches={} reviewers={}\n",
        e->name, e->isProtected, e->requiredApprovals, e->waitMinutes,
        e->branchPolicy, joinList(e->reviewerEmails));
  });
  return Status();
}

// Deletes without reading the list first; the escaped name goes into the path ("a b" becomes
// a%20b) while the message shows it as typed.
Status deleteEnvironment(Cli& c, const Context& ctx, const std::string& slug,
                         const Flags& f) {
  Expected<std::string> name = strarg(f.args, 0, "environment name");
  NIMB_TRY(name);
  NIMB_TRY(c.api().del(ctx, environmentsPath(slug) + "/" +
                                environmentSegment(*name)));
  *c.out << "environment " << *name << " deleted\n";
  return Status();
}

// An empty project sends no query, so the listing is not narrowed; with project web the target
// becomes /deployments?project=web.
Status listDeployments(Cli& c, const Context& ctx, const std::string& project) {
  Query q;
  if (!project.empty()) q["project"] = {project};
  json answer;
  NIMB_TRY(c.api().get(ctx, "/deployments", &q, &answer));
  Expected<std::vector<api::Deployment>> items = api::decodeAnswerList<api::Deployment>(answer, "deployments", "deployments");
  NIMB_TRY(items);
  c.orJSON(api::encodeList(*items), [&] {
    std::vector<std::vector<std::string>> rows;
    for (const api::Deployment& d : *items) rows.push_back(deploymentCells(d));
    table(*c.out,
          {"PROJECT", "ENV", "STATUS", "JOB", "RUN", "APPROVALS", "JOB ID"},
          rows);
  });
  return Status();
}

// Serves both approve and reject: word is the subcommand itself, used as the last path segment and
// echoed back, and an empty JSON object is posted as the body.
Status decide(Cli& c, const Context& ctx, const std::string& word,
              const Flags& f) {
  Expected<std::string> id = strarg(f.args, 0, "job id");
  NIMB_TRY(id);
  json body = json::object();
  json answer = json::object();
  NIMB_TRY(c.api().post(ctx, "/jobs/" + pathSegment(*id) + "/" + word, &body,
                        &answer));
  // Anything but an object in the answer is an error even though the request succeeded, so JSON
  // mode only prints an object.
  if (!answer.is_object()) return errorf("decode answer: not an object");
  c.orJSON(api::toOrdered(answer), [&] { *c.out << word << " " << *id << "\n"; });
  return Status();
}

}  // namespace

// Usage is checked before requireAuth, so a bare command needs no sign-in; every option name is
// accepted by every subcommand, and the slug is resolved before the subcommand is looked at, so an
// unknown one without a project reports the missing project.
Status cmdEnvironments(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) {
    return errorf("usage: nimb environments list|set|delete [--project S]");
  }
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  NIMB_TRY_ASSIGN(Flags f, parseFlags(Args(args.begin() + 1, args.end()),
                                      {"project", "protected", "approvals", "reviewers",
                                       "wait", "branches"}));
  Expected<std::string> slug = c.projectSlug(f);
  NIMB_TRY(slug);
  if (sub == "list") return listEnvironments(c, ctx, *slug);
  if (sub == "set") return setEnvironment(c, ctx, *slug, f);
  if (sub == "delete") return deleteEnvironment(c, ctx, *slug, f);
  return errorf("unknown environments subcommand {}", quote(sub));
}

// Deployments need no project: the flag, else the configured project, only narrows list, and
// approve or reject take the job id from the positionals.
Status cmdDeployments(Cli& c, const Context& ctx, const Args& args) {
  if (args.empty()) return errorf("usage: nimb deployments list|approve|reject");
  NIMB_TRY(c.requireAuth());
  const std::string& sub = args[0];
  NIMB_TRY_ASSIGN(Flags f, parseFlags(Args(args.begin() + 1, args.end()), {"project"}));
  std::string project = first({f.get("project"), c.project});
  if (sub == "list") return listDeployments(c, ctx, project);
  if (sub == "approve" || sub == "reject") return decide(c, ctx, sub, f);
  return errorf("unknown deployments subcommand {}", quote(sub));
}

}  // namespace nimb
