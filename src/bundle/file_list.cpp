/*
 * Lists the relative paths to bundle from a directory: inside a Git work tree it asks git ls-files
 * for tracked files and untracked files not ignored; otherwise it walks the tree itself with
 * lstat. Every git command is built by gitIn so the repository's configuration cannot start a
 * program, and ls-files output is split on zero bytes so any file name comes through whole.
 */
#include "bundle/file_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/oserror.h"
#include "support/process.h"
#include "support/text.h"

namespace nimb {
namespace {

Expected<std::vector<std::string>> readNames(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return osError("open", path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is reset before each call and only
  // a nonzero errno afterwards means an error.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return osError("readdir", path, err);
  // Byte-order sorting makes the walk order independent of the order the file system returns
  // entries in.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks `full` (known by lstat as `st`), recording non-directories under
// their relative name.
Status walk(const std::string& full, const std::string& rel, const struct stat& st,
            std::vector<std::string>& out) {
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(rel);
    return Status();
  }
  // Only the last component is compared, so a .git directory is skipped at any depth, and also
  // when dir itself ends in .git.
  std::string base = full.substr(full.rfind('/') + 1);
  if (base == ".git") return Status();
  Expected<std::vector<std::string>> names = readNames(full);
  NIMB_TRY(names);
  for (const std::string& n : *names) {
    // Avoids a double slash when the walk starts at the root.
    std::string childFull = full == "/" ? "/" + n : full + "/" + n;
    std::string childRel = rel == "." ? n : rel + "/" + n;
    struct stat cst;
    if (::lstat(childFull.c_str(), &cst) != 0) return osError("lstat", childFull, errno);
    NIMB_TRY(walk(childFull, childRel, cst, out));
  }
  return Status();
}

// `git` in dir, with the repository's own configuration unable to make it
// run a program: the tree being bundled may come from anyone, and
// core.fsmonitor names a command that ls-files runs.
std::vector<std::string> gitIn(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-c",
                                   "core.hooksPath=/dev/null", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

bool insideWorkTree(const std::string& dir) {
  Expected<std::string> out = processOutput(gitIn(dir, {"rev-parse", "--is-inside-work-tree"}));
  return out.ok() && trimSpace(*out) == "true";
}

Expected<std::vector<std::string>> walkFiles(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return osError("lstat", dir, errno);
  std::vector<std::string> out;
  NIMB_TRY(walk(dir, ".", st, out));
  return out;
}

Expected<std::vector<std::string>> listBundleFiles(const std::string& dir) {
  if (!insideWorkTree(dir)) return walkFiles(dir);
  Expected<std::string> out = processOutput(
      gitIn(dir, {"ls-files", "-z", "-c", "-o", "--exclude-standard", "--", "."}));
  if (!out.ok()) return wrap("git ls-files", out.error());
  std::vector<std::string> paths;
  size_t i = 0;
  while (i < out->size()) {
    size_t j = out->find('\0', i);
    if (j == std::string::npos) j = out->size();
    // Empty pieces, such as the one after the final zero byte, are skipped.
    if (j > i) paths.push_back(out->substr(i, j - i));
    i = j + 1;
  }
  return paths;
}

}  // namespace nimb
