// Reading a local checkout: its workflow files, its commit, and what the
// compiler says about each workflow.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "devserver/projects.h"
#include "devserver/server.h"
#include "support/process.h"
#include "support/text.h"

namespace nimb::devserver {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Workflow files are small; anything larger is not read.
constexpr uintmax_t kMaxWorkflowBytes = 1 << 20;

// Walks s one decoded character at a time; a zero length from decodeUtf8 fails the whole string,
// and an empty string passes.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.len == 0) return false;
    i += u.len;
  }
  return true;
}

// Names go into JSON answers, so only valid UTF-8 ones are taken.
bool isWorkflowName(const std::string& name) {
  return (name.ends_with(".yml") || name.ends_with(".yaml")) &&
         validUtf8(name);
}

std::optional<std::string> readSmallFile(const fs::path& p) {
  std::error_code ec;
  // Directories, missing paths and files over 1 MiB give nullopt; when file_size fails it returns
  // the all-ones value, which is over the limit, so an error also rejects the file.
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > kMaxWorkflowBytes)
    return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// A local reusable workflow ("./.github/workflows/x.yml") comes from the
// run's own source through read; remote ones cannot be fetched here.
workflows::Compiler serverCompiler(const SourceReader& read) {
  workflows::Compiler c;
  c.DefaultImage = "ubuntu:24.04";
  c.LabelImages = {{"ubuntu-latest", c.DefaultImage},
                   {"ubuntu-24.04", c.DefaultImage}};
  // The resolver holds its own copy of read, so the compiler can still call it after
  // serverCompiler returns. For example, "./.github/workflows/x.yml" becomes
  // ".github/workflows/x.yml" and is passed to read.
  c.Resolve = [read](const std::string& ref) -> Expected<std::string> {
    if (!ref.starts_with("./"))
      return errorf("remote reusable workflow {} cannot be fetched by this control plane", ref);
    std::string path = ref.substr(2);
    // Empty and absolute paths are refused, and so is any path with ".." anywhere in it, not just
    // as a whole segment.
    if (path.empty() || path.starts_with("/") || path.find("..") != std::string::npos)
      return errorf("reusable workflow {} must name a file inside the repository", ref);
    if (!read) return errorf("reusable workflow {} has no source to be read from", ref);
    return read(path);
  };
  return c;
}

json containersOf(const workflows::Workflow& wf) {
  json all = json::object();
  for (const auto& [id, job] : wf.Jobs) {
    if (!job || job->Container.isNull()) continue;
    // The job's container value is turned into nlohmann JSON by dumping and reparsing it. A bare
    // string such as "node:20" is then widened to {"image": "node:20"}, so every entry has one
    // shape.
    json c = json::parse(workflows::anyToJSON(job->Container).dump());
    if (c.is_string()) c = json{{"image", c}};
    all[id] = c;
  }
  return all;
}

}  // namespace

std::vector<SourceFile> readWorkflowFiles(const std::string& root) {
  std::vector<SourceFile> out;
  std::error_code ec;
  // A missing or unreadable .github/workflows gives an empty list, and only its direct entries are
  // read, not its subdirectories.
  fs::directory_iterator it(fs::path(root) / ".github" / "workflows", ec);
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    std::string name = e.path().filename().string();
    if (!isWorkflowName(name)) continue;
    if (std::optional<std::string> text = readSmallFile(e.path())) {
      out.push_back({".github/workflows/" + name, std::move(*text)});
    }
  }
  // Directory order is unspecified, so sorting by path keeps both the listing and the digest in
  // sourceCommit the same from one read to the next.
  std::sort(out.begin(), out.end(),
            [](const SourceFile& a, const SourceFile& b) {
              return a.path < b.path;
            });
  return out;
}

std::string sourceCommit(const std::string& root,
                         const std::vector<SourceFile>& files) {
  Expected<std::string> head =
      processOutput({"git", "-C", root, "rev-parse", "--verify", "HEAD"});
  if (head.ok()) {
    std::string sha(trimSpace(*head));
    // Only a 40-character answer is taken as the commit; a failed call or an answer of another
    // length falls through to the digest.
    if (sha.size() == 40) return sha;
  }
  std::string all;
  for (const SourceFile& f : files) {
    // Each file adds its path, NUL, size, NUL, then content, so shifting bytes between a path and
    // a content changes the digest: files ("a","bc") and ("ab","c") hash differently.
    all += f.path + '\0' + std::to_string(f.content.size()) + '\0' + f.content;
  }
  return sha256Hex(all).substr(0, 40);
}

SourceReader checkoutReader(const std::string& root, const std::string& sha,
                           bool git) {
  return [root, sha, git](const std::string& path) -> Expected<std::string> {
    if (git) {
      // The "./" makes the path relative to root, which -C sets as the working directory. A file
      // absent at sha falls back to the copy on disk below.
      Expected<std::string> shown =
          processOutput({"git", "-C", root, "show", sha + ":./" + path});
      if (shown.ok()) {
        if (shown->size() > kMaxWorkflowBytes) return errorf("{} is too large", path);
        return shown;
      }
    }
    if (std::optional<std::string> text = readSmallFile(fs::path(root) / path))
      return *text;
    return errorf("{} was not found in the project's source", path);
  };
}

ProjectWorkflow compileWorkflowFile(const SourceFile& f, const SourceReader& read) {
  workflows::Result r = workflows::Compile(f.content, serverCompiler(read));
  ProjectWorkflow w;
  w.path = f.path;
  w.source = f.content;
  // A workflow without a name is listed by its path. The plan is kept only for a valid file, but
  // containers are taken whenever the file parsed into a workflow, even one with errors.
  w.name = r.Name.empty() ? f.path : r.Name;
  w.valid = r.Valid;
  w.diagnostics = r.Diagnostics;
  if (r.Valid && r.Plan) w.plan = std::move(r.Plan);
  if (r.Workflow) {
    json containers = containersOf(*r.Workflow);
    for (auto& [id, c] : containers.items()) w.containers[id] = c;
  }
  return w;
}

ProjectSource readProjectSource(const std::string& localPath,
                                const std::string& repoUrl) {
  ProjectSource src;
  if (localPath.empty()) {
    // Remote repositories are not fetched here: no workflows, no commit.
    src.sha = sha256Hex(repoUrl).substr(0, 40);
    return src;
  }
  std::vector<SourceFile> files = readWorkflowFiles(localPath);
  src.sha = sourceCommit(localPath, files);
  // HEAD is asked again here, because a true isGit makes checkoutReader try git show at src.sha
  // before the disk.
  src.isGit = processOutput({"git", "-C", localPath, "rev-parse", "--verify",
                             "HEAD"}).ok();
  SourceReader read = checkoutReader(localPath, src.sha, src.isGit);
  for (const SourceFile& f : files) src.workflows.push_back(compileWorkflowFile(f, read));
  return src;
}

void applySource(Project& p, ProjectSource src) {
  for (ProjectWorkflow& w : src.workflows) {
    auto old = std::find_if(p.workflows.begin(), p.workflows.end(),
                            [&](const auto& o) { return o.path == w.path; });
    // Ids follow the path: a file seen before keeps its id, a new path gets a fresh one, and
    // workflows absent from src are dropped by the assignment below.
    w.id = old != p.workflows.end() ? old->id : newUUID();
  }
  p.workflows = std::move(src.workflows);
  p.sha = std::move(src.sha);
  p.isGit = src.isGit;
}

}  // namespace nimb::devserver
