#pragma once
// Projects of the local control plane: a repository address or a local
// checkout, and the workflows read from its .github/workflows.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/accounts.h"
#include "devserver/fleet_state.h"
#include "support/error.h"
#include "workflows/model.h"

namespace nimb::devserver {

struct Store;

struct ProjectWorkflow {
  std::string id;    // kept across syncs for the same path
  std::string path;  // ".github/workflows/ci.yml"
  std::string name;
  std::string source;  // the file as compiled, so a restart compiles it again
  bool valid = false;
  std::vector<workflows::Diagnostic> diagnostics;
  std::optional<workflows::Plan> plan;  // absent when the file has errors
  // The `container` mapping of each job that declares one, by job id.
  std::map<std::string, nlohmann::json> containers;
};

// The API's record plus what the server keeps to itself.
struct Project : api::Project {
  std::string sha;  // of the last sync
  bool isGit = false;  // the local path is a Git work tree
  std::vector<ProjectWorkflow> workflows;
};

struct ProjectState {
  std::vector<Project> projects;
};

Project* findProject(ProjectState& ps, std::string_view slug);
ProjectWorkflow* findWorkflow(Project& p, std::string_view id);

// What a sync reads: the commit and the compiled workflows (ids empty).
// Reading and compiling take no lock; the caller applies the result under
// the store's lock.
struct ProjectSource {
  std::string sha;
  bool isGit = false;
  std::vector<ProjectWorkflow> workflows;
};
ProjectSource readProjectSource(const std::string& localPath,
                                const std::string& repoUrl);
// Takes the source in, keeping workflow ids by path.
void applySource(Project& p, ProjectSource src);

// A local checkout's commit: Git HEAD in a work tree, else a digest of the
// workflow files; the workflow files sorted by path.
struct SourceFile {
  std::string path;  // relative to the checkout, "/"-separated
  std::string content;
};
std::vector<SourceFile> readWorkflowFiles(const std::string& root);
std::string sourceCommit(const std::string& root,
                         const std::vector<SourceFile>& files);

// Reads a file of the run's source by its path in the repository.
using SourceReader = std::function<Expected<std::string>(const std::string& path)>;

// The files of a local checkout at a commit (`git show`), or as they are on
// disk when it is not a Git repository.
SourceReader checkoutReader(const std::string& root, const std::string& sha,
                            bool git);

// Compiles one workflow file into its list entry (id left empty); local
// reusable workflows it calls are read through read.
ProjectWorkflow compileWorkflowFile(const SourceFile& f, const SourceReader& read);

void mountProjects(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
