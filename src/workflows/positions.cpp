#include "workflows/positions.h"

#include <cstdlib>
#include <string>

#include "workflows/yaml.h"

namespace nimb::workflows {
namespace {

// The key node of a mapping entry whose key text is `key`; its value
// follows it among the children.
int entry(const yaml::Node& n, std::string_view key) {
  if (n.kind != yaml::Kind::Mapping) return -1;
  for (size_t i = 0; i + 1 < n.children.size(); i += 2)
    if (n.children[i]->value == key) return static_cast<int>(i);
  return -1;
}

const yaml::Node* item(const yaml::Node& n, std::string_view index) {
  if (n.kind != yaml::Kind::Sequence || index.empty()) return nullptr;
  size_t i = 0;
  for (char ch : index) {
    if (ch < '0' || ch > '9' || i > n.children.size()) return nullptr;
    i = i * 10 + static_cast<size_t>(ch - '0');
  }
  return i < n.children.size() ? n.children[i] : nullptr;
}

// Follows "jobs.build.steps[2].uses" as far as the tree goes and returns
// the node to point at: the key of a mapping entry (where a reader looks
// for it), the item of a sequence. A key that holds dots itself (an env
// name) is tried as a longer key before giving up.
const yaml::Node* deepest(const yaml::Node& root, std::string_view path) {
  const yaml::Node* at = &root;
  const yaml::Node* shown = &root;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      i++;
      continue;
    }
    if (path[i] == '[') {
      size_t close = path.find(']', i);
      if (close == std::string_view::npos) return shown;
      const yaml::Node* next = item(*at, path.substr(i + 1, close - i - 1));
      if (!next) return shown;
      at = shown = next;
      i = close + 1;
      continue;
    }
    int found = -1;
    size_t end = i;
    while (found < 0 && end < path.size()) {
      end = path.find_first_of(".[", end + 1);
      if (end == std::string_view::npos) end = path.size();
      found = entry(*at, path.substr(i, end - i));
      if (end < path.size() && path[end] == '[') break;
    }
    if (found < 0) return shown;
    shown = at->children[found];
    at = at->children[found + 1];
    i = end;
  }
  return shown;
}

// "line N, column M" inside a message, as the YAML reader writes it.
bool positionIn(std::string_view message, int* line, int* column) {
  size_t at = message.find("line ");
  if (at == std::string_view::npos) return false;
  std::string rest(message.substr(at + 5));
  char* end = nullptr;
  long l = std::strtol(rest.c_str(), &end, 10);
  std::string_view tail(end);
  if (l <= 0 || tail.rfind(", column ", 0) != 0) return false;
  long c = std::strtol(end + 9, nullptr, 10);
  if (c <= 0) return false;
  *line = static_cast<int>(l);
  *column = static_cast<int>(c);
  return true;
}

}  // namespace

void attachPositions(std::string_view content, std::vector<Diagnostic>& findings) {
  if (findings.empty()) return;
  auto doc = yaml::parse(content);
  for (Diagnostic& d : findings) {
    if (d.Line > 0) continue;
    if (d.Code == "yaml" && positionIn(d.Message, &d.Line, &d.Column)) continue;
    if (!doc.ok()) continue;
    const yaml::Node* n = deepest(doc->root(), d.Path);
    d.Line = n->line;
    d.Column = n->column;
  }
}

}  // namespace nimb::workflows
