/*
 * Parses outside JSON after a cheap pre-scan: nestsDeeperThan rejects deep bracket nesting before
 * nlohmann builds anything. Parse errors and allocation failures become error values instead of
 * exceptions.
 */
#include "support/json_parse.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace nimb {

// Brackets inside strings are skipped, with escapes tracked so that "\"" does not end a string.
// E.g. "[[1]]" with maxDepth 1 returns true at the second "[".
bool nestsDeeperThan(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) depth--;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string plainJSONMessage(const char* what) {
  const char* p = what;
  // E.g. "[json.exception.parse_error.101] parse error..." becomes "parse error..."; text without
  // that shape is returned whole.
  if (*p == '[') {
    const char* close = std::strstr(p, "] ");
    if (close) p = close + 2;
  }
  return p;
}

Expected<nlohmann::json> parseJSON(std::string_view text, size_t maxDepth) {
  // The scan runs first, so a text made only of "[" fails in one linear pass.
  if (nestsDeeperThan(text, maxDepth))
    return errorf("JSON nested deeper than {} levels", maxDepth);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return errorf("{}", plainJSONMessage(e.what()));
  } catch (const std::bad_alloc&) {
    return errorf("JSON value too large for memory");
  } catch (const std::length_error&) {
    return errorf("JSON value too large for memory");
  }
}

std::string textAt(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return "";
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace nimb
