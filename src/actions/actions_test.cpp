/*
 * Table tests for the uses-reference rules: the kind given to each form, the escape and ref checks
 * on local paths, and both failing and successful remote parsing. Expected error texts are
 * compared in full, so they also pin the quoting, including the escaped newline in the last
 * ParseRemote case.
 */
#include "actions/actions.h"

#include <gtest/gtest.h>

namespace nimb::actions {
namespace {

// Covers trimming, case folding of both native names and the docker scheme, the last-@ rule, and
// the line between native and remote paths under actions/.
TEST(Classify, Kinds) {
  struct Case {
    const char* uses;
    Kind want;
  } cases[] = {
      {"", KindInvalid},
      {"  \t", KindInvalid},
      {"actions/checkout@v4", KindNative},
      {"Actions/Checkout", KindNative},
      {"actions/cache/save@v4", KindNative},
      {"actions/cache/other@v4", KindRemote},
      {"actions/checkout@v4@x", KindRemote},  // name is before the last @
      {"docker://alpine:3.19", KindDocker},
      {"DOCKER://alpine", KindDocker},
      {"./.github/actions/build", KindLocal},
      {"  ./tools  ", KindLocal},
      {"octo/tool@v1", KindRemote},
      {".tools", KindRemote},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(c.uses), c.want) << c.uses;
  }
}

// The cases with both a ref and an escaping path show that the ref check runs first.
TEST(ValidLocal, Paths) {
  struct Case {
    const char* uses;
    const char* err;  // empty: valid
  } cases[] = {
      {"./.github/actions/build", ""},
      {"./a/../b", ""},
      {"./", ""},
      {"./../shared", "local action \"./../shared\" escapes the workspace"},
      {".//etc", "local action \".//etc\" escapes the workspace"},
      {"./a/../../x", "local action \"./a/../../x\" escapes the workspace"},
      {"./..", "local action \"./..\" escapes the workspace"},
      {"./tools@v1", "local action \"./tools@v1\" cannot specify a ref"},
      {"./../x@v1", "local action \"./../x@v1\" cannot specify a ref"},
  };
  for (const Case& c : cases) {
    Status st = ValidLocal(c.uses);
    // An empty expected text means the case must pass; otherwise the error must match word for
    // word.
    if (*c.err == '\0') {
      EXPECT_TRUE(st.ok()) << c.uses << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st.ok()) << c.uses;
      EXPECT_EQ(st.error().text, c.err);
    }
  }
}

// Each case stops at one stage in order: a missing @, an empty ref, then the owner/repo shape.
TEST(ParseRemote, Errors) {
  struct Case {
    const char* uses;
    const char* err;
  } cases[] = {
      {"octo/tool", "action \"octo/tool\" must pin a ref: owner/repo[/path]@ref"},
      {"octo/tool@", "action \"octo/tool@\" has an empty ref"},
      {"octo@v1", "action \"octo@v1\" is not owner/repo[/path]@ref"},
      {"octo/to ol@v1", "action \"octo/to ol@v1\" is not owner/repo[/path]@ref"},
      {"/tool@v1", "action \"/tool@v1\" is not owner/repo[/path]@ref"},
      {"a\nb@v1", "action \"a\\nb@v1\" is not owner/repo[/path]@ref"},
  };
  for (const Case& c : cases) {
    Expected<RemoteRef> r = ParseRemote(c.uses);
    ASSERT_FALSE(r.ok()) << c.uses;
    EXPECT_EQ(r.error().text, c.err);
  }
}

TEST(ParseRemote, Parts) {
  // The trailing slash of the path is trimmed, giving sub/dir.
  Expected<RemoteRef> r = ParseRemote("octo/tool/sub/dir/@main");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->Owner, "octo");
  EXPECT_EQ(r->Repo, "tool");
  EXPECT_EQ(r->Path, "sub/dir");
  EXPECT_EQ(r->Ref, "main");

  // Splitting at the last @ leaves "octo/tool@release/1.2" as the name, which the pattern refuses
  // because it holds an @.
  r = ParseRemote("octo/tool@release/1.2@x");
  ASSERT_FALSE(r.ok());  // the last @ splits off the ref

  // Dots and underscores are allowed in owner and repo; with no third part, Path stays empty.
  r = ParseRemote("my.org/tool_x@v1.2.3");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->Path, "");
  EXPECT_EQ(r->Ref, "v1.2.3");
}

}  // namespace
}  // namespace nimb::actions
