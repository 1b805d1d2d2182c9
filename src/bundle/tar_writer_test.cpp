#include "bundle/tar_writer.h"

#include <gtest/gtest.h>

#include "testsupport/archive.h"

namespace nimb {
namespace {

TarHeader regular(std::string name, int64_t size) {
  TarHeader h;
  h.name = std::move(name);
  h.mode = 0644;
  h.size = size;
  return h;
}

TEST(TarWriter, PadsBodiesAndEndsWithTwoZeroBlocks) {
  StringSink out;
  TarWriter tw(out);
  ASSERT_TRUE(tw.writeHeader(regular("a", 3)).ok());
  ASSERT_TRUE(tw.write("abc", 3).ok());
  TarHeader link = regular("l", 0);
  link.type = TarType::Symlink;
  link.linkname = "a";
  ASSERT_TRUE(tw.writeHeader(link).ok());
  ASSERT_TRUE(tw.close().ok());
  ASSERT_EQ(out.s.size(), 512u * 5);
  EXPECT_EQ(out.s.substr(512, 3), "abc");
  EXPECT_EQ(out.s.substr(515, 509), std::string(509, '\0'));
  EXPECT_EQ(out.s.substr(1536), std::string(1024, '\0'));
  auto entries = testing_support::parseTar(out.s);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(testing_support::field(entries[1].block, 157, 100), "a");
}

TEST(TarWriter, BodyThatDiffersFromItsSizeIsAnError) {
  {
    StringSink out;
    TarWriter tw(out);
    ASSERT_TRUE(tw.writeHeader(regular("grew", 2)).ok());
    Status st = tw.write("abc", 3);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "tar: \"grew\" grew beyond its recorded size 2");
  }
  {
    StringSink out;
    TarWriter tw(out);
    ASSERT_TRUE(tw.writeHeader(regular("shrank", 4)).ok());
    ASSERT_TRUE(tw.write("ab", 2).ok());
    Status st = tw.close();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "tar: \"shrank\" ended 2 bytes short of its recorded size 4");
    // Nothing pretends to be a complete archive afterwards.
    EXPECT_EQ(out.s.size(), 512u + 2);
  }
}

}  // namespace
}  // namespace nimb
