/*
 * Builds the table cells for artifacts and cache entries, fetches the artifact list, and streams
 * one artifact into a file. Both cell builders turn an optional time into an age against the
 * caller's now, so all rows of one table are measured against the same instant. downloadArtifact
 * creates the AtomicFile before sending any request, streams into it, and commits only after the
 * download returns success.
 */
#include "commands/artifacts.h"

#include "support/atomic_file.h"

namespace nimb {

using nlohmann::json;

namespace {

// The zero time lies before anything the clock holds: it always shows as
// its date.
std::string age(const std::optional<Timestamp>& t, SysTime now) {
  return t ? rel(t, now) : std::string("0001-01-01");
}

}  // namespace

std::vector<std::string> artifactCells(const api::Artifact& a, SysTime now) {
  // Cell order matches the listing's columns: ID, NAME, PROJECT, RUN#, SIZE, AGE.
  return {shortID(a.id),          a.name,
          a.projectSlug,          std::to_string(a.runNumber),
          humanBytes(a.sizeBytes), age(a.createdAt, now)};
}

std::vector<std::string> cacheCells(const api::CacheEntry& e, SysTime now) {
  return {shortID(e.id), e.key, e.scope, humanBytes(e.sizeBytes),
          age(e.lastUsedAt, now)};
}

Expected<std::vector<api::Artifact>> listArtifacts(const Client& api,
                                            const Context& ctx,
                                            std::string_view limit) {
  Query q;
  if (!limit.empty()) q["limit"] = {std::string(limit)};
  json answer;
  NIMB_TRY(api.get(ctx, "/artifacts", &q, &answer));
  return api::decodeAnswerList<api::Artifact>(answer, "artifacts", "artifacts");
}

Status downloadArtifact(const Client& api, const Context& ctx,
                        std::string_view id, const std::string& path) {
  Expected<std::unique_ptr<AtomicFile>> file = AtomicFile::create(path);
  // An uncreatable path fails here, so no request reaches the server.
  NIMB_TRY(file);
  NIMB_TRY(api.download(ctx, "/artifacts/" + pathSegment(id) + "/download",
                        **file));
  return (*file)->commit();
}

}  // namespace nimb
