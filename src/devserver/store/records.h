#pragma once
// Records by kind in their tables: write one, delete one, read them all
// back in the order they were first written.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devserver/store/db.h"

namespace nimb::devserver::store {

enum class Table {
  Users,
  Tokens,
  Projects,
  Runs,
  Runners,
  EnrollTokens,
  Artifacts,
  CacheEntries,
  Settings,
  Secrets,
  Environments,
  Deployments,
  Bundles,
};
inline constexpr size_t kTableCount = 13;

struct Row {
  std::string id;
  std::string doc;
};

class Records {
 public:
  // Prepares every statement; the schema must be in place.
  static Expected<std::unique_ptr<Records>> open(Db& db);

  // Inserts, or replaces the document and keeps the record's place.
  Status put(Table t, const std::string& id, const std::string& doc);
  Status erase(Table t, const std::string& id);
  Expected<std::vector<Row>> all(Table t);

 private:
  struct Stmts {
    Stmt put, erase, all;
  };
  explicit Records(std::vector<Stmts> s) : stmts_(std::move(s)) {}
  std::vector<Stmts> stmts_;
  int64_t nextSeq_ = 1;
};

}  // namespace nimb::devserver::store
