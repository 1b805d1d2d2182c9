#include "bundle/tar_writer.h"

#include <gtest/gtest.h>

#include "bundle/gzip_sink.h"
#include "bundle/test_archive.h"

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
  auto entries = testing::parseTar(out.s);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(testing::field(entries[1].block, 157, 100), "a");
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

TEST(GzipSink, FixedHeaderAndReproducibleBytes) {
  std::string input;
  for (int i = 0; i < 100000; i++) input += std::to_string(i * 7919 % 1000);
  auto compress = [&] {
    StringSink out;
    auto gz = GzipSink::create(out);
    EXPECT_TRUE(gz.ok());
    EXPECT_TRUE((*gz)->write(input.data(), input.size()).ok());
    EXPECT_TRUE((*gz)->close().ok());
    return out.s;
  };
  std::string a = compress();
  // Magic, deflate, no flags (no name, comment or extra), time 0, XFL 0 at
  // level 6, operating system 255.
  EXPECT_EQ(a.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(testing::gunzip(a), input);
  EXPECT_EQ(compress(), a);
  EXPECT_LT(a.size(), input.size() / 2);
}

}  // namespace
}  // namespace nimb
