/*
 * Turns an identifier match into an answer: the id itself, a 404, or a 409 that lists the
 * candidates.
 */
#include "devserver/id_prefix.h"

#include "devserver/server.h"

namespace nimb::devserver {

namespace {
constexpr size_t kShownCandidates = 10;
}

std::string answerMatch(IdMatch m, std::string_view given, httplib::Response& res,
                        std::string_view notFound) {
  // A resolved id returns without touching the response.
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
    // Ten are named; with 13 candidates, the rest read " and 3 more".
    list += fmt::format(" and {} more", m.candidates.size() - kShownCandidates);
  }
  sendError(res, 409, "ambiguous_id",
            fmt::format("{} matches several identifiers: {}", given, list));
  return "";
}

}  // namespace nimb::devserver
