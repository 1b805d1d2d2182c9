// hashFiles(): one SHA-256 over the digests of the matched files.

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "expressions/functions.h"
#include "support/cleanpath.h"
#include "support/confine.h"
#include "support/glob.h"
#include "support/quote.h"
#include "support/sha256.h"

namespace nimb::expressions {
namespace {

// The digest of a file's contents, or nullopt when it cannot be read.
std::optional<std::string> fileDigest(const std::string& path) {
  Sha256 h;
  if (!hashFile(path, h).ok()) return std::nullopt;
  return h.digest();
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pattern relative to the workspace, or nullopt when it climbs out of
// it: hashing is confined to the workspace.
std::optional<std::string> insideWorkspace(std::string_view pattern) {
  // A leading "/" does not leave the workspace: it is joined below it.
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::string rel = cleanPath(pattern);
  if (rel == "." || !staysInside(rel)) return std::nullopt;
  return rel;
}

// Whether the match, with its links resolved, stays in the workspace: a
// link may point anywhere, and only the workspace's own files are hashed.
bool staysInWorkspace(const std::string& match, const std::string& realWorkspace) {
  Expected<std::string> real = realPath(match);
  return real.ok() && pathWithin(*real, realWorkspace);
}

}  // namespace

Expected<Value> hashFilesFunc(const std::string& workspace, const Array& args) {
  std::string ws = cleanPath(workspace);
  // A workspace that does not exist holds no files: the digest of none.
  Expected<std::string> realWs = realPath(ws);
  std::set<std::string> kept;  // ascending byte order, each path once
  for (const Value& arg : args) {
    std::string text = Stringify(arg);
    std::optional<std::string> rel = insideWorkspace(text);
    if (!rel) continue;
    Expected<std::vector<std::string>> matches = globIn(ws, *rel);
    if (!matches.ok())
      return wrap(fmt::format("hashFiles: invalid pattern {}", quote(text)), matches.error());
    for (std::string& m : *matches) {
      if (realWs.ok() && isRegularFile(m) && staysInWorkspace(m, *realWs)) kept.insert(std::move(m));
    }
  }
  Sha256 total;
  for (const std::string& path : kept) {
    if (std::optional<std::string> d = fileDigest(path)) total.update(d->data(), d->size());
  }
  return Value(total.hexDigest());
}

}  // namespace nimb::expressions
