// Fetching the documents of reusable workflows for lint: local references
// from disk, remote ones through `gh api` and `base64 -d`.
#include <algorithm>

#include "lint/lint.h"
#include "support/cleanpath.h"
#include "support/process.h"
#include "support/quote.h"

namespace nimb {
namespace {

// Prefixes any read error with "resolve <uses>" so the message names the reference. Bytes that are
// read are returned unchanged.
Expected<std::string> readLocal(const std::string& uses, const std::string& root,
                              const std::string& path) {
  Expected<std::string> data = readWorkflowFile(root, path);
  if (!data.ok()) return wrap("resolve " + uses, data.error());
  return data;
}

// Splits at most n-1 times, so the last part keeps the remaining separators. For example,
// splitN("o/r/a/b.yml", '/', 3) gives {"o", "r", "a/b.yml"}. An n of npos splits at every
// separator, and an empty string gives {""}.
std::vector<std::string> splitN(const std::string& s, char sep, size_t n) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < n) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) break;
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A "." or ".." element would let a reference read another API resource than
// the repository file it names.
bool hasDotElement(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    // Each part is split fully because the third part, the file path, may hold several elements.
    for (const std::string& e : splitN(part, '/', std::string::npos)) {
      if (e == "." || e == "..") return true;
    }
  }
  return false;
}

// Expects "owner/repo/path@ref". Without an '@' the ref is empty and the API path ends in "?ref=".
Expected<std::string> fetchRemote(const std::string& uses) {
  size_t at = uses.find('@');
  std::string location = uses.substr(0, at);
  std::string ref = at == std::string::npos ? "" : uses.substr(at + 1);
  std::vector<std::string> parts = splitN(location, '/', 3);
  // Fewer than three parts, such as "owner/repo@v1", cannot name a file, so they are refused
  // before any process runs.
  if (parts.size() != 3 || hasDotElement(parts)) {
    return errorf("unresolvable reusable ref {}", quote(uses));
  }
  std::string apiPath = "repos/" + parts[0] + "/" + parts[1] + "/contents/" +
                        parts[2] + "?ref=" + ref;
  // The jq filter keeps only the content field, which is base64 that may be split across lines.
  Expected<std::string> b64 = processOutput({"gh", "api", apiPath, "--jq", ".content"});
  if (!b64.ok()) return wrap("resolve " + uses + " via gh api", b64.error());
  std::string clean = *b64;
  // Line breaks are removed so that base64 -d gets one unbroken stream on its input.
  clean.erase(std::remove(clean.begin(), clean.end(), '\n'), clean.end());
  ProcessOptions opts;
  opts.input = clean;
  Expected<std::string> text = processOutput({"base64", "-d"}, opts);
  if (!text.ok()) return wrap("decode " + uses, text.error());
  return text;
}

}  // namespace

// Only the first caller for a reference runs fetch. Later callers share its future and block in
// get() until that value is set.
Expected<std::string> RemoteCache::get(const std::string& uses,
                                     const std::function<Expected<std::string>()>& fetch) {
  std::promise<Expected<std::string>> mine;
  std::shared_future<Expected<std::string>> answer;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, fresh] = fetched_.try_emplace(uses);
    // The map slot is filled while the lock is held, so a second caller always finds a future to
    // wait on.
    if (fresh) it->second = mine.get_future().share();
    answer = it->second;
    first = fresh;
  }
  if (first) mine.set_value(fetch());  // outside the lock: others wait on the future
  return answer.get();
}

Resolver makeResolver(const std::string& repoRoot, RemoteCache* cache) {
  return [repoRoot, cache](const std::string& uses) -> Expected<std::string> {
    // A "./" reference is read from disk under repoRoot with the prefix dropped, and
    // readWorkflowFile refuses any path that resolves outside it. Every other reference is fetched
    // remotely.
    if (uses.rfind("./", 0) == 0) return readLocal(uses, repoRoot, joinPath(repoRoot, uses.substr(2)));
    if (!cache) return fetchRemote(uses);
    // The lambda captures uses by reference, which holds because get() calls fetch before it
    // returns.
    return cache->get(uses, [&uses] { return fetchRemote(uses); });
  };
}

}  // namespace nimb
