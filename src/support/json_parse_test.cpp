/*
 * Checks that textAt gives text only for a string under the key: numbers, null, arrays, absent
 * keys and values that are not objects all give "".
 */
#include "support/json_parse.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(TextAt, OnlyATextUnderTheKeyCounts) {
  const auto body = nlohmann::json::parse(
      R"({"name": "web", "count": 3, "none": null, "list": ["a"]})");
  EXPECT_EQ(textAt(body, "name"), "web");
  for (const char* key : {"count", "none", "list", "absent"}) {
    EXPECT_EQ(textAt(body, key), "") << key;
  }
  EXPECT_EQ(textAt(nlohmann::json::array({"name"}), "name"), "");
  EXPECT_EQ(textAt(nlohmann::json(), "name"), "");
}

}  // namespace
}  // namespace nimb
