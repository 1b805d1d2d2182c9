#include "devserver/store/schema.h"

#include <array>

#include "devserver/store/shared_forms.h"

namespace nimb::devserver::store {

namespace {

// One table per record kind: the identifier, the order records were made
// in, and the record itself as JSON. The server keeps its working set in
// memory and answers reads from there, so nothing is looked up by another
// column; the order column keeps listings as they were.
constexpr const char* kV1 = R"(
CREATE TABLE users(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE tokens(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE projects(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE runs(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE runners(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE enroll_tokens(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE artifacts(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE cache_entries(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE settings(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE secrets(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE environments(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE deployments(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
CREATE TABLE bundles(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, doc TEXT NOT NULL);
)";

using Migration = Status (*)(Db&);
constexpr std::array<Migration, 2> kMigrations = {
    [](Db& db) { return db.exec(kV1); },
    toSharedForms,
};

}  // namespace

int64_t latestSchema() { return static_cast<int64_t>(kMigrations.size()); }

Status migrate(Db& db) { return migrate(db, latestSchema()); }

Status migrate(Db& db, int64_t target) {
  Expected<int64_t> have = db.userVersion();
  NIMB_TRY(have);
  if (*have > latestSchema()) {
    return errorf(
        "the data folder was written by a newer nimb-devserver (schema {}, "
        "this one knows up to {})",
        *have, latestSchema());
  }
  for (int64_t v = *have; v < target; v++) {
    Expected<std::unique_ptr<Tx>> tx = Tx::begin(db);
    NIMB_TRY(tx);
    NIMB_TRY(kMigrations[static_cast<size_t>(v)](db));
    NIMB_TRY(db.setUserVersion(v + 1));
    NIMB_TRY((*tx)->commit());
  }
  return Status();
}

}  // namespace nimb::devserver::store
