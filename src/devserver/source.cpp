#include "devserver/source.h"

#include <map>
#include <memory>
#include <string>

#include "bundle/content_hash.h"
#include "devserver/fleet.h"
#include "devserver/server.h"

namespace nimb::devserver {
namespace {

// Uploads beyond this are refused rather than held in memory.
constexpr size_t kMaxBundleBytes = 256u << 20;

using Bundles = std::map<std::string, StoredBundle>;

bool isHash(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ojson record(const StoredBundle& b, bool deduped) {
  ojson o;
  o["bundle_ref"] = b.ref;
  o["size_bytes"] = b.bytes.size();
  o["deduped"] = deduped;
  return o;
}

// The caller, project and hash of a source request (mu held); answers the
// failure itself and returns nullopt.
std::optional<std::string> checkRequest(Store& s, const httplib::Request& req,
                                        httplib::Response& res) {
  if (requireUser(s, req, res) == nullptr) return std::nullopt;
  std::vector<std::string> seg = apiSegments(req);
  if (seg.size() < 2 || findProject(s.projects, seg[1]) == nullptr) {
    sendError(res, 404, "not_found", "no such project");
    return std::nullopt;
  }
  std::string hash = queryValue(req, "sha256").value_or("");
  if (!isHash(hash)) {
    sendError(res, 400, "bad_request",
              "sha256 must be 64 lowercase hexadecimal digits");
    return std::nullopt;
  }
  return hash;
}

void resolve(Store& s, Bundles& bundles, const httplib::Request& req,
             httplib::Response& res) {
  std::lock_guard<std::mutex> lock(s.mu);
  std::optional<std::string> hash = checkRequest(s, req, res);
  if (!hash) return;
  auto it = bundles.find(*hash);
  if (it == bundles.end()) {
    sendError(res, 404, "not_found", "no bundle with this content hash");
    return;
  }
  sendJSON(res, record(it->second, true));
}

void upload(Store& s, Bundles& bundles, const httplib::Request& req,
            httplib::Response& res, const httplib::ContentReader& reader) {
  std::optional<std::string> hash;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    hash = checkRequest(s, req, res);
  }
  if (!hash) return;
  // The body streams through the hash check without holding the store.
  ContentHasher hasher;
  std::string bytes;
  Status st;
  bool tooLarge = false;
  reader([&](const char* data, size_t n) {
    if (bytes.size() + n > kMaxBundleBytes) {
      tooLarge = true;
      return false;
    }
    bytes.append(data, n);
    if (st.ok()) st = hasher.write(data, n);
    return true;
  });
  if (tooLarge) {
    sendError(res, 413, "too_large", "the bundle exceeds 256 MiB");
    return;
  }
  if (st.ok()) st = hasher.close();
  if (!st.ok()) {
    sendError(res, 400, "bad_bundle", "not a bundle: " + st.error().text);
    return;
  }
  if (hasher.hash() != *hash) {
    sendError(res, 400, "hash_mismatch",
              "the bundle's content hash is " + hasher.hash() + ", not " + *hash);
    return;
  }
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = bundles.find(*hash);
  if (it != bundles.end()) {
    sendJSON(res, record(it->second, true));
    return;
  }
  StoredBundle& b = bundles[*hash];
  b.ref = "bundle-" + hash->substr(0, 16);
  b.bytes = std::move(bytes);
  sendJSON(res, record(b, false));
}

}  // namespace

void mountSource(httplib::Server& srv, Store& s) {
  Bundles* bundles = &s.bundles;
  std::string base = std::string(kApi) + R"(/projects/[^/]+/source)";
  srv.Get(base + "/resolve", [&s, bundles](const httplib::Request& req, httplib::Response& res) {
    resolve(s, *bundles, req, res);
  });
  srv.Put(base, [&s, bundles](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    upload(s, *bundles, req, res, reader);
  });
}

}  // namespace nimb::devserver
