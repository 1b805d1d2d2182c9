// The projects routes of the local control plane.
#include "devserver/projects.h"

#include <filesystem>

#include "devserver/answers.h"
#include "devserver/fleet.h"
#include "devserver/locked_route.h"
#include "devserver/server.h"
#include "re2/re2.h"
#include "support/json_parse.h"

namespace nimb::devserver {

namespace {

ojson workflowList(const Project& p) {
  ojson list = ojson::array();
  for (const ProjectWorkflow& w : p.workflows) {
    list.push_back(api::encode(toApi(w)));
  }
  return list;
}

// The sync answer holds the new sha and, for each workflow, only its path, name, validity and
// diagnostics, with no plan or source.
ojson syncJSON(const Project& p) {
  ojson list = ojson::array();
  for (const ProjectWorkflow& w : p.workflows) {
    ojson diags = ojson::array();
    for (const workflows::Diagnostic& d : w.diagnostics) {
      diags.push_back(
          {{"level", d.Level}, {"code", d.Code}, {"message", d.Message}});
    }
    list.push_back({{"path", w.path},
                    {"name", w.name},
                    {"valid", w.valid},
                    {"diagnostics", diags}});
  }
  return ojson{{"sha", p.sha}, {"workflows", list}};
}

// "owner/name" from an address such as https://host/owner/name.git.
std::string fullNameOf(std::string url) {
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  while (!url.empty() && url.back() == '/') url.pop_back();
  size_t last = url.find_last_of("/:");
  // A separator at position 0 is refused along with none at all, which also keeps last - 1 below
  // from wrapping around.
  if (last == std::string::npos || last == 0) return "";
  size_t prev = url.find_last_of("/:", last - 1);
  // With only one separator, everything before it is kept, so "owner/name" comes back unchanged.
  return url.substr(prev == std::string::npos ? 0 : prev + 1);
}

// Validates a create request into a project; answers the failure itself.
std::optional<Project> newProject(const json& body, const ProjectState& ps,
                                  httplib::Response& res) {
  Project p;
  p.slug = textAt(body, "slug");
  p.name = textAt(body, "name");
  p.repoUrl = textAt(body, "repo_url");
  p.repoFullName = textAt(body, "repo_full_name");
  p.localPath = textAt(body, "local_path");
  p.defaultBranch = textAt(body, "default_branch");
  // Full match: 1 to 63 characters, the first a lower-case letter or digit, the rest also allowing
  // '-' or '_'.
  static const re2::RE2 kSlug("[a-z0-9][a-z0-9_-]{0,62}");
  if (!re2::RE2::FullMatch(p.slug, kSlug)) {
    sendError(res, 400, "invalid_slug",
              "slug must be 1-63 lower-case letters, digits, - or _");
    return std::nullopt;
  }
  // This duplicate check runs under the caller's lock but before the unlocked source read, so
  // createProject repeats it afterwards.
  for (const Project& o : ps.projects) {
    if (o.slug == p.slug) {
      sendError(res, 409, "slug_taken", "a project with this slug exists");
      return std::nullopt;
    }
  }
  if (p.repoUrl.empty() && p.localPath.empty()) {
    sendError(res, 400, "bad_request", "repo_url or local_path is required");
    return std::nullopt;
  }
  std::error_code ec;
  // is_directory with an error code answers false when the path cannot be examined, so such paths
  // are refused as well.
  if (!p.localPath.empty() &&
      (!std::filesystem::path(p.localPath).is_absolute() ||
       !std::filesystem::is_directory(p.localPath, ec))) {
    sendError(res, 400, "invalid_local_path",
              "local_path must be an absolute path to a directory");
    return std::nullopt;
  }
  if (p.name.empty()) p.name = p.slug;
  if (p.defaultBranch.empty()) p.defaultBranch = "main";
  // This is filled from repo_url only when the request gave no full name; a project with only a
  // local path gets an empty name.
  if (p.repoFullName.empty()) p.repoFullName = fullNameOf(p.repoUrl);
  p.id = newUUID();
  return p;
}

// The project named by the path's second segment; answers 404 itself.
Project* pathProject(Store& s, const httplib::Request& req,
                     httplib::Response& res) {
  std::vector<std::string> seg = apiSegments(req);
  Project* p = seg.size() >= 2 ? findProject(s.projects, seg[1]) : nullptr;
  if (p == nullptr) sendError(res, 404, "not_found", "no such project");
  return p;
}

// Workflows are compiled without the store's lock: a large or hostile file
// must not stall every other request.
void createProject(Store& s, const httplib::Request& req,
                   httplib::Response& res) {
  // The body is parsed before any lock is taken; jsonBody answers a parse failure itself.
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  std::optional<Project> p;
  {
    Locked lock(s, res);
    // This route is not wrapped in authed, so the user is checked here, under the lock.
    if (!requireUser(s, req, res)) return;
    if (!body->is_object()) {
      sendError(res, 400, "bad_request", "body must be a JSON object");
      return;
    }
    p = newProject(*body, s.projects, res);
    if (!p) return;
  }
  // This runs with no lock held, so another request may create the same slug meanwhile; hence the
  // second check below.
  ProjectSource src = readProjectSource(p->localPath, p->repoUrl);
  Locked lock(s, res);
  if (findProject(s.projects, p->slug) != nullptr) {
    sendError(res, 409, "slug_taken", "a project with this slug exists");
    return;
  }
  applySource(*p, std::move(src));
  p->createdAt = stamp(s.now());
  s.touch(store::Table::Projects, p->id);
  // push_back may move every project in memory, so the answer reads back() rather than any pointer
  // taken earlier.
  s.projects.projects.push_back(std::move(*p));
  sendJSON(res, {{"project", api::encode(toApi(s.projects.projects.back()))}}, 201);
}

void sync(Store& s, const httplib::Request& req, httplib::Response& res) {
  // Copies are taken rather than a Project pointer, because once the lock is released another
  // request may add or remove projects and move the vector.
  std::string slug, localPath, repoUrl;
  {
    Locked lock(s, res);
    if (!requireUser(s, req, res)) return;
    Project* p = pathProject(s, req, res);
    if (!p) return;
    slug = p->slug;
    localPath = p->localPath;
    repoUrl = p->repoUrl;
  }
  ProjectSource src = readProjectSource(localPath, repoUrl);
  Locked lock(s, res);
  // The project is found again by slug under the new lock, since it may have been removed during
  // the read.
  Project* p = findProject(s.projects, slug);
  if (p == nullptr) {
    sendError(res, 404, "not_found", "no such project");
    return;
  }
  applySource(*p, std::move(src));
  s.touch(store::Table::Projects, p->id);
  sendJSON(res, syncJSON(*p));
}

}  // namespace

// A linear scan that returns the first match; the create checks keep slugs unique.
Project* findProject(ProjectState& ps, std::string_view slug) {
  for (Project& p : ps.projects) {
    if (p.slug == slug) return &p;
  }
  return nullptr;
}

ProjectWorkflow* findWorkflow(Project& p, std::string_view id) {
  for (ProjectWorkflow& w : p.workflows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// Both POST routes take the lock and check the user themselves so they can release the lock while
// reading the source, while the GET routes are wrapped in authed. "[^/]+" matches exactly one path
// segment for the slug.
void mountProjects(httplib::Server& srv, Store& s) {
  const std::string api = kApi;
  srv.Get(api + "/projects", authed(s, [&s](const auto&, auto& res) {
    ojson list = ojson::array();
    for (const Project& p : s.projects.projects) list.push_back(api::encode(toApi(p)));
    sendJSON(res, {{"projects", list}});
  }));
  srv.Post(api + "/projects", [&s](const auto& req, auto& res) {
    createProject(s, req, res);
  });
  srv.Get(api + R"(/projects/[^/]+)", authed(s, [&s](const auto& req, auto& res) {
    if (Project* p = pathProject(s, req, res)) {
      sendJSON(res, {{"project", api::encode(toApi(*p))},
                     {"workflows", workflowList(*p)}});
    }
  }));
  srv.Post(api + R"(/projects/[^/]+/sync)", [&s](const auto& req, auto& res) {
    sync(s, req, res);
  });
  srv.Get(api + R"(/projects/[^/]+/workflows)",
          authed(s, [&s](const auto& req, auto& res) {
    if (Project* p = pathProject(s, req, res)) {
      sendJSON(res, {{"workflows", workflowList(*p)}});
    }
  }));
}

}  // namespace nimb::devserver
