/*
 * Wraps one SQLite connection and its prepared statements. Each Stmt borrows the Db's raw handle,
 * so it must be destroyed before the Db. A Stmt is reused by binding, stepping and resetting. Tx
 * holds work between BEGIN IMMEDIATE and COMMIT and rolls back in its destructor otherwise.
 */
#include "devserver/store/db.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace nimb::devserver::store {

namespace {

// How long a writer waits for another connection's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

Error dbError(sqlite3* db, std::string_view what) {
  // A null handle means SQLite could not allocate a connection, so there is no message to read.
  return errorf("database {}: {}", what, db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

// The moved-from object keeps a null handle, which sqlite3_finalize accepts as a no-op.
Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after bind.
  sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind(int index, int64_t value) {
  sqlite3_bind_int64(st_, index, value);
  return *this;
}

Stmt& Stmt::bindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(st_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Expected<bool> Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is read before sqlite3_reset so it describes the failed step; the reset leaves the
  // statement reusable.
  Error e = dbError(db_, "step");
  sqlite3_reset(st_);
  return e;
}

Status Stmt::run() {
  for (;;) {
    Expected<bool> r = step();
    NIMB_TRY(r);
    if (!*r) break;
  }
  reset();
  return Status();
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }

std::string Stmt::text(int col) const {
  // The blob is fetched before its length, the order SQLite asks for; reading it as a blob keeps
  // embedded NUL bytes, and a NULL column gives an empty string.
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
           : std::string();
}

Expected<std::unique_ptr<Db>> Db::open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                               SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error e = errorf("open database {}: {}", path,
                     raw ? sqlite3_errmsg(raw) : "out of memory");
    // sqlite3_open_v2 can return a handle even on failure, and it still has to be closed.
    sqlite3_close(raw);
    return e;
  }
  // From here the Db owns the handle, so the early return below closes it.
  std::unique_ptr<Db> db(new Db(raw, path));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // WAL lets readers go on while one writer commits; FULL sync makes a
  // commit durable before we answer the client that asked for it.
  Status st = db->exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
      "PRAGMA foreign_keys=ON;");
  if (!st.ok()) return wrap("open database " + path, st.error());
  return db;
}

Db::~Db() { sqlite3_close(db_); }

Expected<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The persistent flag hints that the statement is kept for reuse; only the first statement in
  // sql is compiled.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return dbError(db_, "prepare");
  return Stmt(db_, st);
}

Status Db::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Status();
  Error e = errorf("database: {}", msg ? msg : sqlite3_errstr(rc));
  // The text from sqlite3_exec belongs to the caller and must be released with sqlite3_free.
  sqlite3_free(msg);
  return e;
}

Expected<int64_t> Db::userVersion() {
  Expected<Stmt> st = prepare("PRAGMA user_version");
  NIMB_TRY(st);
  Expected<bool> row = st->step();
  NIMB_TRY(row);
  return *row ? st->int64(0) : 0;
}

Status Db::setUserVersion(int64_t v) {
  // PRAGMA takes no bound parameters; v is our own migration number.
  std::string sql = fmt::format("PRAGMA user_version={}", v);
  return exec(sql.c_str());
}

Expected<std::string> Db::integrityCheck() {
  Expected<Stmt> st = prepare("PRAGMA integrity_check");
  NIMB_TRY(st);
  std::string out;
  for (;;) {
    Expected<bool> row = st->step();
    NIMB_TRY(row);
    if (!*row) break;
    if (!out.empty()) out += "\n";
    out += st->text(0);
  }
  return out;
}

Expected<std::unique_ptr<Tx>> Tx::begin(Db& db) {
  // IMMEDIATE takes the write lock at once, so contention fails here, after the busy timeout,
  // rather than partway through the work.
  NIMB_TRY(db.exec("BEGIN IMMEDIATE"));
  return std::unique_ptr<Tx>(new Tx(db));
}

Tx::~Tx() {
  if (!done_) (void)db_.exec("ROLLBACK");
}

Status Tx::commit() {
  NIMB_TRY(db_.exec("COMMIT"));
  // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back when the Tx
  // goes away.
  done_ = true;
  return Status();
}

}  // namespace nimb::devserver::store
