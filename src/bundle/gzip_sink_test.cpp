#include "bundle/gzip_sink.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/archive.h"

namespace nimb {
namespace {

// Source-like lines with stretches of noise, so blocks compress unevenly.
std::string sample(size_t n, uint32_t seed) {
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    if ((x >> 16) % 3 != 0) {
      s += "int value_" + std::to_string(x % 1000) + " = compute(" + std::to_string(x % 97) + ");\n";
    } else {
      for (int i = 0; i < 40; i++) s += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    }
  }
  s.resize(n);
  return s;
}

Expected<std::string> gzip(const std::string& input, unsigned threads, size_t piece) {
  StringSink out;
  Expected<std::unique_ptr<GzipSink>> gz = GzipSink::create(out, threads);
  NIMB_TRY(gz);
  for (size_t i = 0; i < input.size(); i += piece) {
    NIMB_TRY((*gz)->write(input.data() + i, std::min(piece, input.size() - i)));
  }
  NIMB_TRY((*gz)->close());
  return out.s;
}

uint32_t le32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(s[off + static_cast<size_t>(i)]);
  return v;
}

TEST(GzipSink, OneMemberWhateverTheThreadCount) {
  const size_t sizes[] = {0, 1, kGzipBlock - 1, kGzipBlock, kGzipBlock + 1,
                          3 * kGzipBlock + kDeflateWindow / 2};
  for (size_t size : sizes) {
    std::string input = sample(size, static_cast<uint32_t>(size));
    Expected<std::string> one = gzip(input, 1, 1000);
    ASSERT_TRUE(one.ok()) << one.error().text;
    const std::string& gz = *one;
    // Magic, deflate, no flags (no name, comment or extra), time 0, XFL 0
    // at level 6, operating system 255.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(testing_support::gunzip(gz), input) << size;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
    EXPECT_EQ(le32(gz, gz.size() - 8), crc) << size;
    EXPECT_EQ(le32(gz, gz.size() - 4), input.size()) << size;
    // Thread count and write sizes change nothing in the bytes.
    for (unsigned threads : {2u, 3u, 8u}) {
      for (size_t piece : {size_t{1} << 20, size_t{4093}}) {
        Expected<std::string> got = gzip(input, threads, piece);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_TRUE(*got == gz) << size << " bytes, " << threads << " threads, pieces of " << piece;
      }
    }
  }
}

TEST(GzipSink, EachBlockSeesTheWindowBeforeIt) {
  // Noise repeated with a period of half a window: past the first period
  // everything matches what came just before, which at the start of a
  // block only a primed block sees.
  std::string noise = sample(kDeflateWindow / 2, 7);
  for (char& c : noise) c = static_cast<char>(c * 31 + 17);
  std::string input;
  while (input.size() < 4 * kGzipBlock) input += noise;
  Expected<std::string> gz = gzip(input, 4, 1 << 20);
  ASSERT_TRUE(gz.ok());
  EXPECT_EQ(testing_support::gunzip(*gz), input);
  // One period as literals; unprimed, each of the four blocks needs its own.
  EXPECT_LT(gz->size(), kDeflateWindow * 3 / 4);
}

// Accepts `room` bytes, then fails every write.
class FullSink : public ByteSink {
 public:
  explicit FullSink(size_t room) : room_(room) {}
  Status write(const char*, size_t n) override {
    if (n > room_) return errorf("write out: file too large");
    room_ -= n;
    return Status();
  }

 private:
  size_t room_;
};

TEST(GzipSink, WriteFailureEndsTheStream) {
  std::string input = sample(20 * kGzipBlock, 3);
  for (unsigned threads : {1u, 4u}) {
    FullSink out(64 * 1024);
    Expected<std::unique_ptr<GzipSink>> gz = GzipSink::create(out, threads);
    ASSERT_TRUE(gz.ok());
    Status st = (*gz)->write(input.data(), input.size());
    if (st.ok()) st = (*gz)->close();
    ASSERT_FALSE(st.ok()) << threads;
    EXPECT_EQ(st.error().text, "write out: file too large");
    EXPECT_FALSE((*gz)->close().ok());  // no trailer after a lost block
  }
}

// The compressed bytes so far, inflated up to the last block boundary.
std::string inflatedSoFar(const std::string& gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  std::vector<char> buf(1 << 16);
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_SYNC_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  } while (rc == Z_OK && zs.avail_in > 0);
  inflateEnd(&zs);
  return out;
}

TEST(GzipSink, KeepsAFewBlocksInFlight) {
  // However much one write hands over, it returns only once all but a few
  // blocks per thread are compressed and passed on: memory stays bounded.
  const unsigned threads = 2;
  std::string input = sample(32 * kGzipBlock, 9);
  StringSink out;
  Expected<std::unique_ptr<GzipSink>> gz = GzipSink::create(out, threads);
  ASSERT_TRUE(gz.ok());
  ASSERT_TRUE((*gz)->write(input.data(), input.size()).ok());
  std::string passed = inflatedSoFar(out.s);
  EXPECT_TRUE(passed == input.substr(0, passed.size()));
  EXPECT_GE(passed.size(), input.size() - (2 * threads + 1) * kGzipBlock);
}

TEST(GzipSink, DroppedMidStreamStopsItsWorkers) {
  std::string input = sample(40 * kGzipBlock, 5);
  StringSink out;
  Expected<std::unique_ptr<GzipSink>> gz = GzipSink::create(out, 8);
  ASSERT_TRUE(gz.ok());
  ASSERT_TRUE((*gz)->write(input.data(), input.size()).ok());
  // Queued blocks are dropped and the workers joined: this must return (the
  // test's timeout) and leave nothing behind (the sanitizers).
  gz->reset();
}

}  // namespace
}  // namespace nimb
