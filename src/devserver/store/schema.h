#pragma once
// The database layout, as numbered migrations applied in order at start.

#include <cstdint>

#include "devserver/store/db.h"

namespace nimb::devserver::store {

// The newest schema this program knows.
int64_t latestSchema();

// Applies every migration the file has not seen, each in its own
// transaction. A file written by a newer schema is refused.
Status migrate(Db& db);
// The same up to schema target only: tests make older folders with it.
Status migrate(Db& db, int64_t target);

}  // namespace nimb::devserver::store
