// format(): placeholders {N} replaced by the texts of the arguments.

#include <charconv>

#include "expressions/functions.h"
#include "expressions/text.h"

namespace nimb::expressions {
namespace {

// The index written between braces: a base-10 integer with an optional
// sign, white space around it allowed.
std::optional<int64_t> placeholderIndex(std::string_view inner) {
  std::string_view t = trimSpace(inner);
  // from_chars takes no leading +, so one is dropped. "+-1" keeps its + and fails instead of
  // reading as -1.
  if (t.starts_with('+') && !t.starts_with("+-")) t.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  // Empty text ({} or { }) and values beyond int64_t, such as 99999999999999999999, are invalid
  // rather than out of range.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

Expected<std::string> formatString(std::string_view format, const Array& args,
                                 evalState& st) {
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    size_t special = format.find_first_of("{}", i);
    if (special == std::string_view::npos) special = format.size();
    // Literal runs are charged as they are copied.
    NIMB_TRY(st.charge(special - i));
    out.append(format.substr(i, special - i));
    i = special;
    if (i >= format.size()) break;
    char c = format[i];
    bool doubled = i + 1 < format.size() && format[i + 1] == c;
    // A lone } is copied as text, while {{ and }} each give one brace, so "a}b" stays "a}b".
    if (c == '}' || doubled) {
      out += c;
      i += doubled ? 2 : 1;
      continue;
    }
    // The first } ends the placeholder, so "{0{1}" has inner "0{1" and is invalid.
    size_t close = format.find('}', i + 1);
    if (close == std::string_view::npos)
      return errorf("unterminated placeholder in format string");
    std::string_view inner = format.substr(i + 1, close - i - 1);
    std::optional<int64_t> idx = placeholderIndex(inner);
    if (!idx) return errorf("invalid placeholder {{{}}}", inner);
    if (*idx < 0 || static_cast<uint64_t>(*idx) >= args.size())
      return errorf("format placeholder {{{}}} out of range", *idx);
    std::string text = Stringify(args[static_cast<size_t>(*idx)]);
    // The extra byte charges every placeholder, even one whose text is empty, such as null.
    NIMB_TRY(st.charge(text.size() + 1));
    out += text;
    i = close + 1;
  }
  return out;
}

}  // namespace nimb::expressions
