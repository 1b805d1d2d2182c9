/*
 * Resolves paths with realpath and checks containment by whole path elements.
 */
#include "support/confine.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/oserror.h"

namespace nimb {

Expected<std::string> realPath(const std::string& path) {
  // realpath called with a null buffer allocates its result, so free releases it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                    &std::free);
  if (!real) return osError("open", path, errno);
  return std::string(real.get());
}

bool pathWithin(std::string_view real, std::string_view root) {
  if (root == "/") return real.starts_with('/');
  // The '/' test stops root "/a" from counting "/ab" as inside it.
  return real == root ||
         (real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/');
}

}  // namespace nimb
