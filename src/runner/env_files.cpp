/*
 * Parses the files steps write to hand values on. A shared splitter cuts the text into lines and
 * drops one trailing carriage return from each. parseEnvFile walks those lines with one index, so
 * a heredoc block consumes its body lines; parsePathFile keeps every non-empty line.
 */
#include "runner/env_files.h"

namespace nimb::runner {
namespace {

// The views point into text, which must outlive them. A final newline adds no empty line: "a\n"
// gives ["a"], while "a\n\nb" gives ["a", "", "b"].
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    start = nl + 1;
  }
  return out;
}

}  // namespace

Expected<std::map<std::string, std::string>> parseEnvFile(std::string_view text) {
  std::map<std::string, std::string> out;
  std::vector<std::string_view> ls = lines(text);
  for (size_t i = 0; i < ls.size(); i++) {
    std::string_view l = ls[i];
    if (l.empty()) continue;
    size_t eq = l.find('=');
    size_t heredoc = l.find("<<");
    // "<<" opens a block only when it comes before any '='. So "A=x<<y" is the plain value "x<<y".
    if (heredoc != std::string_view::npos && (eq == std::string_view::npos || heredoc < eq)) {
      std::string name(l.substr(0, heredoc));
      std::string_view delim = l.substr(heredoc + 2);
      if (name.empty() || delim.empty())
        return errorf("malformed entry \"{}\": a name and a delimiter are needed", l);
      std::string value;
      bool closed = false, first = true;
      // Body lines are joined with \n and get no trailing newline, so "N<<E", "a", "b", "E" give N
      // = "a\nb". The closing line must equal the delimiter exactly once its \r is removed.
      for (i++; i < ls.size(); i++) {
        if (ls[i] == delim) {
          closed = true;
          break;
        }
        if (!first) value += '\n';
        value.append(ls[i]);
        first = false;
      }
      if (!closed) return errorf("value of \"{}\" has no closing delimiter \"{}\"", name, delim);
      // A later entry with the same name overwrites an earlier one.
      out[name] = value;
      continue;
    }
    // eq == 0 rejects "=v", which has an empty name.
    if (eq == std::string_view::npos || eq == 0)
      return errorf("malformed entry \"{}\": want name=value or name<<DELIMITER", l);
    out[std::string(l.substr(0, eq))] = std::string(l.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> parsePathFile(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view l : lines(text))
    if (!l.empty()) out.emplace_back(l);
  return out;
}

}  // namespace nimb::runner
