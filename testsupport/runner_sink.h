/*
 * MemorySink implements JobSink entirely in memory, and each call records into a public member
 * that tests read after a run. The calls succeed except when an artifact is missing or duplicated,
 * a cache key already exists, or copying the source fails. onLog lets a test react in the middle
 * of a run, for example to cancel when a marker appears. step looks up a finished result by step
 * number.
 */
#pragma once
// An in-memory JobSink for tests: logs, step results, artifacts and caches
// kept in maps; a hook sees each log write (to cancel on a marker).

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runner/executor.h"
#include "testsupport/files.h"

namespace nimb::runner::testing_support {

using nimb::testing_support::readFile;
using nimb::testing_support::writeFile;

class MemorySink : public JobSink {
 public:
  // logs joins all text per step number, while writes keeps each call as it arrived.
  std::map<int, std::string> logs;
  std::vector<std::string> writes;  // each appendLog, in order
  std::vector<StepResult> finished;
  std::vector<int> started;
  std::map<std::string, std::string> artifacts;              // name -> tar.gz bytes
  std::vector<std::pair<std::string, std::string>> caches;  // key, bytes; oldest first
  std::string sourceFile;  // fetchSource copies this
  std::function<void(int, std::string_view)> onLog;

  Status stepStarted(int n) override {
    started.push_back(n);
    return Status::OK();
  }
  Status appendLog(int n, std::string_view masked) override {
    logs[n] += masked;
    writes.emplace_back(masked);
    // The hook runs after the write is recorded, so it already sees this text in logs.
    if (onLog) onLog(n, masked);
    return Status::OK();
  }
  Status stepFinished(const StepResult& r) override {
    finished.push_back(r);
    return Status::OK();
  }
  // The JobSource is ignored and sourceFile is copied to dest. A missing or unreadable sourceFile
  // returns an error.
  Status fetchSource(const JobSource&, const std::string& dest) override {
    std::error_code ec;
    std::filesystem::copy_file(sourceFile, dest, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) return errorf("fetch source: {}", ec.message());
    return Status::OK();
  }
  // The stored bytes are read from the tarGz path, so an unreadable path stores an empty string.
  Status uploadArtifact(const std::string& name, const std::string& tarGz, bool overwrite) override {
    if (artifacts.count(name) && !overwrite) return errorf("artifact {} exists", name);
    artifacts[name] = readFile(tarGz);
    return Status::OK();
  }
  // Names come out in the map's sorted order.
  Expected<std::vector<std::string>> listArtifacts() override {
    std::vector<std::string> out;
    for (const auto& [k, v] : artifacts) out.push_back(k);
    return out;
  }
  Status downloadArtifact(const std::string& name, const std::string& dest) override {
    auto it = artifacts.find(name);
    if (it == artifacts.end()) return errorf("no artifact {}", name);
    writeFile(dest, it->second);
    return Status::OK();
  }
  Expected<std::optional<std::string>> restoreCache(const std::vector<std::string>& keys,
                                                  const std::string& dest) override {
    // The first key must match exactly; later keys match as prefixes, and each key scans newest
    // first. With caches ["deps-a", "deps-b"] and keys ["deps-x", "deps-"], the second key's
    // prefix pass returns "deps-b".
    for (size_t i = 0; i < keys.size(); i++) {
      for (auto it = caches.rbegin(); it != caches.rend(); ++it) {
        bool hit = i == 0 ? it->first == keys[i] : it->first.rfind(keys[i], 0) == 0;
        if (hit) {
          writeFile(dest, it->second);
          return std::optional<std::string>(it->first);
        }
      }
    }
    // A miss is an empty optional, not an error.
    return std::optional<std::string>();
  }
  // A duplicate key is an error, and the existing entry stays unchanged.
  Status saveCache(const std::string& key, const std::string& tarGz) override {
    for (const auto& c : caches)
      if (c.first == key) return errorf("cache entry {} exists", key);
    caches.emplace_back(key, readFile(tarGz));
    return Status::OK();
  }

  // Returns the first finished result with number n, or nullptr. The pointer points into finished
  // and stops being valid once finished grows.
  const StepResult* step(int n) const {
    for (const StepResult& r : finished)
      if (r.number == n) return &r;
    return nullptr;
  }
};

}  // namespace nimb::runner::testing_support
