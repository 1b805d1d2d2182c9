/*
 * Migrates stored documents to the shared form. kForms pairs a table with a function that edits
 * its parsed JSON in place. rewrite applies that function to each row and writes back only
 * documents whose text changed. Tables missing from kForms are not touched. The helpers skip
 * missing keys and values of the wrong kind, so a document already in the new form passes through
 * unchanged.
 */
#include "devserver/store/shared_forms.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/timestamp.h"

namespace nimb::devserver::store {

namespace {

using json = nlohmann::json;

// Times were integers of nanoseconds since the epoch; they become texts in
// UTC with every digit of the fraction kept.
void textTimes(json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = obj.find(key);
    // Only integers convert; a time that is already text is skipped, so running this again changes
    // nothing.
    if (it == obj.end() || !it->is_number_integer()) continue;
    api::SysTime at{std::chrono::nanoseconds(it->get<int64_t>())};
    *it = api::formatTimestamp(api::Timestamp{at, 0});
  }
}

void rename(json& obj, const char* from, const char* to) {
  auto it = obj.find(from);
  if (it == obj.end()) return;
  // A key already named to is overwritten.
  obj[to] = std::move(*it);
  obj.erase(from);
}

template <typename F>
void eachIn(json& obj, const char* key, F f) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return;
  for (json& el : *it) {
    if (el.is_object()) f(el);
  }
}

void runForm(json& r) {
  rename(r, "number", "run_number");
  textTimes(r, {"created_at", "started_at", "completed_at"});
  eachIn(r, "jobs", [](json& j) {
    textTimes(j, {"started_at", "completed_at", "lease_until"});
    eachIn(j, "steps", [](json& st) {
      textTimes(st, {"started_at", "completed_at"});
    });
  });
}

void deploymentForm(json& d) {
  textTimes(d, {"created_at"});
  eachIn(d, "approvals", [](json& a) {
    rename(a, "by", "user");
    textTimes(a, {"at"});
  });
}

// A secret names its project as the shared record does: null for the
// organisation.
void secretForm(json& s) {
  auto it = s.find("project_slug");
  if (it == s.end()) return;
  // An empty slug becomes null, and any other value, string or not, moves over as it is. A
  // document without project_slug is left whole, including its updated_at.
  s["project_id"] = it->is_string() && it->get<std::string>().empty()
                        ? json(nullptr)
                        : *it;
  s.erase("project_slug");
  textTimes(s, {"updated_at"});
}

struct TableForm {
  const char* table;
  void (*form)(json&);
};

constexpr TableForm kForms[] = {
    {"runs", runForm},
    {"runners", [](json& r) { textTimes(r, {"last_heartbeat_at", "metrics_at"}); }},
    {"artifacts", [](json& a) { textTimes(a, {"created_at", "expires_at"}); }},
    {"cache_entries",
     [](json& e) { textTimes(e, {"created_at", "last_used_at", "expires_at"}); }},
    {"environments", [](json& e) { textTimes(e, {"created_at"}); }},
    {"projects", [](json& p) { textTimes(p, {"created_at"}); }},
    {"secrets", secretForm},
    {"deployments", deploymentForm},
};

Status rewrite(Db& db, const TableForm& t) {
  Expected<Stmt> all = db.prepare(fmt::format("SELECT id, doc FROM {}", t.table));
  NIMB_TRY(all);
  std::vector<std::pair<std::string, std::string>> changed;
  for (;;) {
    Expected<bool> row = all->step();
    NIMB_TRY(row);
    if (!*row) break;
    std::string doc = all->text(1);
    // A damaged document is left as it is: loading names it.
    json j = json::parse(doc, nullptr, false);
    // Parsing without exceptions turns bad text into a discarded value, which is not an object and
    // so is skipped.
    if (!j.is_object()) continue;
    t.form(j);
    // Comparing re-serialized text means a document that differs only in spacing or key order is
    // written back too.
    if (std::string now = j.dump(); now != doc) {
      changed.emplace_back(all->text(0), std::move(now));
    }
  }
  Expected<Stmt> put =
      db.prepare(fmt::format("UPDATE {} SET doc = ?1 WHERE id = ?2", t.table));
  NIMB_TRY(put);
  // Updates wait until the scan has finished, so no row changes while the SELECT is still stepping
  // through the table.
  for (const auto& [id, doc] : changed) {
    NIMB_TRY(put->bind(1, doc).bind(2, id).run());
  }
  return Status();
}

}  // namespace

Status toSharedForms(Db& db) {
  for (const TableForm& t : kForms) NIMB_TRY(rewrite(db, t));
  return Status();
}

}  // namespace nimb::devserver::store
