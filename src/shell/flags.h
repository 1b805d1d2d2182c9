#pragma once
// Subcommand options: every option takes a value; --json is global.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace nimb {

struct Flags {
  std::map<std::string, std::string> opts;  // name without "--" -> value
  std::vector<std::string> args;            // positional, in order

  bool has(const std::string& name) const { return opts.count(name) > 0; }
  // The value, or "" when absent.
  std::string get(const std::string& name) const {
    auto it = opts.find(name);
    return it == opts.end() ? std::string() : it->second;
  }
};

// A usage error (exit status 2) on an unknown flag or a flag without value.
Expected<Flags> parseFlags(const std::vector<std::string>& args,
                         std::initializer_list<std::string_view> accepted);

// Decimal integer after optional blanks and sign; 0 when none or overflow.
int64_t atoi(std::string_view s);
std::vector<std::string> splitCSV(std::string_view s);
// args[i], or the error "missing <name> argument".
Expected<std::string> strarg(const std::vector<std::string>& args, size_t i,
                           std::string_view name);

}  // namespace nimb
