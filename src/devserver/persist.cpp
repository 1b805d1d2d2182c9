/*
 * Keeps the in-memory Store and the data folder in step. Changes mark (table, id) pairs dirty.
 * flush first writes pending artifact and cache bytes to blob files, then puts each dirty record's
 * current document, or erases it if gone, in one transaction. At startup loadStore decodes every
 * table into the Store, attachLogs opens step logs, and endInterruptedRuns and sweepOrphans tidy
 * what the last process left. Locked's destructor flushes after a locked request and turns a
 * failed save into a 500 answer.
 */
#include "devserver/persist.h"
#include "devserver/scheduler.h"

#include <algorithm>
#include <cstdio>

#include "devserver/persist_codec.h"

namespace nimb::devserver {

using store::Table;
using json = nlohmann::json;

namespace {

// Returns a pointer into the vector, valid only until the vector next grows or shrinks. Returns
// null when no item has the id.
template <typename T>
T* byId(std::vector<T>& items, const std::string& id) {
  // Recent records change most; search from the back.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

// Settings keys are "org" or "p/<slug>": "p/demo" looks up "demo". The org document always exists,
// even with no values.
std::optional<json> settingsDoc(Store& s, const std::string& key) {
  if (key == "org") return json{{"scope", nullptr}, {"values", s.fleet.orgSettings}};
  if (!key.starts_with("p/")) return std::nullopt;
  auto it = s.fleet.projectSettings.find(key.substr(2));
  if (it == s.fleet.projectSettings.end()) return std::nullopt;
  return json{{"scope", it->first}, {"values", it->second}};
}

// Environment keys are "<slug>\n<name>", split at the first newline: "demo\nprod" finds
// environment "prod" of project "demo".
std::optional<codec::ojson> environmentDoc(Store& s, const std::string& key) {
  size_t nl = key.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  auto it = s.fleet.environments.find(key.substr(0, nl));
  if (it == s.fleet.environments.end()) return std::nullopt;
  for (const Environment& e : it->second)
    if (e.name == key.substr(nl + 1)) return codec::encode(it->first, e);
  return std::nullopt;
}

template <typename Doc>
std::optional<std::string> text(const std::optional<Doc>& doc) {
  if (!doc) return std::nullopt;
  return doc->dump();
}

// The record's current document; nullopt when it no longer exists.
std::optional<std::string> currentDoc(Store& s, Table t, const std::string& id) {
  auto enc = [](auto* p) -> std::optional<std::string> {
    if (p == nullptr) return std::nullopt;
    return codec::encode(*p).dump();
  };
  switch (t) {
    // Users are encoded with the store's password setting passed along, so they do not use the
    // shared enc path.
    case Table::Users:
      for (const User& u : s.auth.users)
        if (u.id == id) return codec::encode(u, s.auth.password).dump();
      return std::nullopt;
    case Table::Tokens: {
      auto it = s.auth.tokens.find(id);
      if (it == s.auth.tokens.end()) return std::nullopt;
      return codec::encode(it->second).dump();
    }
    case Table::Projects: return enc(byId(s.projects.projects, id));
    case Table::Runs: return enc(byId(s.runs.runs, id));
    case Table::Runners: return enc(byId(s.fleet.runners, id));
    case Table::EnrollTokens: return enc(byId(s.fleet.enrollTokens, id));
    case Table::Artifacts: return enc(byId(s.fleet.artifacts, id));
    case Table::CacheEntries: return enc(byId(s.fleet.cache, id));
    case Table::Secrets: return enc(byId(s.fleet.secrets, id));
    case Table::Deployments: return enc(byId(s.fleet.deployments, id));
    case Table::Settings: return text(settingsDoc(s, id));
    case Table::Environments: return text(environmentDoc(s, id));
    // Bundle rows are keyed by their hash, the key of s.bundles.
    case Table::Bundles: {
      auto it = s.bundles.find(id);
      if (it == s.bundles.end()) return std::nullopt;
      return json{{"ref", it->second.ref},
                  {"size_bytes", it->second.size},
                  {"blob", it->second.blob}}.dump();
    }
  }
  return std::nullopt;
}

// Artifact bytes made under the lock go to their files before any row
// names them.
Status writePendingBlobs(Store& s) {
  // A dirty artifact or cache entry with no blob name still holds its bytes in memory. They are
  // stored as a blob, the returned name recorded, and the buffer released. Records that already
  // name a blob are skipped, so touching them again writes nothing new. An artifact's size is
  // taken before its bytes are dropped.
  for (const auto& [t, id] : s.dirty) {
    if (t == Table::CacheEntries) {
      CacheEntry* e = byId(s.fleet.cache, id);
      if (e == nullptr || !e->blob.empty()) continue;
      Expected<std::string> name = s.data->blobs().put(e->bytes);
      // A failed blob write ends the flush before any transaction starts.
      NIMB_TRY(name);
      e->blob = *name;
      e->bytes.clear();
      e->bytes.shrink_to_fit();
      continue;
    }
    if (t != Table::Artifacts) continue;
    StoredArtifact* a = byId(s.fleet.artifacts, id);
    if (a == nullptr || !a->blob.empty()) continue;
    Expected<std::string> name = s.data->blobs().put(a->bytes);
    NIMB_TRY(name);
    a->blob = *name;
    a->sizeBytes = static_cast<int64_t>(a->bytes.size());
    a->bytes.clear();
    a->bytes.shrink_to_fit();
  }
  return Status();
}

// Each row's document through decode, which returns a Status (or throws,
// for the records read key by key).
template <typename Decode>
Status loadTable(Store& s, Table t, const char* what, Decode decode) {
  Expected<std::vector<store::Row>> rows = s.data->records().all(t);
  NIMB_TRY(rows);
  for (const store::Row& r : *rows) {
    Status st;
    try {
      // A JSON parse error or an exception from decode counts the same as a failed Status. The
      // first damaged row stops the load and is reported by kind and id, without the underlying
      // reason.
      st = decode(r.id, json::parse(r.doc));
    } catch (const std::exception&) {
      st = errorf("unreadable");
    }
    if (!st.ok()) {
      return errorf("the data folder holds a damaged {} record ({})", what, r.id);
    }
  }
  return Status();
}

// Adds a record of a kind with a shared form, decoded into its list.
template <typename T>
auto into(std::vector<T>& list) {
  // The row id goes unused and items are appended in row order.
  return [&list](const std::string&, const json& j) -> Status {
    T item;
    NIMB_TRY(codec::decode(j, item));
    list.push_back(std::move(item));
    return Status();
  };
}

Status loadAll(Store& s) {
  FleetState& f = s.fleet;
  NIMB_TRY(loadTable(s, Table::Users, "user", [&](auto&, const json& j) -> Status {
    User u;
    NIMB_TRY(codec::decode(j, u, s.auth.password));
    s.auth.users.push_back(std::move(u));
    return Status();
  }));
  NIMB_TRY(loadTable(s, Table::Tokens, "token", [&](auto&, const json& j) -> Status {
    TokenRecord t;
    NIMB_TRY(codec::decode(j, t));
    // Token sequences continue after the highest loaded: tokens with seq 3 and 7 leave nextSeq at
    // least 8.
    s.auth.nextSeq = std::max(s.auth.nextSeq, t.seq + 1);
    s.auth.tokens.emplace(t.id, std::move(t));
    return Status();
  }));
  NIMB_TRY(loadTable(s, Table::Projects, "project", into(s.projects.projects)));
  NIMB_TRY(loadTable(s, Table::Runs, "run", [&](auto&, const json& j) -> Status {
    SimRun r;
    NIMB_TRY(codec::decode(j, r, s.runs.plans));
    // Tracks the highest run number per project id over all loaded runs.
    int& last = s.runs.lastNumber[r.projectId];
    last = std::max(last, r.number);
    s.runs.runs.push_back(std::move(r));
    return Status();
  }));
  // Logs are attached only after every run is decoded.
  for (SimRun& r : s.runs.runs) NIMB_TRY(attachLogs(s, r));
  NIMB_TRY(loadTable(s, Table::Runners, "runner", into(f.runners)));
  NIMB_TRY(loadTable(s, Table::EnrollTokens, "enrollment token",
                     [&](auto&, const json& j) -> Status {
    f.enrollTokens.push_back(codec::decodeEnrollToken(j));
    return Status();
  }));
  NIMB_TRY(loadTable(s, Table::Artifacts, "artifact", into(f.artifacts)));
  NIMB_TRY(loadTable(s, Table::CacheEntries, "cache", into(f.cache)));
  NIMB_TRY(loadTable(s, Table::Settings, "settings", [&](auto&, const json& j) -> Status {
    // A missing "values" or "scope" key throws, and loadTable reports that as a damaged record.
    auto values = j.at("values").get<std::map<std::string, std::string>>();
    if (j.at("scope").is_null()) {
      f.orgSettings = std::move(values);
    } else {
      f.projectSettings[j.at("scope").get<std::string>()] = std::move(values);
    }
    return Status();
  }));
  NIMB_TRY(loadTable(s, Table::Secrets, "secret", into(f.secrets)));
  NIMB_TRY(loadTable(s, Table::Environments, "environment",
                     [&](auto&, const json& j) -> Status {
    std::string slug;
    Environment e;
    NIMB_TRY(codec::decode(j, e, slug));
    f.environments[slug].push_back(std::move(e));
    return Status();
  }));
  NIMB_TRY(loadTable(s, Table::Deployments, "deployment", into(f.deployments)));
  NIMB_TRY(loadTable(s, Table::Bundles, "bundle",
                     [&](const std::string& id, const json& j) -> Status {
    s.bundles[id] = StoredBundle{j.at("ref"), j.at("size_bytes"), j.at("blob")};
    return Status();
  }));
  return Status();
}

}  // namespace

// Sealed secrets are bound to this text, so a value copied to another name or project fails to
// open. Project "demo", name "TOKEN" gives "secret\ndemo\nTOKEN".
std::string secretContext(const Secret& sec) {
  return "secret\n" + sec.projectSlug() + "\n" + sec.name;
}

std::string environmentKey(const std::string& slug, const std::string& name) {
  return slug + "\n" + name;
}

// Produces the keys settingsDoc reads back: "" gives "org" and "demo" gives "p/demo".
std::string settingsKey(const std::string& slug) {
  return slug.empty() ? "org" : "p/" + slug;
}

Status flush(Store& s) {
  if (s.dirty.empty()) return Status();
  // A store without a data folder keeps nothing on disk, so the dirty set is just discarded.
  if (!s.data) {
    s.dirty.clear();
    return Status();
  }
  // Blobs go first so that no committed row names a file that was never written.
  NIMB_TRY(writePendingBlobs(s));
  Expected<std::unique_ptr<store::Tx>> tx = store::Tx::begin(s.data->db());
  NIMB_TRY(tx);
  for (const auto& [t, id] : s.dirty) {
    std::optional<std::string> doc = currentDoc(s, t, id);
    NIMB_TRY(doc ? s.data->records().put(t, id, *doc)
                 : s.data->records().erase(t, id));
  }
  // The dirty set is cleared only after a successful commit. Any earlier failure leaves it intact
  // for the next flush to retry.
  NIMB_TRY((*tx)->commit());
  s.dirty.clear();
  return Status();
}

Expected<bool> loadStore(Store& s) {
  if (!s.data) return false;
  NIMB_TRY(loadAll(s));
  // True when the data folder already holds at least one user.
  return !s.auth.users.empty();
}

// Marks every record dirty so the next flush rewrites the whole store. The org settings row is
// always included, because settingsDoc always yields a document for it.
void touchAll(Store& s) {
  for (const User& u : s.auth.users) s.touch(Table::Users, u.id);
  for (const auto& [id, t] : s.auth.tokens) s.touch(Table::Tokens, id);
  for (const Project& p : s.projects.projects) s.touch(Table::Projects, p.id);
  for (const SimRun& r : s.runs.runs) s.touch(Table::Runs, r.id);
  FleetState& f = s.fleet;
  for (const Runner& r : f.runners) s.touch(Table::Runners, r.id);
  for (const EnrollToken& t : f.enrollTokens) s.touch(Table::EnrollTokens, t.id);
  for (const StoredArtifact& a : f.artifacts) s.touch(Table::Artifacts, a.id);
  for (const CacheEntry& e : f.cache) s.touch(Table::CacheEntries, e.id);
  s.touch(Table::Settings, settingsKey(""));
  for (const auto& [slug, m] : f.projectSettings)
    s.touch(Table::Settings, settingsKey(slug));
  for (const Secret& sec : f.secrets) s.touch(Table::Secrets, sec.id);
  for (const auto& [slug, list] : f.environments)
    for (const Environment& e : list)
      s.touch(Table::Environments, environmentKey(slug, e.name));
  for (const Deployment& d : f.deployments) s.touch(Table::Deployments, d.id);
  for (const auto& [hash, b] : s.bundles) s.touch(Table::Bundles, hash);
}

// Runs still "running" at load have no live runner, so each is ended with the restart reason and
// marked for the next flush.
void endInterruptedRuns(Store& s) {
  static constexpr const char* kReason =
      "the control plane restarted while the job ran";
  FleetTime now = s.now();
  for (SimRun& r : s.runs.runs) {
    if (r.status != "running") continue;
    interruptRun(r, kReason, now);
    s.touch(Table::Runs, r.id);
  }
}

namespace {

// Step ids are our own UUIDs; anything else must not name a file.
bool plainId(const std::string& id) {
  // Accepts only hex digits and dashes, up to 64 characters: a UUID passes, while "../x" fails on
  // '.' and '/'.
  return !id.empty() && id.size() <= 64 &&
         id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

}  // namespace

Status attachLogs(Store& s, SimRun& r) {
  if (!s.data) return Status();
  for (SimJob& j : r.jobs) {
    for (SimStep& st : j.steps) {
      // Already attached steps are skipped, so calling this again is harmless. Steps with ids that
      // fail plainId get no log file.
      if (st.log.attached() || !plainId(st.id)) continue;
      NIMB_TRY(st.log.attach(store::logPath(s.data->logsPath(), st.id)));
    }
  }
  return Status();
}

size_t sweepOrphans(Store& s) {
  if (!s.data) return 0;
  // Every step id of every loaded run keeps its log. Only files outside this set and the blob
  // keep-set are removed.
  std::set<std::string> steps;
  for (const SimRun& r : s.runs.runs)
    for (const SimJob& j : r.jobs)
      for (const SimStep& st : j.steps) steps.insert(st.id);
  size_t gone = store::sweepLogs(s.data->logsPath(), steps);
  std::set<std::string> keep;
  for (const StoredArtifact& a : s.fleet.artifacts)
    if (!a.blob.empty()) keep.insert(a.blob);
  for (const auto& [hash, b] : s.bundles) keep.insert(b.blob);
  for (const CacheEntry& e : s.fleet.cache)
    if (!e.blob.empty()) keep.insert(e.blob);
  // Returns the number of log files and blobs removed together.
  return gone + s.data->blobs().sweep(keep);
}

Locked::~Locked() {
  // A request that changed nothing skips the flush entirely.
  if (s_.dirty.empty()) return;
  Status st = flush(s_);
  if (st.ok()) return;
  std::fprintf(stderr, "nimb-devserver: %s\n", st.error().text.c_str());
  // A failed save replaces whatever answer the handler wrote with a 500, after printing the error
  // to stderr.
  sendError(res_, 500, "storage_failed",
            "the change could not be saved: " + st.error().text);
}

}  // namespace nimb::devserver
