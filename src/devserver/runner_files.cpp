// The files a runner moves for its job: the run's source, artifacts of the
// run and cache archives of the project.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bundle/bundle.h"
#include "devserver/fleet.h"
#include "devserver/fleet_hooks.h"
#include "devserver/projects.h"
#include "devserver/runner_api.h"
#include "support/process.h"

namespace nimb::devserver {

namespace {

// ["runner", "jobs", JOB, kind, NAME]
std::vector<std::string> segments(const httplib::Request& req) {
  return apiSegments(req);
}

// The runner's leased job with the store locked (what the handler changes
// is written through when it lets go); answers failures itself.
struct Held {
  // Held owns the lock, so the lock lasts as long as the Held value. Moving it out through the
  // optional keeps it.
  std::unique_ptr<Locked> lock;
  SimRun* run = nullptr;
  SimJob* job = nullptr;
};
std::optional<Held> hold(Store& s, const httplib::Request& req,
                         httplib::Response& res) {
  // The lock is taken before the credential and lease look-ups, so both run under it.
  Held h{std::make_unique<Locked>(s, res)};
  Runner* r = requireRunner(s, req, res);
  if (r == nullptr) return std::nullopt;
  std::vector<std::string> seg = segments(req);
  // The job id is the third path segment. When that segment is absent, an empty id is looked up.
  std::optional<LeasedJob> l = leasedJob(s, *r, seg.size() > 2 ? seg[2] : "", res);
  if (!l) return std::nullopt;
  h.run = l->run;
  h.job = l->job;
  return h;
}

// Rejects path separators, control characters and DEL. For example, "a/b" fails while "..x"
// passes.
bool validArtifactName(const std::string& n) {
  if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
  return std::none_of(n.begin(), n.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
           c == 0x7f;
  });
}

// Unlike artifact names, keys may contain slashes. Commas and control characters are refused.
bool validCacheKey(const std::string& k) {
  if (k.empty() || k.size() > 512) return false;
  return std::none_of(k.begin(), k.end(), [](char c) {
    return c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// Reads a raw body up to the archive limit; false (answer sent) beyond it.
bool readArchive(const httplib::ContentReader& reader, std::string& out,
                 httplib::Response& res) {
  // The limit is checked before appending, so out never grows past kMaxArchive. Returning false
  // stops the reader.
  bool tooLarge = false;
  reader([&](const char* data, size_t n) {
    if (out.size() + n > kMaxArchive) {
      tooLarge = true;
      return false;
    }
    out.append(data, n);
    return true;
  });
  if (tooLarge) {
    sendError(res, 413, "too_large", "an archive is at most 256 MiB");
    return false;
  }
  return true;
}

ojson artifactRecord(const StoredArtifact& a) {
  // An artifact still held in memory reports its bytes' length. One written to a blob reports its
  // recorded size.
  int64_t size = a.blob.empty() ? static_cast<int64_t>(a.bytes.size()) : a.sizeBytes;
  return ojson{{"id", a.id}, {"name", a.name}, {"size_bytes", size}, {"sha256", a.sha256}};
}

void source(Store& s, const httplib::Request& req, httplib::Response& res) {
  // Only the three fields runSource reads are copied. That lets the Held, and its lock, end before
  // runSource, which locks s.mu itself.
  SimRun copy;
  {
    std::optional<Held> h = hold(s, req, res);
    if (!h) return;
    copy.bundleRef = h->run->bundleRef;
    copy.projectId = h->run->projectId;
    copy.sha = h->run->sha;
  }
  Expected<std::string> bytes = runSource(s, copy);
  if (!bytes.ok()) {
    // Any failure to produce the source, from git or from bundling, is answered as 404.
    sendError(res, 404, "not_found", bytes.error().text);
    return;
  }
  res.status = 200;
  res.set_content(std::move(*bytes), "application/gzip");
}

void putArtifact(Store& s, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
  std::vector<std::string> seg = segments(req);
  std::string name = seg.size() > 4 ? seg[4] : "";
  if (!validArtifactName(name)) {
    sendError(res, 400, "bad_request",
              "artifact names are 1 to 255 bytes without / \\ or control "
              "characters, and not . or ..");
    return;
  }
  {
    // The lease is checked before the body is read, so a runner without the lease cannot stream up
    // to 256 MiB. It is checked again afterwards, since the lease may end during the upload.
    std::optional<Held> h = hold(s, req, res);  // checked before the upload
    if (!h) return;
  }
  std::string bytes;
  if (!readArchive(reader, bytes, res)) return;
  // An absent sha256 parameter is compared as an empty text against the computed digest.
  std::string want = req.has_param("sha256") ? req.get_param_value("sha256") : "";
  std::string got = sha256Hex(bytes);
  if (want != got) {
    sendError(res, 400, "bad_request", "the body's SHA-256 is " + got);
    return;
  }
  bool overwrite = req.has_param("overwrite") && req.get_param_value("overwrite") == "true";
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  // Re-uploading the same name and digest returns the existing record with 200. A different digest
  // under that name needs overwrite=true, or else it answers 409.
  for (const StoredArtifact& a : s.fleet.artifacts) {
    if (a.runId != h->run->id || a.name != name) continue;
    if (a.sha256 == got) {
      sendJSON(res, artifactRecord(a));
      return;
    }
    if (!overwrite) {
      sendError(res, 409, "artifact_exists",
                "the run already has an artifact named " + name);
      return;
    }
    s.touch(store::Table::Artifacts, a.id);  // replaced: its row goes
  }
  // s.now() is read under the second hold's lock.
  std::string id = storeArtifact(s.fleet, {h->run->id, h->run->number, h->run->projectSlug},
                                 name, std::move(bytes), s.now());
  s.touch(store::Table::Artifacts, id);
  sendJSON(res, artifactRecord(s.fleet.artifacts.back()), 201);
}

void listRunArtifacts(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  std::vector<const StoredArtifact*> mine;
  for (const StoredArtifact& a : s.fleet.artifacts) {
    if (a.runId == h->run->id) mine.push_back(&a);
  }
  // Sorted by name, so the listing does not depend on storage order.
  std::sort(mine.begin(), mine.end(), [](const auto* a, const auto* b) {
    return a->name < b->name;
  });
  ojson list = ojson::array();
  for (const StoredArtifact* a : mine) list.push_back(artifactRecord(*a));
  sendJSON(res, ojson{{"artifacts", list}});
}

// A stored archive as the answer, from memory or its file.
void sendArchive(const Store& s, const std::string& bytes, const std::string& blob,
                 httplib::Response& res) {
  // An empty blob means the bytes are still in memory; otherwise they are read from the data
  // folder. A read failure answers 500.
  Expected<std::string> body = storedBytes(s, bytes, blob);
  if (!body.ok()) {
    sendError(res, 500, "storage_failed", body.error().text);
    return;
  }
  res.status = 200;
  res.set_content(std::move(*body), "application/gzip");
}

void getArtifact(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = segments(req);
  std::string name = seg.size() > 4 ? seg[4] : "";
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  for (const StoredArtifact& a : s.fleet.artifacts) {
    // The first artifact with that run and name is served.
    if (a.runId == h->run->id && a.name == name) {
      sendArchive(s, a.bytes, a.blob, res);
      return;
    }
  }
  sendError(res, 404, "not_found", "no artifact of that name in the run");
}

void restoreCache(Store& s, const httplib::Request& req, httplib::Response& res) {
  // The size is checked before the JSON is parsed.
  if (req.body.size() > kMaxRunnerJSON) {
    sendError(res, 413, "too_large", "the body exceeds 1 MiB");
    return;
  }
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  std::vector<std::string> keys;
  // Non-string keys are dropped silently. For example, ["a", 1] leaves one key, and the count
  // check below applies to what remains.
  if (body->is_object() && body->contains("keys") && (*body)["keys"].is_array()) {
    for (const json& k : (*body)["keys"]) {
      if (k.is_string()) keys.push_back(k.get<std::string>());
    }
  }
  if (keys.empty() || keys.size() > 10 ||
      !std::all_of(keys.begin(), keys.end(), validCacheKey)) {
    sendError(res, 400, "bad_request",
              "keys must be 1 to 10 texts of 1 to 512 bytes without commas");
    return;
  }
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  const std::string& project = h->run->projectId;
  // Keys are tried in order, and the first key that finds any entry answers.
  for (const std::string& key : keys) {
    CacheEntry* hit = nullptr;
    // An exact match within the run's project is preferred. When several match, the last one in
    // the list wins.
    for (CacheEntry& e : s.fleet.cache) {
      if (e.projectId == project && e.key == key) hit = &e;
    }
    // Runs only without an exact match. The newest entry whose key begins with the given key wins,
    // and on equal times the later one in the list wins.
    for (CacheEntry& e : s.fleet.cache) {
      if (hit != nullptr) break;
      if (e.projectId != project || !e.key.starts_with(key)) continue;
      if (hit == nullptr || instant(e.createdAt) >= instant(hit->createdAt)) hit = &e;
    }
    if (hit == nullptr) continue;
    // A hit records its use time and touches its row before the answer.
    hit->lastUsedAt = stamp(s.now());
    s.touch(store::Table::CacheEntries, hit->id);
    sendJSON(res, ojson{{"id", hit->id}, {"key", hit->key},
                        {"size_bytes", hit->sizeBytes}});
    return;
  }
  // No key matched anything, so the answer is 204 with no body.
  res.status = 204;
}

void getCache(Store& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = segments(req);
  std::string id = seg.size() > 4 ? seg[4] : "";
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  for (const CacheEntry& e : s.fleet.cache) {
    // The id must also belong to the run's project, so another project's entry answers 404.
    if (e.id == id && e.projectId == h->run->projectId) {
      sendArchive(s, e.bytes, e.blob, res);
      return;
    }
  }
  sendError(res, 404, "not_found", "no such cache entry");
}

void putCache(Store& s, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
  std::string key = req.has_param("key") ? req.get_param_value("key") : "";
  if (!validCacheKey(key)) {
    sendError(res, 400, "bad_request",
              "a cache key is 1 to 512 bytes without commas or control "
              "characters");
    return;
  }
  {
    // As with artifacts, the lease is checked before reading the body and again after it.
    std::optional<Held> h = hold(s, req, res);
    if (!h) return;
  }
  std::string bytes;
  if (!readArchive(reader, bytes, res)) return;
  std::optional<Held> h = hold(s, req, res);
  if (!h) return;
  // A null result means the project already holds that key; an existing entry is never replaced
  // here.
  const CacheEntry* e =
      storeCacheEntry(s.fleet, h->run->projectId, key, std::move(bytes), s.now());
  if (e == nullptr) {
    sendError(res, 409, "cache_exists", "the project holds that key already");
    return;
  }
  s.touch(store::Table::CacheEntries, e->id);
  sendJSON(res, ojson{{"id", e->id}, {"key", e->key}, {"size_bytes", e->sizeBytes}},
           201);
}

// Reads the whole file as binary.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

Expected<std::string> storedBytes(const Store& s, const std::string& pending,
                                const std::string& blob) {
  // With no blob, the pending bytes are returned as they are.
  if (blob.empty()) return pending;
  if (!s.data) return errorf("no data folder holds {}", blob);
  return s.data->blobs().read(blob);
}

Expected<std::string> runSource(Store& s, const SimRun& r) {
  std::string localPath;
  // The caller does not hold the lock: it is taken for the look-ups only,
  // and `git archive` runs without it.
  {
    std::unique_lock<std::mutex> lock(s.mu);
    if (!r.bundleRef.empty()) {
      for (const auto& [hash, b] : s.bundles) {
        // A run with a bundle ref is served only from that stored bundle. If the bundle is gone,
        // the answer is an error with no fallback to the project folder.
        if (b.ref == r.bundleRef) return storedBytes(s, "", b.blob);
      }
      return errorf("bundle {} is no longer stored", r.bundleRef);
    }
    for (const Project& p : s.projects.projects) {
      // Takes the local path of the last project whose id matches.
      if (p.id == r.projectId) localPath = p.localPath;
    }
  }
  if (localPath.empty()) return errorf("the run has no source to check out");
  // Archives the run's commit as tar.gz from the project's folder, without holding the lock.
  Expected<ProcessResult> git = runProcess(
      {"git", "-C", localPath, "archive", "--format=tar.gz", r.sha});
  if (git.ok() && git->exitStatus == 0) return std::move(git->out);
  // Not a Git repository (or not that commit): the files as they are.
  Expected<Bundle> b = bundleDir(localPath);
  NIMB_TRY(b);
  std::string bytes = readAll(b->path);
  ::unlink(b->path.c_str());
  return bytes;
}

void mountRunnerFiles(httplib::Server& srv, Store& s) {
  // Each route is rooted at a job path segment of any characters other than a slash.
  std::string job = std::string(kRunnerApi) + R"(/jobs/[^/]+)";
  srv.Get(job + "/source", [&s](const auto& req, auto& res) { source(s, req, res); });
  srv.Put(job + R"(/artifacts/[^/]+)",
          [&s](const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) { putArtifact(s, req, res, reader); });
  srv.Get(job + "/artifacts",
          [&s](const auto& req, auto& res) { listRunArtifacts(s, req, res); });
  srv.Get(job + R"(/artifacts/[^/]+)",
          [&s](const auto& req, auto& res) { getArtifact(s, req, res); });
  srv.Post(job + "/cache/restore",
           [&s](const auto& req, auto& res) { restoreCache(s, req, res); });
  srv.Get(job + R"(/cache/[^/]+)",
          [&s](const auto& req, auto& res) { getCache(s, req, res); });
  srv.Put(job + "/cache",
          [&s](const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) { putCache(s, req, res, reader); });
}

}  // namespace nimb::devserver
