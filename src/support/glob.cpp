#include "support/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "support/cleanpath.h"
#include "support/glob_pattern.h"

namespace nimb {
namespace {

using globimpl::compiledPattern;

struct pending {
  std::string rel;  // relative to the walk root; "" for the root itself
  size_t depth;
  dev_t dev;
  ino_t ino;
};

// Directories already walked, by device and inode: one reached again
// through a link is not walked twice, so chains of links cost no more than
// the tree they point into, and cycles end. Directories reached through
// links wait until the real tree is done, so a directory is listed under
// its own path when it has one below the root.
using seenDirs = std::set<std::pair<dev_t, ino_t>>;

bool isLink(const struct dirent* ent, const std::string& path) {
  if (ent->d_type != DT_UNKNOWN) return ent->d_type == DT_LNK;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string childPath(const std::string& dir, const std::string& rel) {
  if (dir.empty() || dir == ".") return rel;
  if (dir.back() == '/') return dir + rel;
  return dir + "/" + rel;
}

// Walks root depth-first without recursion (trees can be deep) and collects
// the paths whose relative part the pattern matches.
std::vector<std::string> walk(const std::string& root, const compiledPattern& p) {
  std::vector<std::string> out;
  struct stat rootSt;
  if (stat(root.empty() ? "." : root.c_str(), &rootSt) != 0 || !S_ISDIR(rootSt.st_mode))
    return out;
  seenDirs seen;
  std::vector<pending> stack, linked;
  stack.push_back({"", 0, rootSt.st_dev, rootSt.st_ino});
  while (!stack.empty() || !linked.empty()) {
    std::vector<pending>& from = stack.empty() ? linked : stack;
    pending cur = std::move(from.back());
    from.pop_back();
    if (!seen.insert({cur.dev, cur.ino}).second) continue;
    std::string dirPath = cur.rel.empty() ? (root.empty() ? "." : root) : childPath(root, cur.rel);
    DIR* d = opendir(dirPath.c_str());
    if (!d) continue;  // unreadable: passed over
    std::string rel = cur.rel;
    if (!rel.empty()) rel += '/';
    const size_t base = rel.size();
    while (struct dirent* ent = readdir(d)) {
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      rel.resize(base);
      rel += name;
      if (RE2::FullMatch(globimpl::matchable(rel), *p.re)) out.push_back(childPath(root, rel));
      if (p.maxDepth != 0 && cur.depth + 1 >= p.maxDepth) continue;
      if (ent->d_type != DT_DIR && ent->d_type != DT_LNK && ent->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (stat(childPath(root, rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (seen.count({st.st_dev, st.st_ino})) continue;
      (isLink(ent, childPath(root, rel)) ? linked : stack)
          .push_back({rel, cur.depth + 1, st.st_dev, st.st_ino});
    }
    closedir(d);
  }
  return out;
}

std::vector<std::string_view> splitSlash(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); i++) {
    if (i == p.size() || p[i] == '/') {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Matches the cleaned pattern under base ("" for the pattern's own fixed
// directories): the leading elements without pattern characters are walked
// from, never matched.
Expected<std::vector<std::string>> globFrom(const std::string& base, const std::string& clean) {
  if (!globimpl::hasMeta(clean)) {
    std::string path = childPath(base, clean);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::vector<std::string>{};
    return std::vector<std::string>{path};
  }
  std::vector<std::string_view> elems = splitSlash(clean);
  size_t fixed = 0, restStart = 0;
  while (fixed + 1 < elems.size() && !globimpl::hasMeta(elems[fixed])) {
    restStart += elems[fixed].size() + 1;
    fixed++;
  }
  std::string root;
  if (fixed > 0) root = restStart == 1 ? "/" : clean.substr(0, restStart - 1);
  if (!base.empty()) root = root.empty() ? base : childPath(base, root);
  Expected<compiledPattern> p = globimpl::compilePattern(std::string_view(clean).substr(restStart));
  NIMB_TRY(p);
  return walk(root, *p);
}

}  // namespace

Expected<std::vector<std::string>> glob(std::string_view pattern) {
  return globFrom("", cleanPath(pattern));
}

Expected<std::vector<std::string>> globIn(const std::string& dir, std::string_view pattern) {
  return globFrom(dir, cleanPath(pattern));
}

Expected<bool> matchName(std::string_view pattern, std::string_view name) {
  Expected<compiledPattern> p = globimpl::compilePattern(pattern);
  NIMB_TRY(p);
  return RE2::FullMatch(globimpl::matchable(name), *p->re);
}

}  // namespace nimb
