/*
 * Checks environmentBody against two stored environments decoded from JSON, plus names that match
 * neither. prod has every condition set, and legacy has an empty policy and an empty reviewer
 * list. A table of cases covers keeping, changing and resetting fields and the one-approval gate
 * rule. Other tests check the compact key order, that each malformed value gives its exact quoted
 * message, and the percent encoding of path segments.
 */
#include "commands/environment_body.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

using nlohmann::json;

// Only the options vary. The environment name goes to environmentBody separately, so the
// positional "prod" here is the same for every case.
Flags flags(std::map<std::string, std::string> opts) {
  Flags f;
  f.opts = std::move(opts);
  f.args = {"prod"};
  return f;
}

// legacy's empty branch_policy should come back as "all", and its [] reviewers should stay an
// empty array rather than null.
std::vector<api::Environment> existing() {
  Expected<std::vector<api::Environment>> e = api::decodeAnswerList<api::Environment>(json::parse(R"({"environments":[
      {"name":"prod","protected":true,"required_approvals":2,"wait_minutes":5,
       "reviewer_emails":["a@x"],"branch_policy":"selected",
       "branch_patterns":["main"]},
      {"name":"legacy","protected":false,"branch_policy":"",
       "reviewer_emails":[],"branch_patterns":null}]})"),
      "environments", "environments");
  EXPECT_TRUE(e.ok());
  return *e;
}

// Passing nullptr or json::array() as a list tells the expected null apart from an expected empty
// array.
json body(bool prot, int approvals, json reviewers, int wait,
          const char* policy, json patterns) {
  return json{{"protected", prot},          {"required_approvals", approvals},
              {"reviewer_emails", reviewers}, {"wait_minutes", wait},
              {"branch_policy", policy},    {"branch_patterns", patterns}};
}

// "one option keeps the rest": prod still has 2 approvals, so setting the wait to 0 does not
// trigger the gate rule. "branch restriction counts": the "selected" policy stands in for an
// approval, so approvals stay 0.
TEST(EnvironmentBody, ReadModifyWriteWithTheGateRule) {
  struct Case {
    const char* what;
    const char* name;
    std::map<std::string, std::string> opts;
    json want;
  } cases[] = {
      {"new, only protected: one approval", "new", {{"protected", "true"}},
       body(true, 1, nullptr, 0, "all", nullptr)},
      {"new, protected with a wait: no approval", "new",
       {{"protected", "true"}, {"wait", "10"}},
       body(true, 0, nullptr, 10, "all", nullptr)},
      {"branch restriction counts as a condition", "new",
       {{"branches", "main,release/*"}, {"protected", "yes"}},
       body(true, 0, nullptr, 0, "selected", json{"main", "release/*"})},
      {"one option keeps the rest", "prod", {{"wait", "0"}},
       body(true, 2, json{"a@x"}, 0, "selected", json{"main"})},
      {"empty branches resets to all", "prod", {{"branches", ""}},
       body(true, 2, json{"a@x"}, 5, "all", nullptr)},
      {"empty reviewers empties the list", "prod", {{"reviewers", ""}},
       body(true, 2, nullptr, 5, "selected", json{"main"})},
      {"signed approvals", "legacy", {{"approvals", "+2"}},
       body(false, 2, json::array(), 0, "all", nullptr)},
      {"negative approvals on a bare protected gate become one", "legacy",
       {{"approvals", "-1"}, {"protected", "1"}},
       body(true, 1, json::array(), 0, "all", nullptr)},
      {"unprotecting drops nothing", "prod", {{"protected", "no"}},
       body(false, 2, json{"a@x"}, 5, "selected", json{"main"})},
      {"reviewers split and trimmed", "new", {{"reviewers", " a@x , ,b@y"}},
       body(false, 0, json{"a@x", "b@y"}, 0, "all", nullptr)},
  };
  for (const Case& c : cases) {
    Flags f = flags(c.opts);
    // existing() is decoded again for each case, so no case can see another's changes.
    Expected<json> got = environmentBody(existing(), c.name, f);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// With no options and no match, every field keeps its default. dump() with no indent gives the
// compact form, with the keys in sorted order.
TEST(EnvironmentBody, KeysWrittenSorted) {
  Expected<json> got = environmentBody({}, "x", flags({}));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(),
            R"({"branch_patterns":null,"branch_policy":"all","protected":false,)"
            R"("required_approvals":0,"reviewer_emails":null,"wait_minutes":0})");
}

// " 2" fails on the leading space. The 20-digit value fits the character check but overflows
// int64_t. An empty --wait is present but holds no digits.
TEST(EnvironmentBody, BadValuesFailBeforeAnyWrite) {
  struct Case {
    std::map<std::string, std::string> opts;
    const char* err;
  } cases[] = {
      {{{"protected", "maybe"}}, R"(--protected expects true or false, got "maybe")"},
      {{{"protected", "TRUE"}}, R"(--protected expects true or false, got "TRUE")"},
      {{{"approvals", " 2"}}, R"(--approvals expects an integer, got " 2")"},
      {{{"approvals", "2x"}}, R"(--approvals expects an integer, got "2x")"},
      {{{"approvals", "+"}}, R"(--approvals expects an integer, got "+")"},
      {{{"approvals", "99999999999999999999"}},
       R"(--approvals expects an integer, got "99999999999999999999")"},
      {{{"wait", ""}}, R"(--wait expects minutes, got "")"},
      {{{"wait", "5m"}}, R"(--wait expects minutes, got "5m")"},
  };
  for (const Case& c : cases) {
    Expected<json> got = environmentBody(existing(), "prod", flags(c.opts));
    ASSERT_FALSE(got.ok()) << c.err;
    EXPECT_EQ(got.error().text, c.err);
  }
}

TEST(EnvironmentSegment, OneSegmentPercentEncoded) {
  // "/" becomes %2F and the space becomes %20, so the name stays a single path segment.
  EXPECT_EQ(environmentSegment("prod/eu west"), "prod%2Feu%20west");
  EXPECT_EQ(environmentSegment("a-._~$&+=:@Z9"), "a-._~$&+=:@Z9");
  // The é is two UTF-8 bytes, so it produces two escapes.
  EXPECT_EQ(environmentSegment("?#%!é"), "%3F%23%25%21%C3%A9");
}

}  // namespace
}  // namespace nimb
