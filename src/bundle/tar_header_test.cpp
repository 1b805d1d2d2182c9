#include "bundle/tar_header.h"

#include <gtest/gtest.h>

#include "testsupport/archive.h"

namespace nimb {
namespace {

using testing_support::field;
using testing_support::octal;
using testing_support::parseTar;

unsigned checksumOf(std::string blk) {
  blk.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : blk) sum += c;
  return sum;
}

TarHeader fileHeader(std::string name) {
  TarHeader h;
  h.name = std::move(name);
  h.mode = 0644;
  h.uid = 1000;
  h.gid = 100;
  h.uname = "dev";
  h.gname = "users";
  h.size = 5;
  h.mtime = 1700000000;
  return h;
}

TEST(TarHeader, UstarBlockFields) {
  Expected<std::string> r = encodeTarHeader(fileHeader("src/main.cpp"));
  ASSERT_TRUE(r.ok());
  const std::string& b = *r;
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(field(b, 0, 100), "src/main.cpp");
  EXPECT_EQ(b.substr(100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(b.substr(108, 8), std::string("0001750\0", 8));
  EXPECT_EQ(b.substr(124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(octal(b, 136, 12), 1700000000);
  EXPECT_EQ(b[156], '0');
  EXPECT_EQ(b.substr(257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(field(b, 265, 32), "dev");
  EXPECT_EQ(field(b, 297, 32), "users");
  EXPECT_EQ(b.substr(154, 2), std::string("\0 ", 2));
  EXPECT_EQ(static_cast<unsigned>(octal(b, 148, 8)), checksumOf(b));

  TarHeader dir = fileHeader("pkg");
  dir.type = TarType::Directory;
  dir.mode = 01777;
  dir.size = 0;
  Expected<std::string> d = encodeTarHeader(dir);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(field(*d, 0, 100), "pkg");  // no slash added
  EXPECT_EQ((*d)[156], '5');
  EXPECT_EQ(octal(*d, 100, 8), 01777);

  TarHeader dev = fileHeader("null");
  dev.type = TarType::CharDevice;
  dev.size = 0;
  dev.devmajor = 1;
  dev.devminor = 3;
  Expected<std::string> c = encodeTarHeader(dev);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(octal(*c, 329, 8), 1);
  EXPECT_EQ(octal(*c, 337, 8), 3);
}

TEST(TarHeader, PaxOnlyForValuesUstarCannotCarry) {
  std::string longComponent(120, 'n');
  std::string splittable = std::string(80, 'd') + "/" + std::string(90, 'f');
  struct Case {
    const char* what;
    TarHeader h;
    std::map<std::string, std::string> pax;  // empty: plain ustar
  } cases[] = {
      {"name of 100 bytes", fileHeader(std::string(100, 'a')), {}},
      {"long name that splits", fileHeader(splittable), {}},
      {"long name without a slash", fileHeader(longComponent), {{"path", longComponent}}},
      {"non-ASCII name", fileHeader("caf\xc3\xa9.txt"), {{"path", "caf\xc3\xa9.txt"}}},
      {"large uid", [] { auto h = fileHeader("a"); h.uid = 1 << 21; return h; }(),
       {{"uid", "2097152"}}},
      {"largest ustar uid", [] { auto h = fileHeader("a"); h.uid = (1 << 21) - 1; return h; }(), {}},
      {"size over 8 GiB", [] { auto h = fileHeader("a"); h.size = 1LL << 33; return h; }(),
       {{"size", "8589934592"}}},
      {"long link target", [] { auto h = fileHeader("l"); h.type = TarType::Symlink; h.size = 0;
                                 h.linkname = std::string(101, 't'); return h; }(),
       {{"linkpath", std::string(101, 't')}}},
      {"long owner name", [] { auto h = fileHeader("a"); h.uname = std::string(33, 'u'); return h; }(),
       {{"uname", std::string(33, 'u')}}},
      {"time before 1970", [] { auto h = fileHeader("a"); h.mtime = -5; return h; }(),
       {{"mtime", "-5"}}},
      {"split name plus large gid", [&] { auto h = fileHeader(splittable); h.gid = 1 << 22; return h; }(),
       {{"gid", "4194304"}, {"path", splittable}}},
  };
  for (const Case& c : cases) {
    Expected<std::string> r = encodeTarHeader(c.h);
    ASSERT_TRUE(r.ok()) << c.what;
    // A body of zeros, except for the huge one, which reading the header
    // does not need.
    std::string tar = *r;
    if (c.h.size < 1 << 20) tar += std::string(static_cast<size_t>((c.h.size + 511) / 512 * 512), '\0');
    std::vector<testing_support::TarEntry> entries = parseTar(tar + std::string(1024, '\0'));
    ASSERT_GE(entries.size(), 1u) << c.what;
    EXPECT_EQ(entries[0].pax, c.pax) << c.what;
    EXPECT_EQ(entries[0].name(), c.h.name) << c.what;
    EXPECT_EQ(r->size(), c.pax.empty() ? 512u : 1536u) << c.what;
  }
}

TEST(TarHeader, PaxHeaderBlockAndRecordLengths) {
  Expected<std::string> r = encodeTarHeader(fileHeader("dir/" + std::string(120, 'x')));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(field(*r, 0, 100), "dir/PaxHeaders.0/" + std::string(83, 'x'));
  EXPECT_EQ((*r)[156], 'x');
  // The entry's own block keeps what fits of the name.
  EXPECT_EQ(field(r->substr(1024), 0, 100), "dir/" + std::string(96, 'x'));

  // The length prefix counts itself, also when its digits make it longer.
  for (size_t n = 0; n < 1100; n++) {
    std::string rec = paxRecord("path", std::string(n, 'v'));
    EXPECT_EQ(std::stoul(rec), rec.size()) << n;
  }
  EXPECT_EQ(paxRecord("uid", "2097152"), "15 uid=2097152\n");
}

TEST(TarHeader, RefusesValuesNoFormCarries) {
  TarHeader dev = fileHeader("d");
  dev.type = TarType::BlockDevice;
  dev.devmajor = 1 << 21;
  EXPECT_FALSE(encodeTarHeader(dev).ok());
  EXPECT_FALSE(encodeTarHeader(fileHeader(std::string("a\0b", 3))).ok());
}

}  // namespace
}  // namespace nimb
