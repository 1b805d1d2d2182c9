// Artifacts and cache entries.
#include <algorithm>

#include "devserver/answers.h"
#include "devserver/fleet.h"
#include "devserver/id_prefix.h"

namespace nimb::devserver {

namespace {

// Newest first, at most limit records.
template <typename T>
ojson newestFirst(const std::vector<T>& items, size_t limit) {
  ojson list = ojson::array();
  // Records are appended as they are stored, so walking from the back yields the newest first.
  // With limit 2 over five records, this returns the fifth and then the fourth.
  for (auto it = items.rbegin(); it != items.rend() && list.size() < limit;
       ++it) {
    list.push_back(api::encode(toApi(*it)));
  }
  return list;
}

void listArtifacts(Store& s, const httplib::Request& req,
                   httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<size_t> limit = limitParam(req, res, 100);
  if (!limit) return;
  sendJSON(res, ojson{{"artifacts", newestFirst(s.fleet.artifacts, *limit)}});
}

void downloadArtifact(Store& s, const httplib::Request& req,
                      httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  // An empty id means resolveId has already written the error answer, since it was given res and
  // the message, so the handler only returns.
  std::string id = resolveId(
      apiSegments(req).at(1), s.fleet.artifacts,
      [](const StoredArtifact& a) -> const std::string& { return a.id; }, res,
      "no such artifact");
  if (id.empty()) return;
  for (const StoredArtifact& a : s.fleet.artifacts) {
    if (a.id != id) continue;
    // An artifact without a blob reference keeps its bytes inline, as storeArtifact leaves them.
    // Otherwise the bytes come from blob storage, and a failed read answers 500 rather than
    // sending an empty download.
    if (a.blob.empty()) {
      res.set_content(a.bytes, "application/gzip");
      return;
    }
    Expected<std::string> bytes = s.data->blobs().read(a.blob);
    if (!bytes.ok()) {
      sendError(res, 500, "storage_failed", "the artifact's file cannot be read");
      return;
    }
    res.status = 200;
    res.set_content(*bytes, "application/gzip");
    return;
  }
}

void listCache(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<size_t> limit = limitParam(req, res, 100);
  if (!limit) return;
  sendJSON(res,
           ojson{{"entries", newestFirst(s.fleet.cache, *limit)}});
}

void deleteCache(Store& s, const httplib::Request& req,
                 httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::string id = resolveId(
      apiSegments(req).at(1), s.fleet.cache,
      [](const CacheEntry& e) -> const std::string& { return e.id; }, res,
      "no such cache entry");
  if (id.empty()) return;
  // Only the resolved id is erased. touch then marks that CacheEntries key as changed.
  std::erase_if(s.fleet.cache, [&](const CacheEntry& e) { return e.id == id; });
  s.touch(store::Table::CacheEntries, id);
  res.status = 204;
}

}  // namespace

void mountArtifacts(httplib::Server& srv, Store& s) {
  std::string api = kApi;
  srv.Get(api + "/artifacts", [&s](const auto& req, auto& res) {
    listArtifacts(s, req, res);
  });
  // The [^/]+ pattern matches a single segment, so apiSegments(req).at(1) in the handlers is
  // always the artifact or cache id.
  srv.Get(api + R"(/artifacts/[^/]+/download)",
          [&s](const auto& req, auto& res) { downloadArtifact(s, req, res); });
  srv.Get(api + "/cache", [&s](const auto& req, auto& res) {
    listCache(s, req, res);
  });
  srv.Delete(api + R"(/cache/[^/]+)", [&s](const auto& req, auto& res) {
    deleteCache(s, req, res);
  });
}

}  // namespace nimb::devserver
