/*
 * Serves working-tree bundles per project, filed under their SHA-256 content hash. Both routes
 * pass through checkRequest, which checks the bearer user, that the project exists and the sha256
 * query value. resolve answers the stored record under the lock. upload checks the request under
 * the lock and then releases it while it streams the body into a blob file and hashes it. It takes
 * the lock again only to file the record, so two uploads of one hash may both write files, and the
 * later one removes its own.
 */
#include "devserver/source.h"

#include <memory>
#include <string>

#include "bundle/content_hash.h"
#include "devserver/fleet.h"
#include "devserver/server.h"

namespace nimb::devserver {
namespace {

// Uploads beyond this are refused rather than held in memory.
constexpr size_t kMaxBundleBytes = 256u << 20;

// Exactly 64 lowercase hex digits, the printed form of a SHA-256; uppercase digits are refused.
bool isHash(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// deduped is true whenever the bundle was already on file, which is every resolve answer.
ojson record(const StoredBundle& b, bool deduped) {
  ojson o;
  o["bundle_ref"] = b.ref;
  o["size_bytes"] = b.size;
  o["deduped"] = deduped;
  return o;
}

// The caller, project and hash of a source request (mu held); answers the
// failure itself and returns nullopt.
std::optional<std::string> checkRequest(Store& s, const httplib::Request& req,
                                        httplib::Response& res) {
  if (requireUser(s, req, res) == nullptr) return std::nullopt;
  std::vector<std::string> seg = apiSegments(req);
  // The second path segment is taken as the project; a missing or unknown one gives 404.
  if (seg.size() < 2 || findProject(s.projects, seg[1]) == nullptr) {
    sendError(res, 404, "not_found", "no such project");
    return std::nullopt;
  }
  // A missing sha256 becomes the empty string, which fails isHash and answers 400.
  std::string hash = queryValue(req, "sha256").value_or("");
  if (!isHash(hash)) {
    sendError(res, 400, "bad_request",
              "sha256 must be 64 lowercase hexadecimal digits");
    return std::nullopt;
  }
  return hash;
}

void resolve(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  std::optional<std::string> hash = checkRequest(s, req, res);
  if (!hash) return;
  auto it = s.bundles.find(*hash);
  if (it == s.bundles.end()) {
    sendError(res, 404, "not_found", "no bundle with this content hash");
    return;
  }
  sendJSON(res, record(it->second, true));
}

// The bundle goes to a file of its own while its hash is checked, without
// holding the store; the record that names the file is committed after.
void upload(Store& s, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
  // Only the raw body is hashed, so a form's framing would change the hash.
  if (req.is_multipart_form_data()) {
    sendError(res, 400, "bad_request",
              "send the bundle as the raw request body, not as a form");
    return;
  }
  std::optional<std::string> hash;
  {
    Locked lock(s, res);
    hash = checkRequest(s, req, res);
  }
  if (!hash) return;
  // Without a data folder the upload cannot be kept and answers 500.
  Expected<std::unique_ptr<store::BlobWriter>> file =
      s.data ? s.data->blobs().create()
             : Expected<std::unique_ptr<store::BlobWriter>>(errorf("no data folder"));
  if (!file.ok()) {
    sendError(res, 500, "storage_failed", "the bundle cannot be stored");
    return;
  }
  ContentHasher hasher;
  size_t size = 0;
  Status st, io;
  bool tooLarge = false;
  // Returning false stops the read; with the 256 MiB limit, a chunk that would cross it is refused
  // whole and nothing of it is written. A write failure stops reading, while a hashing failure is
  // only remembered in st.
  reader([&](const char* data, size_t n) {
    if (size + n > kMaxBundleBytes) {
      tooLarge = true;
      return false;
    }
    size += n;
    // io and st each keep their first failure, and later chunks do not overwrite it.
    if (io.ok()) io = (*file)->write(data, n);
    if (st.ok()) st = hasher.write(data, n);
    return io.ok();
  });
  // On this and every early return the writer is dropped uncommitted, so its temporary file is
  // unlinked.
  if (tooLarge) {
    sendError(res, 413, "too_large", "the bundle exceeds 256 MiB");
    return;
  }
  // close lets the hasher reject bytes that do not form a bundle.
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
  // The file is committed only if every write succeeded; otherwise the write error leads to the
  // 500.
  Expected<std::string> name = io.ok() ? (*file)->commit() : Expected<std::string>(io.error());
  if (!name.ok()) {
    sendError(res, 500, "storage_failed", "the bundle cannot be stored");
    return;
  }
  // The lock is taken again because another upload of the same hash may have filed it in the
  // meantime.
  Locked lock(s, res);
  auto it = s.bundles.find(*hash);
  if (it != s.bundles.end()) {
    s.data->blobs().remove(*name);  // another upload of it won
    sendJSON(res, record(it->second, true));
    return;
  }
  StoredBundle& b = s.bundles[*hash];
  // For example, a hash beginning 0123456789abcdef gets the ref "bundle-0123456789abcdef".
  b.ref = "bundle-" + hash->substr(0, 16);
  b.size = size;
  b.blob = *name;
  // Marking the record makes Locked write it through before the answer leaves.
  s.touch(store::Table::Bundles, *hash);
  sendJSON(res, record(b, false));
}

}  // namespace

void mountSource(httplib::Server& srv, Store& s) {
  // The pattern accepts any project segment, and checkRequest then checks it against the projects.
  std::string base = std::string(kApi) + R"(/projects/[^/]+/source)";
  srv.Get(base + "/resolve",
          [&s](const httplib::Request& req, httplib::Response& res) {
            resolve(s, req, res);
          });
  srv.Put(base, [&s](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
    upload(s, req, res, reader);
  });
}

}  // namespace nimb::devserver
