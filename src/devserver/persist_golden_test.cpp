// A data folder written before records were stored in their shared form
// still loads: every value comes back, times to the nanosecond, and is
// written again in the current form. Each row below is what the earlier
// server wrote for one record of its kind.
#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "devserver/answers.h"
#include "devserver/persist.h"
#include "devserver/store/schema.h"
#include "testsupport/devserver_server.h"
#include "testsupport/temp_dir.h"

namespace nimb::devserver {
namespace {

using store::Table;
using testing_support::TestServer;

// One stored record in two shapes: the document found in the first-schema folder, and the document
// expected once that record is written again.
struct GoldenRow {
  Table table;
  const char* id;
  const char* old;  // as the earlier server wrote it
  const char* now;  // as it is written now; nullptr: unchanged
};

// There is one row per record kind. The old documents keep times as integer nanoseconds and their
// keys in alphabetical order. The now documents lead with the shared form's keys in its own order
// and write times as timestamp text with up to nine fractional digits. The run's plan and the
// step's diagnosis are texts with non-alphabetical keys, so matching output shows they are kept
// verbatim. The secret's project_slug key turns into project_id. The environment's row id joins
// the slug and the name with a newline. The project's local_path names no existing folder, so it
// loads from the stored source.
const GoldenRow kRows[] = {
      {Table::Users, "u1",
       R"json({"email":"ann@example.com","id":"u1","name":"Ann","org_id":"o1","password":{"hash":"aGFzaA","n":16384,"p":1,"r":8,"salt":"c2FsdA"},"role":"admin"})json",
       R"json({"id":"u1","email":"ann@example.com","name":"Ann","role":"admin","org_id":"o1","password":{"salt":"c2FsdA","hash":"aGFzaA","n":16384,"r":8,"p":1}})json"},
      {Table::Tokens, "t1",
       R"json({"created_at":"2026-11-08T10:00:00Z","expires_at":"2026-12-08T10:00:00Z","expires_unix":1765188000,"hash":"ffee","id":"t1","last_used_at":"2026-11-08T10:01:00Z","name":"ci","prefix":"nimb_ab12","scopes":["runs:read","runs:write"],"seq":3,"user_id":"u1"})json",
       R"json({"id":"t1","name":"ci","prefix":"nimb_ab12","scopes":["runs:read","runs:write"],"last_used_at":"2026-11-08T10:01:00Z","expires_at":"2026-12-08T10:00:00Z","created_at":"2026-11-08T10:00:00Z","user_id":"u1","hash":"ffee","expires_unix":1765188000,"seq":3})json"},
      {Table::Projects, "p1",
       R"json({"created_at":1762596000123456789,"default_branch":"main","id":"p1","local_path":"/nonexistent/web","name":"Web","repo_full_name":"acme/web","repo_url":"https://example.com/web.git","sha":"0123abcd","slug":"web","workflows":[{"id":"w1","path":".github/workflows/ci.yml","source":"name: CI\non: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo hi\n"}]})json",
       R"json({"id":"p1","slug":"web","name":"Web","repo_url":"https://example.com/web.git","repo_full_name":"acme/web","local_path":"/nonexistent/web","default_branch":"main","created_at":"2025-11-08T10:00:00.123456789Z","sha":"0123abcd","workflows":[{"id":"w1","path":".github/workflows/ci.yml","source":"name: CI\non: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo hi\n"}]})json"},
      {Table::Runs, "run1",
       R"json({"actor":"ann","awaiting_approval":false,"bundle_ref":"","completed_at":1762599600500000000,"conclusion":"failure","containers":{},"created_at":1762596000123456789,"event":"push","id":"run1","inputs":{"name":"x"},"jobs":[{"attempt":2,"completed_at":1762599600500000000,"conclusion":"failure","continue_on_error":false,"environment":"prod","error":"boom","fail_fast":true,"id":"j1","if":"success()","job_id":"build","key":"build","lease_until":null,"matrix":false,"name":"build","needs":["lint"],"outputs":{"o":"v"},"ready":true,"runner_id":"rn1","runner_name":"box","runs_on":["ubuntu-latest"],"shard":1,"shards":2,"started_at":1762596060000000000,"status":"completed","steps":[{"completed_at":1762599600500000000,"conclusion":"failure","diagnosis":"{\"summary\":\"x\",\"fixable\":false}","exit_code":2,"fix_applied":false,"id":"0a1b2c3d-0000-0000-0000-000000000001","last_lines":["line"],"log_capped":false,"name":"Run echo hi","number":1,"started_at":1762596060000000000,"status":"completed"}],"stop_pending":false}],"number":7,"plan":"{\"zeta\":1,\"alpha\":2}","project_id":"p1","project_slug":"web","ref":"refs/heads/main","sha":"abc","started_at":1762596060000000000,"status":"completed","trust_level":"trusted","workflow_id":"w1","workflow_name":"CI","workflow_path":".github/workflows/ci.yml"})json",
       R"json({"id":"run1","run_number":7,"event":"push","ref":"refs/heads/main","sha":"abc","actor":"ann","status":"completed","conclusion":"failure","trust_level":"trusted","workflow_name":"CI","workflow_path":".github/workflows/ci.yml","project_slug":"web","started_at":"2025-11-08T10:01:00Z","completed_at":"2025-11-08T11:00:00.5Z","created_at":"2025-11-08T10:00:00.123456789Z","project_id":"p1","workflow_id":"w1","bundle_ref":"","awaiting_approval":false,"plan":"{\"zeta\":1,\"alpha\":2}","inputs":{"name":"x"},"containers":{},"jobs":[{"id":"j1","job_key":"build","key":"build","name":"build","status":"completed","conclusion":"failure","runner_id":"rn1","runner_name":"box","attempt":2,"error":"boom","steps":[{"id":"0a1b2c3d-0000-0000-0000-000000000001","number":1,"name":"Run echo hi","status":"completed","conclusion":"failure","exit_code":2,"log_bytes":0,"started_at":"2025-11-08T10:01:00Z","completed_at":"2025-11-08T11:00:00.5Z","diagnosis":"{\"summary\":\"x\",\"fixable\":false}","log_capped":false,"last_lines":["line"],"fix_applied":false}],"environment":"prod","needs":["lint"],"started_at":"2025-11-08T10:01:00Z","completed_at":"2025-11-08T11:00:00.5Z","job_id":"build","runs_on":["ubuntu-latest"],"if":"success()","fail_fast":true,"continue_on_error":false,"matrix":false,"shard":1,"shards":2,"ready":true,"lease_until":null,"stop_pending":false,"outputs":{"o":"v"}}]})json"},
      {Table::Runners, "rn1",
       R"json({"active_jobs":1,"arch":"x86_64","auto_update":false,"cpu_percent":12.5,"cpus":8,"disk_bytes":4096,"disk_free_bytes":2048,"draining":true,"hostname":"box.local","id":"rn1","labels":["linux","gpu"],"last_heartbeat_at":1762596000123456789,"mem_used_bytes":512,"memory_bytes":1024,"metrics_at":1762596060000000000,"name":"box","os":"linux","status":"online","version":"1.2.0"})json",
       R"json({"id":"rn1","name":"box","hostname":"box.local","os":"linux","arch":"x86_64","cpus":8,"memory_bytes":1024,"disk_bytes":4096,"labels":["linux","gpu"],"version":"1.2.0","status":"online","draining":true,"last_heartbeat_at":"2025-11-08T10:00:00.123456789Z","cpu_percent":12.5,"mem_used_bytes":512,"disk_free_bytes":2048,"metrics_at":"2025-11-08T10:01:00Z","active_jobs":1,"auto_update":false,"credential_hash":""})json"},
      {Table::EnrollTokens, "e1",
       R"json({"expires_at":1762599600500000000,"id":"e1","name":"r1","token_hash":"beef"})json",
       nullptr},
      {Table::Artifacts, "a1",
       R"json({"blob":"0123456789abcdef0123456789abcdef","created_at":1762596000123456789,"expires_at":1762599600500000000,"id":"a1","name":"dist","project_slug":"web","run_id":"run1","run_number":3,"sha256":"ff","size_bytes":1536})json",
       R"json({"id":"a1","run_id":"run1","name":"dist","size_bytes":1536,"sha256":"ff","created_at":"2025-11-08T10:00:00.123456789Z","expires_at":"2025-11-08T11:00:00.5Z","run_number":3,"project_slug":"web","blob":"0123456789abcdef0123456789abcdef"})json"},
      {Table::CacheEntries, "c1",
       R"json({"blob":"fedcba9876543210fedcba9876543210","created_at":1762596000123456789,"expires_at":null,"id":"c1","key":"npm-abc","last_used_at":1762596060000000000,"project_id":"p1","scope":"main","size_bytes":10})json",
       R"json({"id":"c1","project_id":"p1","key":"npm-abc","scope":"main","size_bytes":10,"created_at":"2025-11-08T10:00:00.123456789Z","last_used_at":"2025-11-08T10:01:00Z","expires_at":null,"blob":"fedcba9876543210fedcba9876543210"})json"},
      {Table::Secrets, "s1",
       R"json({"id":"s1","name":"TOKEN","project_slug":"web","sealed":"0102ff","updated_at":1762596060000000000})json",
       R"json({"id":"s1","name":"TOKEN","project_id":"web","updated_at":"2025-11-08T10:01:00Z","sealed":"0102ff"})json"},
      {Table::Environments, "web\nprod",
       R"json({"branch_patterns":["main","release/*"],"branch_policy":"selected","created_at":1762596000123456789,"name":"prod","project_slug":"web","protected":true,"required_approvals":2,"reviewer_emails":["a@b.c"],"wait_minutes":5})json",
       R"json({"name":"prod","protected":true,"required_approvals":2,"reviewer_emails":["a@b.c"],"wait_minutes":5,"branch_policy":"selected","branch_patterns":["main","release/*"],"created_at":"2025-11-08T10:00:00.123456789Z","project_slug":"web"})json"},
      {Table::Deployments, "d1",
       R"json({"approvals":[{"at":1762596060000000000,"by":"a@b.c"}],"created_at":1762596000123456789,"environment_name":"prod","id":"d1","job_id":"j1","job_name":"Deploy","project_slug":"web","ref":"main","required_approvals":2,"run_number":4,"status":"waiting","wait_minutes":5})json",
       R"json({"environment_name":"prod","status":"waiting","job_id":"j1","job_name":"Deploy","run_number":4,"project_slug":"web","ref":"main","approvals":[{"user":"a@b.c","at":"2025-11-08T10:01:00Z"}],"required_approvals":2,"id":"d1","wait_minutes":5,"created_at":"2025-11-08T10:00:00.123456789Z"})json"},
};

// Builds a data folder by hand, starts a server on it, then forces every record out again and
// compares the stored text.
class PersistGoldenTest : public ::testing::Test {
 protected:
  // The folder as the earlier server left it: the first schema, these rows.
  void writeOldFolder() {
    // mkdir fails if the folder already exists, so each test must start from a fresh data folder.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    auto db = store::Db::open(dir + "/state.db");
    ASSERT_TRUE(db.ok()) << db.error().text;
    // Migration stops at schema version 1, which leaves any later schema steps to the server that
    // opens this folder.
    ASSERT_TRUE(store::migrate(**db, 1).ok());
    auto records = store::Records::open(**db);
    ASSERT_TRUE(records.ok()) << records.error().text;
    for (const GoldenRow& r : kRows) {
      // put stores the literal text without going through the codec, so the server has to decode
      // the earlier documents.
      ASSERT_TRUE((*records)->put(r.table, r.id, r.old).ok()) << r.id;
    }
  }

  // Every record written again from memory, and the rows as they are then.
  void rewriteAndCompare(TestServer& srv) {
    Store& s = srv.store();
    // touchAll, flush and the records read all act on shared store state, so the mutex is held for
    // the whole rewrite and comparison.
    std::lock_guard<std::mutex> lock(s.mu);
    // Every record is marked dirty first. Without this, flush would write nothing after a plain
    // load and the rows would keep their earlier text.
    touchAll(s);
    Status st = flush(s);
    ASSERT_TRUE(st.ok()) << st.error().text;
    for (const GoldenRow& r : kRows) {
      SCOPED_TRACE(r.id);
      // The rows are read back from the database rather than from memory, so what is compared is
      // the exact text written.
      auto rows = s.data->records().all(r.table);
      ASSERT_TRUE(rows.ok());
      auto it = std::find_if(rows->begin(), rows->end(),
                             [&](const store::Row& row) { return row.id == r.id; });
      ASSERT_NE(it, rows->end());
      // Plain string equality means key order, number forms and time formatting must all match
      // exactly.
      EXPECT_EQ(it->doc, r.now ? r.now : r.old);
    }
  }

  nimb::testing_support::TempDir tmp;
  // dir names a folder that does not exist yet, so that writeOldFolder can create it.
  std::string dir = tmp.path() + "/data";
};

TEST_F(PersistGoldenTest, OldRecordsLoadWithEveryValueAndAreWrittenAnew) {
  writeOldFolder();
  {
    // The server loads the hand-written folder. The scope closes it before the second start.
    TestServer srv(dir);
    rewriteAndCompare(srv);
    // The answers still show whole seconds.
    std::lock_guard<std::mutex> lock(srv.store().mu);
    // Only one artifact is stored, so index 0 is a1, whose stored creation time has a fractional
    // part.
    const StoredArtifact& a = srv.store().fleet.artifacts.at(0);
    // Without Precision::Exact the answer drops the fraction: only its whole-second form is
    // compared.
    EXPECT_EQ(api::encode(toApi(a))["created_at"], "2025-11-08T10:00:00Z");
  }
  // And what is written now reads back the same.
  TestServer again(dir);
  // The second start reads the rows just written in the current form. Rewriting them must give
  // identical text, so the current form survives a round trip.
  rewriteAndCompare(again);
}

}  // namespace
}  // namespace nimb::devserver
