/*
 * Parses subcommand arguments and small text values. parseFlags walks the arguments once: anything
 * not starting with "--" goes to the positional list, and each "--name" goes to opts with its
 * value taken after "=" or from the next argument. atoi, splitCSV and strarg are independent
 * helpers; the first two share isSpace's six ASCII blanks.
 */
#include "shell/flags.h"

#include <limits>

namespace nimb {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

bool accepts(std::initializer_list<std::string_view> accepted,
             std::string_view name) {
  // This is an exact, case-sensitive match on the name, without the leading dashes.
  for (auto a : accepted)
    if (a == name) return true;
  return false;
}

}  // namespace

Expected<Flags> parseFlags(const std::vector<std::string>& args,
                         std::initializer_list<std::string_view> accepted) {
  Flags f;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A lone "-", "-v" and anything shorter than two characters are positional. There is no "--"
    // terminator: "--" is read as a flag with an empty name and rejected unless "" is accepted.
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') {
      f.args.push_back(a);
      continue;
    }
    std::string_view rest = std::string_view(a).substr(2);
    // Only the first "=" splits, so "--inputs=b=c" gives the value "b=c"; with no "=", eq is npos
    // and the whole rest becomes the name.
    size_t eq = rest.find('=');
    std::string name(rest.substr(0, eq));
    if (!accepts(accepted, name)) return usageErrorf("unknown flag --{}", name);
    if (eq != std::string_view::npos) {
      f.opts[name] = std::string(rest.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument becomes the value even when it begins with "--". A repeated flag
      // overwrites the earlier value, so the last one wins.
      f.opts[name] = args[++i];
    } else {
      return usageErrorf("--{} requires a value", name);
    }
  }
  return f;
}

int64_t atoi(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Accumulated as a negative number so that the minimum value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, digits++) {
    int d = s[i] - '0';
    // Before v*10-d, v must be at least (kMin+d)/10. For d=8 that bound is -922337203685477580,
    // and the step reaches kMin exactly; for d=9 the bound truncates to ...579, so the same v
    // returns 0.
    if (v < (kMin + d) / 10) return 0;
    v = v * 10 - d;
  }
  // Blanks or a sign with no digit after them, such as "- 3", give 0.
  if (digits == 0) return 0;
  if (neg) return v;
  // kMin has no positive counterpart, so "9223372036854775808" reaches kMin and is treated as
  // overflow.
  if (v == kMin) return 0;
  return -v;
}

std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= visits the part after the last comma, and visits empty input once. start = end + 1 then
  // passes the size and ends the loop.
  while (start <= s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(start, end - start);
    while (!part.empty() && isSpace(part.front())) part.remove_prefix(1);
    while (!part.empty() && isSpace(part.back())) part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

Expected<std::string> strarg(const std::vector<std::string>& args, size_t i,
                           std::string_view name) {
  if (i >= args.size()) return errorf("missing {} argument", name);
  return args[i];
}

}  // namespace nimb
