#include <gtest/gtest.h>

#include "devserver/persist.h"
#include "devserver/runner_api.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver {
namespace {

// A job's secrets open from the values as the secrets route seals them:
// the organisation's, with its project's of the same name on top.
TEST(JobOrder, CarriesTheSecretsItsProjectMaySee) {
  Store s;
  s.fleet.sealKey = store::randomBytes(store::kKeyBytes);
  auto add = [&](const std::string& slug, const std::string& name, const std::string& value) {
    Secret sec;
    sec.id = slug + "/" + name;
    sec.name = name;
    if (!slug.empty()) sec.projectId = slug;
    sec.sealed = store::seal(s.fleet.sealKey, value, secretContext(sec));
    s.fleet.secrets.push_back(sec);
  };
  add("", "TOKEN", "org-token");
  add("", "ONLY_ORG", "org-only");
  add("demo", "TOKEN", "demo-token");
  add("other", "ELSEWHERE", "not-ours");
  // A sealed value moved to another name does not open there.
  Secret moved = s.fleet.secrets.at(1);
  moved.name = "MOVED";
  s.fleet.secrets.push_back(moved);

  SimRun r;
  r.id = "run1";
  r.projectSlug = "demo";
  SimJob j;
  j.id = "job1";
  j.key = j.jobId = "build";
  r.jobs = {j};
  nlohmann::json order = jobOrderJSON(s, r, r.jobs[0]);
  EXPECT_EQ(order["secrets"], (nlohmann::json{{"ONLY_ORG", "org-only"}, {"TOKEN", "demo-token"}}));
}

}  // namespace
}  // namespace nimb::devserver
