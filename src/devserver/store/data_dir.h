#pragma once
// The folder a devserver keeps its state in: the database, the key file for
// secrets, the large bodies, and a lock that keeps a second server out.

#include <memory>
#include <string>

#include "devserver/store/blobs.h"
#include "devserver/store/db.h"
#include "devserver/store/records.h"

namespace nimb::devserver::store {

enum class Lifetime {
  Kept,       // the user's folder: durable writes, kept on exit
  Throwaway,  // a fresh temporary folder, removed on exit
};

struct DataOptions {
  std::string path;     // ignored for Throwaway
  std::string keyFile;  // empty: "secret.key" in the folder
  Lifetime lifetime = Lifetime::Kept;
};

class DataDir {
 public:
  // Creates the folder (0700) when missing, takes its lock, opens the
  // database and applies migrations, and loads or creates the key.
  static Expected<std::unique_ptr<DataDir>> open(const DataOptions& o);
  ~DataDir();
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  const std::string& path() const { return path_; }
  Db& db() { return *db_; }
  Records& records() { return *records_; }
  const BlobDir& blobs() const { return *blobs_; }
  // Step logs, one append-only file per step.
  std::string logsPath() const { return path_ + "/logs"; }
  const std::string& key() const { return key_; }
  bool throwaway() const { return lifetime_ == Lifetime::Throwaway; }

 private:
  DataDir() = default;
  std::string path_;
  Lifetime lifetime_ = Lifetime::Kept;
  int lockFd_ = -1;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<BlobDir> blobs_;
  std::string key_;
};

// $XDG_STATE_HOME/nimb-devserver, else ~/.local/state/nimb-devserver.
std::string defaultDataPath();

}  // namespace nimb::devserver::store
