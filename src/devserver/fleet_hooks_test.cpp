/*
 * Checks the deployment gate for protected environments and how run outputs are stored.
 * deploymentGate registers a waiting deployment in FleetState::deployments the first time a
 * protected job asks. gateState then rereads that record by job id as approvals, the wait timer
 * and status changes arrive. storeArtifact and storeCacheEntry are checked for how each treats a
 * repeated run and name, or a repeated project and key.
 */
#include "devserver/fleet_hooks.h"

#include <gtest/gtest.h>

namespace nimb::devserver {
namespace {

using namespace std::chrono_literals;

// A fixed instant, so every offset in the tests lands on the same times.
FleetTime t0() { return FleetTime(std::chrono::seconds(1'800'000'000)); }

FleetState withEnvironment(Environment e) {
  FleetState f;
  // At 60 seconds per wait minute, a waitMinutes of 2 opens 120 seconds after the deployment was
  // registered.
  f.secondsPerWaitMinute = 60;
  e.name = "prod";
  f.environments["web"].push_back(e);
  return f;
}

DeploymentJob job(std::string id, std::string ref = "refs/heads/main") {
  // The job targets the "prod" environment that withEnvironment files under "web".
  return DeploymentJob{std::move(id), "deploy", 3, "web", std::move(ref), "prod"};
}

TEST(DeploymentGate, OpenUnlessTheEnvironmentIsProtected) {
  Environment open;
  FleetState f = withEnvironment(open);
  EXPECT_EQ(deploymentGate(f, job("j1"), t0()), Gate::Open);
  DeploymentJob other = job("j2");
  other.environment = "nowhere";
  EXPECT_EQ(deploymentGate(f, other, t0()), Gate::Open);
  // Neither open case registers a deployment.
  EXPECT_TRUE(f.deployments.empty());
}

TEST(DeploymentGate, WaitsForApprovalsAndTheTimer) {
  Environment e;
  e.isProtected = true;
  e.requiredApprovals = 1;
  e.waitMinutes = 2;
  FleetState f = withEnvironment(e);
  EXPECT_EQ(deploymentGate(f, job("j1"), t0()), Gate::Waiting);
  ASSERT_EQ(f.deployments.size(), 1u);
  EXPECT_EQ(f.deployments[0].status, "waiting");
  EXPECT_EQ(f.deployments[0].requiredApprovals, 1);
  // Asking again does not register it twice.
  EXPECT_EQ(deploymentGate(f, job("j1"), t0() + 1s), Gate::Waiting);
  EXPECT_EQ(f.deployments.size(), 1u);
  f.deployments[0].approvals.push_back({"a@x", t0() + 10s});
  // The approval came at 10 seconds, yet the wait of 2 × 60 seconds from t0 still holds the gate
  // until 120 seconds.
  EXPECT_EQ(gateState(f, "j1", t0() + 119s), Gate::Waiting);  // timer runs
  EXPECT_EQ(gateState(f, "j1", t0() + 120s), Gate::Open);
  EXPECT_EQ(f.deployments[0].status, "approved");
}

TEST(DeploymentGate, RejectionAndBranchPolicy) {
  Environment e;
  e.isProtected = true;
  e.branchPolicy = "selected";
  e.branchPatterns = {"release/*"};
  FleetState f = withEnvironment(e);
  EXPECT_EQ(deploymentGate(f, job("j1", "refs/heads/main"), t0()), Gate::Rejected);
  // A branch the policy names deploys without approvals.
  EXPECT_EQ(deploymentGate(f, job("j2", "refs/heads/release/2.0"), t0()), Gate::Open);
  e.branchPolicy = "all";
  e.requiredApprovals = 1;
  FleetState g = withEnvironment(e);
  EXPECT_EQ(deploymentGate(g, job("j3"), t0()), Gate::Waiting);
  // Rejection is read from the stored status, so the gate stays rejected long after any timer.
  g.deployments[0].status = "rejected";
  EXPECT_EQ(gateState(g, "j3", t0() + 1h), Gate::Rejected);
}

TEST(RunOutputs, ArtifactsReplacedPerRunAndNameCacheKeysNeverChange) {
  FleetState f;
  std::string a1 = storeArtifact(f, {"run1", 1, "web"}, "dist", "one", t0());
  storeArtifact(f, {"run2", 2, "web"}, "dist", "other run", t0());
  // A second store for run1's dist replaces that artifact under a new id rather than adding a
  // third.
  std::string a2 = storeArtifact(f, {"run1", 1, "web"}, "dist", "two", t0() + 1s);
  ASSERT_EQ(f.artifacts.size(), 2u);
  EXPECT_NE(a1, a2);
  EXPECT_EQ(f.artifacts.back().bytes, "two");
  EXPECT_EQ(f.artifacts.back().sha256,
            "3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3");

  ASSERT_NE(storeCacheEntry(f, "p1", "npm-abc", "first", t0()), nullptr);
  // The same key again is refused and the entry keeps its bytes; another
  // project has its own keys.
  EXPECT_EQ(storeCacheEntry(f, "p1", "npm-abc", "second", t0() + 1h), nullptr);
  const CacheEntry* other = storeCacheEntry(f, "p2", "npm-abc", "x", t0());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(f.cache.at(0).bytes, "first");
  // Five is the length of "first", the bytes that were kept.
  EXPECT_EQ(f.cache.at(0).sizeBytes, 5);
  EXPECT_NE(f.cache.at(0).id, other->id);
}

}  // namespace
}  // namespace nimb::devserver
