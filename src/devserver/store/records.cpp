/*
 * Prepares a fixed set of statements per table once and reuses them. stmts_ is indexed by the
 * Table value, so kTables must list the tables in the enum's order. A single counter, nextSeq_,
 * serves every table and starts past the highest seq found in any of them.
 */
#include "devserver/store/records.h"

#include <fmt/format.h>

namespace nimb::devserver::store {

namespace {

// Indexed by Table; fixed names, so the SQL below is built from constants.
constexpr std::array<const char*, kTableCount> kTables = {
    "users",   "tokens",        "projects", "runs",         "runners",
    "enroll_tokens", "artifacts", "cache_entries", "settings", "secrets",
    "environments", "deployments", "bundles"};

}  // namespace

Expected<std::unique_ptr<Records>> Records::open(Db& db) {
  std::vector<Stmts> stmts;
  int64_t maxSeq = 0;
  for (const char* t : kTables) {
    Expected<Stmt> put = db.prepare(fmt::format(
        "INSERT INTO {0}(id, seq, doc) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET doc = excluded.doc",
        t));
    Expected<Stmt> erase = db.prepare(fmt::format("DELETE FROM {} WHERE id = ?1", t));
    Expected<Stmt> all =
        db.prepare(fmt::format("SELECT id, doc FROM {} ORDER BY seq", t));
    Expected<Stmt> seq = db.prepare(fmt::format("SELECT max(seq) FROM {}", t));
    for (auto* r : {&put, &erase, &all, &seq})
      if (!r->ok()) return r->error();
    Expected<bool> row = seq->step();
    NIMB_TRY(row);
    // max(seq) of an empty table is NULL, which int64 reads as 0; if the highest values are 7 and
    // 12, the counter starts at 13.
    if (*row) maxSeq = std::max(maxSeq, seq->int64(0));
    stmts.push_back({std::move(*put), std::move(*erase), std::move(*all)});
  }
  std::unique_ptr<Records> r(new Records(std::move(stmts)));
  r->nextSeq_ = maxSeq + 1;
  return r;
}

Status Records::put(Table t, const std::string& id, const std::string& doc) {
  Stmt& st = stmts_[static_cast<size_t>(t)].put;
  // On a conflict the existing seq is kept, so a rewrite holds its place in listings, though the
  // counter still advances.
  st.bind(1, id).bind(2, nextSeq_++).bind(3, doc);
  return st.run();
}

Status Records::erase(Table t, const std::string& id) {
  Stmt& st = stmts_[static_cast<size_t>(t)].erase;
  st.bind(1, id);
  return st.run();
}

Expected<std::vector<Row>> Records::all(Table t) {
  Stmt& st = stmts_[static_cast<size_t>(t)].all;
  std::vector<Row> out;
  for (;;) {
    Expected<bool> row = st.step();
    NIMB_TRY(row);
    if (!*row) break;
    out.push_back({st.text(0), st.text(1)});
  }
  // The reset lets the same statement run again on the next call.
  st.reset();
  return out;
}

}  // namespace nimb::devserver::store
