#include "devserver/id_prefix.h"

#include "devserver/server.h"

namespace nimb::devserver {

namespace {
constexpr size_t kShownCandidates = 10;
}

IdMatch matchId(std::string_view given, const std::vector<std::string>& ids) {
  IdMatch m;
  if (given.empty()) return m;
  for (const std::string& id : ids) {
    if (id == given) return IdMatch{id, {}};
  }
  if (given.size() < kMinIdPrefix) return m;
  for (const std::string& id : ids) {
    if (id.starts_with(given)) m.candidates.push_back(id);
  }
  if (m.candidates.size() == 1) {
    m.id = m.candidates.front();
    m.candidates.clear();
  }
  return m;
}

std::string resolveId(std::string_view given,
                      const std::vector<std::string>& ids,
                      httplib::Response& res, std::string_view notFound) {
  IdMatch m = matchId(given, ids);
  if (!m.id.empty()) return m.id;
  if (m.candidates.empty()) {
    sendError(res, 404, "not_found", notFound);
    return "";
  }
  std::string list;
  for (size_t i = 0; i < m.candidates.size() && i < kShownCandidates; i++) {
    list += (i ? ", " : "") + m.candidates[i];
  }
  if (m.candidates.size() > kShownCandidates) {
    list += fmt::format(" and {} more", m.candidates.size() - kShownCandidates);
  }
  sendError(res, 409, "ambiguous_id",
            fmt::format("{} matches several identifiers: {}", given, list));
  return "";
}

}  // namespace nimb::devserver
