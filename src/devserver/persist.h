#pragma once
// The store's records in the data folder: each record kind to and from its
// JSON document, the write-through of changed records, and loading them all
// at start.

#include <string>

#include "devserver/server.h"

namespace nimb::devserver {

// Writes every record in s.dirty (or deletes it when it is gone from
// memory) in one transaction; artifacts' pending bytes go to their files
// first. Clears s.dirty on success. A store without a data folder only
// clears it.
Status flush(Store& s);

// Reads every table into the store. False when the folder holds no user
// yet (a first start).
Expected<bool> loadStore(Store& s);

// Marks every record in memory as changed: a first start writes them all.
void touchAll(Store& s);

// Ends the runs that were in progress when the server stopped.
void endInterruptedRuns(Store& s);

// Puts the run's step logs in files in the data folder's logs/ (nothing
// without a folder).
Status attachLogs(Store& s, SimRun& r);

// Removes files in the data folder that no record points at.
size_t sweepOrphans(Store& s);

// The identifiers of secrets' sealed values: where a value belongs.
std::string secretContext(const Secret& sec);
std::string environmentKey(const std::string& slug, const std::string& name);
std::string settingsKey(const std::string& slug);

}  // namespace nimb::devserver
