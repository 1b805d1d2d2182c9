#pragma once
// Identifiers in paths may be shortened to a unique prefix of at least the
// eight characters the client's tables print.

#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace nimb::devserver {

inline constexpr size_t kMinIdPrefix = 8;

struct IdMatch {
  std::string id;                       // empty: none or several matched
  std::vector<std::string> candidates;  // every match when several did
};

// An exact match wins; else the one id that starts with a prefix of at
// least kMinIdPrefix characters. The ids are read in place through
// id(item): a lookup among many records copies none of them.
template <typename Items, typename Id>
IdMatch matchId(std::string_view given, const Items& items, Id id) {
  IdMatch m;
  if (given.empty()) return m;
  for (const auto& x : items) {
    if (std::string_view(id(x)) == given) return IdMatch{std::string(given), {}};
  }
  if (given.size() < kMinIdPrefix) return m;
  for (const auto& x : items) {
    if (std::string_view(id(x)).starts_with(given)) m.candidates.emplace_back(id(x));
  }
  if (m.candidates.size() == 1) {
    m.id = std::move(m.candidates.front());
    m.candidates.clear();
  }
  return m;
}

inline IdMatch matchId(std::string_view given, const std::vector<std::string>& ids) {
  return matchId(given, ids, [](const std::string& s) -> const std::string& { return s; });
}

// The matched id; "" after answering 404 (with notFound) or 409 naming the
// candidates.
std::string answerMatch(IdMatch m, std::string_view given, httplib::Response& res,
                        std::string_view notFound);

template <typename Items, typename Id>
std::string resolveId(std::string_view given, const Items& items, Id id,
                      httplib::Response& res, std::string_view notFound) {
  return answerMatch(matchId(given, items, id), given, res, notFound);
}

inline std::string resolveId(std::string_view given, const std::vector<std::string>& ids,
                             httplib::Response& res, std::string_view notFound) {
  return answerMatch(matchId(given, ids), given, res, notFound);
}

}  // namespace nimb::devserver
