#include "actions/actions.h"

#include <array>
#include <vector>

#include <re2/re2.h>

#include "support/quote.h"
#include "support/text.h"

namespace nimb::actions {
namespace {

// Compared against the lowered candidate, so these entries must stay in lower case.
constexpr std::array<std::string_view, 6> kNativeActions = {
    "actions/checkout",       "actions/upload-artifact",
    "actions/download-artifact", "actions/cache",
    "actions/cache/restore",  "actions/cache/save",
};

// Built once on first use; the optional third group lets a sub-path hold further slashes, which
// ParseRemote trims at both ends.
const RE2& remoteRe() {
  static const RE2 re(
      R"(^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+(/[A-Za-z0-9_./-]+)?$)");
  return re;
}

// Lexical clean of a slash-separated path: repeated separators collapse,
// "." elements go, ".." removes the element before it when there is one.
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  // The <= makes the loop visit the element after the last slash, or the whole text when there is
  // none; "a/b" yields "a", then "b", and i ends at size+1.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A leading ".." of an unrooted path is kept, so "../../x" stays as it is; on a rooted path
      // it is dropped, since nothing lies above the root.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k) s += '/';
    s += out[k];
  }
  // A text that cleans to nothing, such as "" or "a/..", gives ".".
  return s.empty() ? "." : s;
}

}  // namespace

bool IsNative(std::string_view name) {
  std::string lower = toLower(name);
  for (std::string_view n : kNativeActions) {
    if (lower == n) return true;
  }
  return false;
}

Kind Classify(std::string_view uses) {
  std::string_view s = trimSpace(uses);
  if (s.empty()) return KindInvalid;
  if (toLower(s).starts_with("docker://")) return KindDocker;
  size_t at = s.rfind('@');
  // Only the name before the last @ is compared: "actions/checkout@v4@x" gives
  // "actions/checkout@v4", which is not native.
  if (IsNative(at == std::string_view::npos ? s : s.substr(0, at))) {
    return KindNative;
  }
  if (s.starts_with("./")) return KindLocal;
  return KindRemote;
}

// A ref is refused before any path check, so "./../x@v1" reports the ref and not the escape.
Status ValidLocal(std::string_view uses) {
  if (uses.find('@') != std::string_view::npos) {
    return errorf("local action {} cannot specify a ref", quote(uses));
  }
  std::string_view rest = uses;
  // After the "./" is stripped, ".//etc" leaves "/etc", which cleans as a rooted path and is
  // refused below.
  if (rest.starts_with("./")) rest.remove_prefix(2);
  std::string p = cleanPath(rest);
  // cleanPath keeps leading ".." on relative paths, so any escape shows at the front: "a/../../x"
  // cleans to "../x".
  if (p == ".." || p.starts_with("../") || p.starts_with("/")) {
    return errorf("local action {} escapes the workspace", quote(uses));
  }
  return Status();
}

Expected<RemoteRef> ParseRemote(std::string_view uses) {
  // The last @ splits, so the ref never holds an @, and any @ left in the name fails the pattern.
  size_t at = uses.rfind('@');
  if (at == std::string_view::npos) {
    return errorf("action {} must pin a ref: owner/repo[/path]@ref",
                  quote(uses));
  }
  std::string_view ref = uses.substr(at + 1);
  if (ref.empty()) return errorf("action {} has an empty ref", quote(uses));
  std::string_view name = uses.substr(0, at);
  // Only the name is matched; the ref is checked just for being non-empty.
  if (!RE2::FullMatch(name, remoteRe())) {
    return errorf("action {} is not owner/repo[/path]@ref", quote(uses));
  }
  RemoteRef r;
  // The pattern guarantees a first slash with a non-empty owner and repo around it.
  size_t s1 = name.find('/');
  r.Owner = std::string(name.substr(0, s1));
  std::string_view rest = name.substr(s1 + 1);
  size_t s2 = rest.find('/');
  r.Repo = std::string(rest.substr(0, s2));
  if (s2 != std::string_view::npos) {
    std::string_view path = rest.substr(s2 + 1);
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    r.Path = std::string(path);
  }
  r.Ref = std::string(ref);
  return r;
}

}  // namespace nimb::actions
