#pragma once
// The command families as users see them: forms, options and examples.
// The per-command help, the man page's command sections and the completion
// words are all generated from this one table so that they cannot drift.

#include <span>
#include <string_view>

namespace nimb::help {

// One way to call a family. `sub` is the subcommand word, alternatives
// joined by "|" ("cancel|approve|rerun"), or empty for a family without
// subcommands. `args` holds the positional words and the options in usage
// notation: <run-id> is a value, on|off a choice of literal words,
// [--step N] an option. Completion reads its candidates from these forms.
struct Form {
  std::string_view sub;
  std::string_view args;
  std::string_view what;
};

struct Option {
  std::string_view flag;   // "--status"
  std::string_view value;  // "S"
  std::string_view what;
};

struct Family {
  std::string_view word;
  std::string_view section;  // man page heading the family sits under
  std::string_view summary;  // one line, lower case, no full stop
  std::span<const Form> forms;
  std::span<const Option> options;
  std::span<const std::string_view> examples;
};

std::span<const Family> families();
const Family* findFamily(std::string_view word);

}  // namespace nimb::help
