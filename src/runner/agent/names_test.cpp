/*
 * Checks the edges of both name rules: names of exactly the maximum length pass and one byte more
 * fails. Separators, dot names, control bytes and commas are refused wherever each rule names
 * them.
 */
#include "runner/agent/names.h"

#include <gtest/gtest.h>

namespace nimb::runner::agent {
namespace {

TEST(Names, ArtifactNames) {
  std::string longest(255, 'a');
  // "..x" only starts with dots and is allowed; only "." and ".." themselves are refused.
  for (const std::string& ok : {std::string("artifact"), std::string("my dist.tar"),
                                std::string("..x"), longest}) {
    EXPECT_TRUE(checkArtifactName(ok).ok()) << ok;
  }
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"),
        std::string("../x"), std::string("a\\b"), std::string("a\nb"), std::string("a\0b", 3),
        longest + "a"}) {
    EXPECT_FALSE(checkArtifactName(bad).ok()) << bad;
  }
}

TEST(Names, CacheKeys) {
  std::string longest(512, 'k');
  EXPECT_TRUE(checkCacheKey("Linux-deps-abc/../x").ok());  // a key, not a path
  EXPECT_TRUE(checkCacheKey(longest).ok());
  for (const std::string& bad : {std::string(), std::string("a,b"), std::string("a\tb"),
                                 longest + "k"}) {
    EXPECT_FALSE(checkCacheKey(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace nimb::runner::agent
