/*
 * Builds "<op> <path>: <reason>" from strerror, dropping the space or the colon when a part is
 * empty.
 */
#include "support/oserror.h"

#include <cstring>
#include <string>

namespace nimb {

Error osError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // Only the first letter is lowered, so "Permission denied" becomes "permission denied".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string text(op);
  if (!path.empty()) {
    if (!text.empty()) text += ' ';
    text += path;
  }
  if (!text.empty()) text += ": ";
  return errorf("{}{}", text, reason);
}

}  // namespace nimb
