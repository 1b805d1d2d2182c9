/*
 * Renders three texts from the command table that families() returns: the help printed for one
 * family, the roff source of the man page's command sections, and the shell arrays the completion
 * scripts read. The small tokenizers (words splits on spaces, alternatives on bars, unbracket
 * strips square brackets) are shared by the man and completion renderers. manCommands opens a new
 * heading each time a family's section differs from the previous family's, so families that share
 * a section must sit next to each other in the table. completionData writes three arrays:
 * families, one line per subcommand word, and option value kinds.
 */
#include "app/help_render.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace nimb::help {
namespace {

// Splits on single spaces and drops the empty pieces that doubled or edge spaces leave, so "a  b "
// gives "a" and "b"; stepping past the last space ends the loop.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The alternatives of "a|b|c"; one element without a bar.
std::vector<std::string_view> alternatives(std::string_view s) {
  // Empty pieces are kept: "a||b" gives three elements and "" gives one empty element, which
  // isLiteralChoice relies on to reject such values.
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('|', i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

// Leading '[' and trailing ']' are stripped independently, because a bracketed option is split
// into two words: "[--step" becomes "--step", "N]" becomes "N", "[<project>]" becomes "<project>".
std::string_view unbracket(std::string_view t) {
  while (!t.empty() && t.front() == '[') t.remove_prefix(1);
  while (!t.empty() && t.back() == ']') t.remove_suffix(1);
  return t;
}

// Empty parts are skipped so no double space appears, e.g. "nimb runs cancel|approve|rerun
// <run-id>" or just "nimb whoami".
std::string usageLine(const Family& f, const Form& form) {
  std::string s = "nimb " + std::string(f.word);
  if (!form.sub.empty()) s += " " + std::string(form.sub);
  if (!form.args.empty()) s += " " + std::string(form.args);
  return s;
}

// ---- per-command help ----------------------------------------------------

std::string optionLabel(const Option& o) {
  return std::string(o.flag) + " " + std::string(o.value);
}

}  // namespace

// The options column is as wide as the longest "flag value" label plus three spaces, so every
// description starts in the same column.
std::string familyHelp(const Family& f) {
  std::string s = "nimb " + std::string(f.word) + " — " + std::string(f.summary) + "\n\nUsage:\n";
  for (const Form& form : f.forms) {
    s += "  " + usageLine(f, form) + "\n";
    s += "      " + std::string(form.what) + "\n";
  }
  if (!f.options.empty()) {
    size_t width = 0;
    for (const Option& o : f.options) width = std::max(width, optionLabel(o).size());
    s += "\nOptions:\n";
    for (const Option& o : f.options) {
      std::string label = optionLabel(o);
      // For labels "--limit N" (9) and "--offset N" (10) the width is 10, so "--limit N" is
      // followed by 4 spaces and "--offset N" by 3.
      s += "  " + label + std::string(width - label.size() + 3, ' ') + std::string(o.what) + "\n";
    }
  }
  if (!f.examples.empty()) {
    s += "\nExamples:\n";
    for (std::string_view e : f.examples) s += "  " + std::string(e) + "\n";
  }
  s += "\nThe global options --server, --token, --project and --json apply to every\n"
       "command; nimb help lists all commands.\n";
  return s;
}

// ---- man page ------------------------------------------------------------

namespace {

// In roff a bare '-' may print as a hyphen, so it becomes \- to print a minus that can be copied
// into a shell; a backslash becomes \e so it prints literally instead of starting an escape.
std::string roffEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '-') out += "\\-";
    else if (ch == '\\') out += "\\e";
    else out += ch;
  }
  return out;
}

// Bold for command words and options, italic for placeholders, roman for
// values and punctuation.
std::string roffUsage(std::string_view args) {
  std::string out;
  for (std::string_view t : words(args)) {
    if (!out.empty()) out += ' ';
    size_t open = 0;
    while (open < t.size() && t[open] == '[') open++;
    size_t close = t.size();
    while (close > open && t[close - 1] == ']') close--;
    // The brackets around a word are counted and written back unchanged around the formatted core,
    // so "[--job" gives "[" plus the bold "\-\-job", and "KEY]" gives roman "KEY" then "]".
    std::string_view core = t.substr(open, close - open);
    out += std::string(open, '[');
    // The size check needs at least one character between the angle brackets, so "<>" stays roman.
    if (core.size() > 2 && core.front() == '<' && core.back() == '>') {
      out += "\\fI" + roffEscape(core.substr(1, core.size() - 2)) + "\\fR";
    } else if (core.rfind("--", 0) == 0) {
      out += "\\fB" + roffEscape(core) + "\\fR";
    } else {
      out += roffEscape(core);
    }
    out += std::string(t.size() - close, ']');
  }
  return out;
}

// A description as a sentence: capital first letter, full stop.
std::string sentence(std::string_view what) {
  // Escaping comes first, so a description starting with '-' keeps "\-" and is not capitalized;
  // only an ASCII lowercase first letter is raised.
  std::string s = roffEscape(what);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (!s.empty() && s.back() != '.' && s.back() != '?') s += '.';
  return s;
}

}  // namespace

// section starts empty, so the first family always opens a .SS heading; later families open one
// only when their section changes.
std::string manCommands() {
  std::string s;
  std::string_view section;
  for (const Family& f : families()) {
    if (f.section != section) {
      section = f.section;
      s += ".SS " + std::string(section) + "\n";
    }
    for (const Form& form : f.forms) {
      s += ".TP\n.B " + std::string(f.word);
      if (!form.sub.empty()) s += " " + roffEscape(form.sub);
      // \fR ends the bold that .B applies, so the arguments start in roman and roffUsage sets its
      // own fonts word by word.
      if (!form.args.empty()) s += " \\fR" + roffUsage(form.args);
      s += "\n" + sentence(form.what) + "\n";
    }
    if (!f.options.empty()) {
      // Options sit in an indented .RS/.RE block; .BI alternates bold and italic arguments, so the
      // flag is bold and the value, quoted with a leading space, is italic and set apart from it.
      s += ".RS\n.PP\nOptions of\n.BR " + std::string(f.word) + " :\n";
      for (const Option& o : f.options) {
        s += ".TP\n.BI " + roffEscape(o.flag) + " \" " + roffEscape(o.value) + "\"\n" +
             sentence(o.what) + "\n";
      }
      s += ".RE\n";
    }
  }
  return s;
}

// ---- completion data -----------------------------------------------------

namespace {

// A positional slot of a form as the completion scripts read it: literal
// alternatives "a|b", a kind "@run-id" the script knows how to fill, or "_"
// for a free value. A trailing "*" repeats the slot.
std::string slot(std::string_view token) {
  // Placeholders not in the known list, such as <slug> or <workflow-id|path|name>, become "_";
  // words without angle brackets pass through, so "on|off" stays a literal choice.
  std::string_view t = unbracket(token);
  if (t.size() > 2 && t.front() == '<' && t.back() == '>') {
    std::string_view name = t.substr(1, t.size() - 2);
    for (std::string_view known : {"run-id", "runner-id", "artifact-id", "workflow", "path"})
      if (name == known) return "@" + std::string(name);
    return "_";
  }
  return std::string(t);
}

// "family sub slot... -- --option..." for one subcommand word.
std::string formLine(const Family& f, std::string_view sub, const Form& form) {
  // An empty sub is written as "." so every line has the family and subcommand in the first two
  // fields, e.g. "whoami . --".
  std::string s = std::string(f.word) + " " + (sub.empty() ? std::string(".") : std::string(sub));
  std::vector<std::string> options;
  // For "[<path> ...] [--format text|json|gcc|github|sarif]" this yields "lint . @path* --
  // --format": "..." glues "*" onto the preceding slot, and each option swallows the word after
  // it.
  std::vector<std::string_view> ts = words(form.args);
  for (size_t i = 0; i < ts.size(); i++) {
    std::string_view t = unbracket(ts[i]);
    if (t.rfind("--", 0) == 0) {
      options.emplace_back(t);
      i++;  // every option takes a value
    } else if (t == "...") {
      s += "*";
    } else {
      s += " " + slot(ts[i]);
    }
  }
  // The "--" separator is always written, even when the form has no options.
  s += " --";
  for (const std::string& o : options) s += " " + o;
  return s;
}

// Needs a bar and alternatives made only of lowercase letters, digits, '-' and '_': "true|false"
// qualifies, while "all|PATTERN,PATTERN" fails on the uppercase and the comma.
bool isLiteralChoice(std::string_view value) {
  if (value.find('|') == std::string_view::npos) return false;
  for (std::string_view a : alternatives(value)) {
    if (a.empty()) return false;
    for (char ch : a)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_')) return false;
  }
  return true;
}

// Single-quote shell quoting, valid in bash and zsh: an embedded quote closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += "'\\''";
    else out += ch;
  }
  return out + "'";
}

}  // namespace

// Each family entry is "word:summary"; forms with an alternative sub such as "approve|reject"
// expand to one line per word.
std::string completionData() {
  std::string s = "_nimb_families=(\n";
  for (const Family& f : families())
    s += "  " + quoted(std::string(f.word) + ":" + std::string(f.summary)) + "\n";
  s += ")\n_nimb_forms=(\n";
  for (const Family& f : families()) {
    for (const Form& form : f.forms) {
      if (form.sub.empty()) {
        s += "  " + quoted(formLine(f, "", form)) + "\n";
        continue;
      }
      for (std::string_view sub : alternatives(form.sub))
        s += "  " + quoted(formLine(f, sub, form)) + "\n";
    }
  }
  s += ")\n_nimb_optvals=(\n";
  for (const Family& f : families()) {
    for (const Option& o : f.options) {
      std::string v;
      // Only literal choices, DIR and FILE make an entry (e.g. "exec --dir @dir", "artifacts --out
      // @file"); any other value gets no completion and is skipped.
      if (isLiteralChoice(o.value)) v = std::string(o.value);
      else if (o.value == "DIR") v = "@dir";
      else if (o.value == "FILE") v = "@file";
      else continue;
      s += "  " + quoted(std::string(f.word) + " " + std::string(o.flag) + " " + v) + "\n";
    }
  }
  s += ")\n";
  return s;
}

}  // namespace nimb::help
