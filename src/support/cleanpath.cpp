/*
 * Normalizes paths by text alone: it splits on '/', keeps a stack of elements in which ".." pops a
 * name, and joins them again. joinPath and staysInside both build on cleanPath.
 */
#include "support/cleanpath.h"

#include <vector>

namespace nimb {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." cancels only a real name; leading ".." elements pile up in a relative path, so
      // "a/../.." gives "..", and at the root they are dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

bool staysInside(std::string_view rel) {
  std::string c = cleanPath(rel);
  // c is never empty, because cleanPath returns "." in that case, so c[0] is in range.
  return !(c == ".." || c.rfind("../", 0) == 0 || c[0] == '/');
}

}  // namespace nimb
