// Turning a workflow argument into a workflow id.
#include <string>

#include "commands/runs.h"
#include "support/quote.h"
#include "support/text.h"

namespace nimb {

namespace {

// This is also true for an empty view, so the length check lives in isUUID, which calls it only
// for 32 characters.
bool allHex(std::string_view s) {
  for (char c : s) {
    if (!isAsciiHexDigit(c)) return false;
  }
  return true;
}

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
bool isHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // Positions 8, 13, 18 and 23 separate the 8-4-4-4-12 groups. Each of them must be '-', and
    // every other position must be a hex digit.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isAsciiHexDigit(s[i])) return false;
  }
  return true;
}

// The last element of a slash-separated path, trailing slashes ignored.
std::string_view baseName(std::string_view p) {
  // An empty path reads as ".". A path of only slashes, such as "///", shrinks to "/" and is
  // returned as it is. "ci/build.yml/" gives "build.yml".
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool isUUID(std::string_view s) {
  switch (s.size()) {
    case 32:
      return allHex(s);
    case 36:
      return isHyphenated(s);
    // The 38-character form is the hyphenated one inside braces.
    case 38:
      return s.front() == '{' && s.back() == '}' &&
             isHyphenated(s.substr(1, 36));
    // The 45-character form is 9 characters of prefix, compared without regard to ASCII case,
    // followed by the 36-character form.
    case 45:
      return equalFoldAscii(s.substr(0, 9), "urn:uuid:") &&
             isHyphenated(s.substr(9));
    default:
      return false;
  }
}

Expected<std::string> resolveWorkflow(Cli& c, const Context& ctx,
                                    const std::string& slug,
                                    const std::string& wanted) {
  // An id-shaped argument is returned without any request, so it is never checked against the
  // project's workflows.
  if (isUUID(wanted)) return wanted;
  Expected<std::vector<api::Workflow>> list = fetchWorkflows(c.api(), ctx, slug);
  NIMB_TRY(list);
  std::vector<const api::Workflow*> matches;
  for (const api::Workflow& w : *list) {
    // A workflow is added once even when it matches more than one test. The pointers point into
    // list, which outlives matches.
    if (w.path == wanted || w.name == wanted || baseName(w.path) == wanted) {
      matches.push_back(&w);
    }
  }
  if (matches.size() == 1) return matches[0]->id;
  if (matches.empty()) {
    return errorf("no workflow matching {} in project {}", quote(wanted), slug);
  }
  // With two or more matches, the error names their paths in the order the server listed them.
  std::string paths;
  for (const api::Workflow* w : matches) {
    if (!paths.empty()) paths += ", ";
    paths += w->path;
  }
  return errorf("workflow {} is ambiguous: {}", quote(wanted), paths);
}

}  // namespace nimb
