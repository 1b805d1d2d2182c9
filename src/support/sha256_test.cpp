/*
 * Checks that sha256Hex, fileSha256 and hashFile followed by digest give the same digest for a
 * short file, an empty file and one larger than a read block. It also checks that open and read
 * failures come back as the system error text. The last test checks that toHex and fromHex
 * round-trip, and that fromHex gives an empty string for odd lengths, uppercase, spaces or non-hex
 * digits.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace nimb {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, TextAndFileDigestsAgree) {
  EXPECT_EQ(sha256Hex("abc"), kAbc);
  TempDir dir;
  // Larger than one read block, so the digest spans several reads.
  std::string big(200000, 'x');
  // Every seventh byte is set to its index truncated to char (i = 7 gives byte 7), so the blocks
  // differ and misplaced reads would change the digest.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  const std::pair<std::string, std::string> files[] = {{"abc", "abc"}, {"empty", ""}, {"big", big}};
  for (const auto& [name, text] : files) {
    writeFile(dir.path() + "/" + name, text);
    Expected<std::string> hex = fileSha256(dir.path() + "/" + name);
    ASSERT_TRUE(hex.ok()) << hex.error().text;
    EXPECT_EQ(*hex, sha256Hex(text)) << name;
    Sha256 h;
    ASSERT_TRUE(hashFile(dir.path() + "/" + name, h).ok());
    // Goes through the raw digest and toHex rather than hexDigest, so both result forms are
    // compared.
    EXPECT_EQ(toHex(h.digest()), sha256Hex(text)) << name;
  }
}

TEST(Sha256, UnreadableFileIsTheSystemError) {
  TempDir dir;
  Expected<std::string> missing = fileSha256(dir.path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/none: no such file or directory");
  Expected<std::string> folder = fileSha256(dir.path());
  ASSERT_FALSE(folder.ok());
  // A folder opens without error and fails only on its first read, so the message names read, not
  // open.
  EXPECT_EQ(folder.error().text, "read " + dir.path() + ": is a directory");
}

TEST(Hex, RoundTripsAndRefusesWhatIsNotHex) {
  std::string bytes("\x00\x01\x7f\x80\xfe\xff", 6);
  EXPECT_EQ(toHex(bytes), "00017f80feff");
  EXPECT_EQ(fromHex("00017f80feff"), bytes);
  EXPECT_EQ(toHex(""), "");
  for (const char* bad : {"0", "0g", "AB", "abc", " 00"}) EXPECT_EQ(fromHex(bad), "") << bad;
}

}  // namespace
}  // namespace nimb
