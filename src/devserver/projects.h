#pragma once
// Projects of the local control plane: a repository address or a local
// checkout, and the workflows read from its .github/workflows.

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/fleet_state.h"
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
};

struct Project {
  std::string id;
  std::string slug;
  std::string name;
  std::string repoUrl;
  std::string repoFullName;
  std::string localPath;
  std::string defaultBranch;
  FleetTime createdAt;
  std::string sha;  // of the last sync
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

// Compiles one workflow file into its list entry (id left empty).
ProjectWorkflow compileWorkflowFile(const SourceFile& f);

void mountProjects(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
