// The split command: proposes strategy.split and shows which files each
// shard gets.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/split.h"
#include "shell/out.h"
#include "support/glob.h"

namespace nimb {
namespace {

// Every shard is a bucket and an output line; past this the command would
// only exhaust memory (the control plane takes far fewer).
constexpr int64_t kMaxShards = 1000000;

// Builds the text header: a strategy block giving the shard count, then comment lines with the
// total number of matches and each shard's file count, with shards numbered from 1.
std::string summary(size_t files, const std::vector<std::vector<std::string>>& buckets) {
  std::string s = fmt::format("strategy:\n  split: {}\n", buckets.size());
  s += "# Each copy gets NIMB_SHARD (1-based) and NIMB_SHARDS. Partition the work on those.\n";
  s += fmt::format("# {} files across {} shards:\n", files, buckets.size());
  for (size_t i = 0; i < buckets.size(); i++)
    s += fmt::format("#   shard {}: {} files\n", i + 1, buckets[i].size());
  return s;
}

// Shard numbers become string keys, and an empty bucket is written as null rather than [].
// "shards" lists 1 to n. Because nlohmann::json objects sort their keys as text, "10" comes before
// "2" in the output.
nlohmann::json asJSON(const std::vector<std::vector<std::string>>& buckets) {
  nlohmann::json byShard = nlohmann::json::object();
  nlohmann::json numbers = nlohmann::json::array();
  for (size_t i = 0; i < buckets.size(); i++) {
    numbers.push_back(i + 1);
    byShard[std::to_string(i + 1)] =
        buckets[i].empty() ? nlohmann::json(nullptr) : nlohmann::json(buckets[i]);
  }
  return nlohmann::json{{"split", buckets.size()},
                        {"env", {"NIMB_SHARD", "NIMB_SHARDS"}},
                        {"shards", numbers},
                        {"buckets", byShard}};
}

// Each shard prints a header with its file count and then one indented path per line. An empty
// shard prints only its header.
void printContents(std::ostream& out, const std::vector<std::vector<std::string>>& buckets) {
  out << "\nShard contents:\n";
  for (size_t i = 0; i < buckets.size(); i++) {
    out << fmt::format("  shard {} ({}):\n", i + 1, buckets[i].size());
    for (const std::string& p : buckets[i]) out << "    " << p << '\n';
  }
}

}  // namespace

// Checks the flags, globs the root and the pattern, and splits the matches with assignShards. It
// then prints either the JSON document alone or the summary followed by the contents.
Status cmdSplit(Cli& c, const Args& args) {
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"pattern", "shards", "root"}));
  std::string pattern = f.get("pattern");
  if (pattern.empty()) return errorf("--pattern is required (e.g. --pattern '**/*_test.go')");
  // The tests expect a missing or non-numeric --shards (such as "x") to fail the >= 2 check, and
  // "99999999999" to fail the upper bound.
  int64_t n = atoi(f.get("shards"));
  if (n < 2) return errorf("--shards must be >= 2");
  if (n > kMaxShards) return errorf("--shards must be <= {}", kMaxShards);
  std::string root = f.get("root");
  // Without --root the search runs from ".", so the default glob is "./" plus the pattern.
  if (root.empty()) root.assign(1, '.');

  Expected<std::vector<std::string>> matches = glob(fmt::format("{}/{}", root, pattern));
  if (!matches.ok()) return wrap("bad pattern", matches.error());
  // An empty match is an error, whether the pattern finds nothing or the root does not exist.
  if (matches->empty()) return errorf("no files matched {} under {}", pattern, root);

  // n lies in 2 to 1000000 here, so it fits uint32_t. The root is passed along so that it can be
  // taken off the front of the paths.
  auto buckets = assignShards(*matches, root, static_cast<uint32_t>(n));
  if (c.json) {
    printJSON(*c.out, asJSON(buckets));
    return Status();
  }
  *c.out << summary(matches->size(), buckets);
  printContents(*c.out, buckets);
  return Status();
}

}  // namespace nimb
