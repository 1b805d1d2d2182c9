#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with
// bound parameters only, and transactions that roll back unless committed.
// We wrap the C API ourselves rather than take another library: the few
// calls we need fit in one small file, and Debian ships only libsqlite3.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nimb::devserver::store {

class Db;

// One prepared statement. SQL text comes from the program, never from input;
// values go in through bind().
class Stmt {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, int64_t value);
  Stmt& bindBlob(int index, std::string_view bytes);
  // Steps once: true while a row is there, false when done.
  Expected<bool> step();
  // Steps to the end and resets the statement for its next use.
  Status run();
  void reset();

  int64_t int64(int col) const;
  std::string text(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

enum class Sync { Full, Normal };

class Db {
 public:
  // Opens (creating) the file with WAL, foreign keys and a busy timeout.
  static Expected<std::unique_ptr<Db>> open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Expected<Stmt> prepare(std::string_view sql);
  // Runs fixed SQL text (several statements allowed): schema and pragmas.
  Status exec(const char* sql);
  // The schema version kept in the file (PRAGMA user_version).
  Expected<int64_t> userVersion();
  Status setUserVersion(int64_t v);
  Expected<std::string> integrityCheck();

  const std::string& path() const { return path_; }

 private:
  Db(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::string path_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit()
// succeeded.
class Tx {
 public:
  static Expected<std::unique_ptr<Tx>> begin(Db& db);
  ~Tx();
  Status commit();

 private:
  explicit Tx(Db& db) : db_(db) {}
  Db& db_;
  bool done_ = false;
};

}  // namespace nimb::devserver::store
