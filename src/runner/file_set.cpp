/*
 * Turns path and glob lines into a sorted file list plus an archive root. collectFiles resolves
 * each line against the workspace and expands it, collects files from included matches, and then
 * drops any file equal to or under an excluded match. searchRootOf computes the root from the
 * include lines only.
 */
#include "runner/file_set.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/glob.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[{") != std::string_view::npos; }

// The folder a line searches from.
std::string lineRoot(const std::string& abs, RootRule rule) {
  if (hasWildcard(abs)) {
    size_t wild = abs.find_first_of("*?[{");
    size_t slash = abs.rfind('/', wild);
    return slash == 0 ? "/" : abs.substr(0, slash);
  }
  std::error_code ec;
  // A plain folder is its own root for artifacts; for caches the root is its parent. So the folder
  // "/w/out" gives "/w/out" or "/w" respectively.
  if (rule == RootRule::Artifact && fs::is_directory(abs, ec)) return abs;
  return fs::path(abs).parent_path().string();
}

// Compares whole path components. "/w/a/b" and "/w/a/c" give "/w/a", but "/w/ab" and "/w/ac" give
// "/w".
std::string commonParent(const std::string& a, const std::string& b) {
  fs::path pa(a), pb(b), out;
  auto ia = pa.begin(), ib = pb.begin();
  for (; ia != pa.end() && ib != pb.end() && *ia == *ib; ++ia, ++ib) out /= *ia;
  std::string s = out.string();
  return s.empty() ? "/" : s;
}

// Regular files and links under (or at) p.
void addFiles(const std::string& p, std::set<std::string>& out) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a folder is kept as one entry rather than
  // walked. A path that cannot be read adds nothing.
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return;
  if (!fs::is_directory(st)) {
    out.insert(p);
    return;
  }
  for (auto it = fs::recursive_directory_iterator(p, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The walk does not descend into linked folders, but the links themselves are kept as entries.
    if (!it->is_directory(ec) || it->is_symlink(ec)) out.insert(it->path().string());
  }
}

Expected<std::vector<std::string>> expand(const std::string& abs) {
  if (!hasWildcard(abs)) {
    std::error_code ec;
    // A plain path that does not exist gives no match rather than an error.
    if (fs::exists(fs::symlink_status(abs, ec))) return std::vector<std::string>{abs};
    return std::vector<std::string>{};
  }
  return glob(abs);
}

bool under(const std::string& file, const std::string& dir) {
  // The "/" suffix keeps "/w/ab" from counting as under "/w/a".
  return file == dir || file.rfind(dir + "/", 0) == 0;
}

}  // namespace

std::string searchRootOf(const JobRun& job, const std::vector<std::string>& lines,
                         RootRule rule) {
  std::string root;
  for (const std::string& l : lines) {
    // Exclude lines do not shape the root.
    if (l[0] == '!') continue;
    std::string r = lineRoot(workspacePath(job, l), rule);
    root = root.empty() ? r : commonParent(root, r);
  }
  // With no include lines, the root is the workspace.
  return root.empty() ? job.paths.workspace : root;
}

Expected<FileSet> collectFiles(const JobRun& job, const std::vector<std::string>& lines,
                             RootRule rule) {
  std::set<std::string> files;
  std::vector<std::string> excluded;
  for (const std::string& l : lines) {
    // The '!' is stripped before resolving, so "!build/tmp" excludes workspace/build/tmp.
    bool exclude = l[0] == '!';
    std::string abs = workspacePath(job, exclude ? l.substr(1) : l);
    Expected<std::vector<std::string>> matches = expand(abs);
    if (!matches.ok()) return errorf("path \"{}\": {}", l, matches.error().text);
    for (const std::string& m : *matches) {
      if (exclude) excluded.push_back(m);
      else addFiles(m, files);
    }
  }
  FileSet set;
  set.root = searchRootOf(job, lines, rule);
  for (const std::string& f : files) {
    // Exclusions are applied after every line has been read, so an exclude line still removes
    // matches from include lines that come after it.
    bool out = std::any_of(excluded.begin(), excluded.end(),
                           [&](const std::string& x) { return under(f, x); });
    if (!out) set.files.push_back(f);
  }
  return set;
}

}  // namespace nimb::runner
