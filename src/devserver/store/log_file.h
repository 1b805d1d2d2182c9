#pragma once
// A step's log: an append-only file in the data folder's logs/ once
// attached, so a long log costs disk, not memory, and is never rewritten
// with the run's record. Unattached (a store without a folder) it is held
// in memory.

#include <set>
#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb::devserver::store {

class LogFile {
 public:
  // From now on the log lives in the file at path. Bytes held in memory (a
  // record from a folder that kept logs inline) are written there first;
  // otherwise the file's size is what the log holds.
  Status attach(std::string path);
  bool attached() const { return !path_.empty(); }

  size_t size() const { return size_; }
  Status append(std::string_view bytes);
  // Up to max bytes from offset; less when the log is shorter.
  Expected<std::string> read(size_t offset, size_t max) const;
  Status clear();

 private:
  std::string path_;
  std::string mem_;
  size_t size_ = 0;
};

// The file a step's log lives in, inside the folder dir.
std::string logPath(const std::string& dir, std::string_view stepId);

// Removes the files in dir that are not the log of a step in keep.
// Returns how many went.
size_t sweepLogs(const std::string& dir, const std::set<std::string>& keep);

}  // namespace nimb::devserver::store
