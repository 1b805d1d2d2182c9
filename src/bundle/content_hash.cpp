/*
 * Recomputes a bundle's content hash from its gzip-compressed tar bytes, fed in pieces of any
 * size. write pushes the bytes through zlib into Impl::tar, a state machine over Header, Pax,
 * Body, Pad and End that keeps partial blocks between calls; pax records from an x entry override
 * the next header's fields. Every entry adds a NUL-terminated name record and a kind record: file
 * with the body's SHA-256, symlink with its target, or mode with modeText for directories, devices
 * and fifos. close demands both the gzip end and the tar end marker before hash returns anything.
 */
#include "bundle/content_hash.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <vector>

#include "bundle/entry.h"
#include "bundle/tar_header.h"
#include "support/quote.h"
#include "support/sha256.h"

namespace nimb {
namespace {

// Pax data is buffered whole before parsing, so an x entry larger than this is refused instead of
// held in memory.
constexpr size_t kMaxPax = 1 << 20;  // extended headers are small

// Takes a fixed-width field and cuts it at its first NUL; a field that fills its width, such as a
// 100-byte name, is kept whole.
std::string cstr(const std::string& blk, size_t off, size_t len) {
  std::string s = blk.substr(off, len);
  return s.substr(0, s.find('\0'));
}

// Accepts leading spaces, at least one octal digit, then only spaces or NULs, so a field in any
// other encoding fails; "0000644\0" gives 420. The check before each step keeps out*8+7 within
// int64.
bool parseOctal(const std::string& blk, size_t off, size_t len, int64_t& out) {
  out = 0;
  size_t i = off, end = off + len;
  while (i < end && blk[i] == ' ') i++;
  bool any = false;
  for (; i < end && blk[i] >= '0' && blk[i] <= '7'; i++) {
    if (out > (INT64_MAX >> 3)) return false;
    out = out * 8 + (blk[i] - '0');
    any = true;
  }
  for (; i < end; i++) {
    if (blk[i] != ' ' && blk[i] != '\0') return false;
  }
  return any;
}

// The stored checksum must equal the sum of all 512 bytes read unsigned, with the checksum field's
// own 8 bytes counted as spaces.
bool checksumOK(const std::string& blk) {
  int64_t want;
  if (!parseOctal(blk, 148, 8, want)) return false;
  int64_t sum = 0;
  for (size_t i = 0; i < kTarBlock; i++) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(blk[i]);
  }
  return sum == want;
}

// Each record is "LEN KEY=VALUE\n" with LEN counting the whole record: "12 path=abc\n" is 12 bytes
// and yields path=abc. A later duplicate key replaces the earlier value.
Expected<std::map<std::string, std::string>> parsePax(const std::string& data) {
  std::map<std::string, std::string> recs;
  size_t i = 0;
  while (i < data.size()) {
    size_t sp = data.find(' ', i);
    if (sp == std::string::npos || sp == i || sp - i > 8) return errorf("bad pax record");
    size_t len = 0;
    for (size_t k = i; k < sp; k++) {
      if (data[k] < '0' || data[k] > '9') return errorf("bad pax record");
      len = len * 10 + static_cast<size_t>(data[k] - '0');
    }
    // The length must cover more than its digits and space, stay inside data and end on the
    // newline.
    if (len <= sp - i + 1 || i + len > data.size() || data[i + len - 1] != '\n') {
      return errorf("bad pax record");
    }
    std::string rec = data.substr(sp + 1, len - (sp - i) - 2);
    size_t eq = rec.find('=');
    if (eq == std::string::npos) return errorf("bad pax record");
    recs[rec.substr(0, eq)] = rec.substr(eq + 1);
    i += len;
  }
  return recs;
}

// Only these types are hashed by mode; 0 leaves the entry to the symlink case or to the
// unsupported-type error.
mode_t typeBits(char t) {
  switch (t) {
    case '3': return S_IFCHR;
    case '4': return S_IFBLK;
    case '5': return S_IFDIR;
    case '6': return S_IFIFO;
    default: return 0;
  }
}

}  // namespace

struct ContentHasher::Impl {
  z_stream zs{};
  bool zEnded = false;
  Sha256 digest;
  std::string result;
  // Tar reading state.
  enum class Want { Header, Pax, Body, Pad, End } want = Want::Header;
  std::string pending;  // a partial header block or pax data
  int64_t left = 0;     // bytes of body or padding still to come
  // Padding after the current body or pax data up to the next 512-byte boundary.
  int64_t padAfter = 0;
  // Records from the last x entry, applied to the next entry only.
  std::map<std::string, std::string> pax;
  std::unique_ptr<Sha256> file;
  // All-zero blocks seen so far; the second ends the archive.
  int zeroBlocks = 0;

  // Window bits 15 + 16 make zlib accept only a gzip wrapper and check its CRC and length at the
  // end.
  Impl() { inflateInit2(&zs, 15 + 16); }
  ~Impl() { inflateEnd(&zs); }

  // Each record is hashed with its terminating NUL, so "ab" then "c" and "a" then "bc" hash
  // differently.
  void record(const std::string& s) { digest.update(s.data(), s.size() + 1); }

  Status header(const std::string& blk) {
    if (blk == std::string(kTarBlock, '\0')) {
      if (++zeroBlocks == 2) want = Want::End;
      return Status();
    }
    // A single zero block followed by a real header is no end marker and is rejected.
    if (zeroBlocks > 0 || !checksumOK(blk)) return errorf("bad tar header");
    char type = blk[156];
    int64_t size, mode;
    if (!parseOctal(blk, 124, 12, size) || !parseOctal(blk, 100, 8, mode)) {
      return errorf("bad tar header");
    }
    if (type == 'x') {
      if (size > static_cast<int64_t>(kMaxPax)) return errorf("pax header too large");
      want = size > 0 ? Want::Pax : Want::Header;
      left = size;
      // Size 700 gives (512 - 188) % 512 = 324 bytes of padding, reaching 1024; a size of 512
      // needs none.
      padAfter = (kTarBlock - size % kTarBlock) % kTarBlock;
      pending.clear();
      return Status();
    }
    std::string name = cstr(blk, 0, 100);
    std::string prefix = cstr(blk, 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
    std::string link = cstr(blk, 157, 100);
    // Pax path, linkpath and size override the ustar fields; pax is then cleared so its records
    // bind to this entry alone.
    if (pax.count("path")) name = pax["path"];
    if (pax.count("linkpath")) link = pax["linkpath"];
    if (pax.count("size")) {
      try {
        size = std::stoll(pax["size"]);
      } catch (...) {
        return errorf("bad pax size");
      }
      if (size < 0) return errorf("bad pax size");
    }
    pax.clear();
    record(name);
    if (type == '0' || type == '\0') {
      file = std::make_unique<Sha256>();
      left = size;
      padAfter = (kTarBlock - size % kTarBlock) % kTarBlock;
      want = Want::Body;
      // An empty file has no body blocks, so its record is written at once.
      if (left == 0) return endBody();
      return Status();
    }
    if (type == '2') {
      record("symlink:" + link);
    } else if (typeBits(type) != 0) {
      // Directories, devices and fifos hash as their type plus permission and special bits; any
      // other type, hard links included, is an error.
      record("mode:" + modeText(typeBits(type) | static_cast<mode_t>(mode & 07777)));
    } else {
      return errorf("unsupported tar entry type {}", quote(std::string(1, type)));
    }
    return Status();
  }

  // Hashes the finished body, then moves to its padding, or straight to the next header when the
  // size was a multiple of 512.
  Status endBody() {
    record("file:" + file->hexDigest());
    file.reset();
    left = padAfter;
    want = left > 0 ? Want::Pad : Want::Header;
    return Status();
  }

  // Consumes inflated tar bytes.
  Status tar(const char* p, size_t n) {
    // Each pass consumes part of the input in the current state; pending carries a partial header
    // or pax data across calls, so input can split anywhere.
    while (n > 0) {
      switch (want) {
        case Want::End:
          // Whatever follows the end marker must be zero padding.
          for (size_t i = 0; i < n; i++) {
            if (p[i] != '\0') return errorf("data after the end of the archive");
          }
          return Status();
        case Want::Header: {
          // Fills pending up to one whole 512-byte block before parsing it.
          size_t take = std::min(n, kTarBlock - pending.size());
          pending.append(p, take);
          p += take, n -= take;
          if (pending.size() == kTarBlock) {
            std::string blk;
            blk.swap(pending);
            NIMB_TRY(header(blk));
          }
          break;
        }
        case Want::Pax: {
          size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
          pending.append(p, take);
          p += take, n -= take, left -= static_cast<int64_t>(take);
          if (left == 0) {
            Expected<std::map<std::string, std::string>> recs = parsePax(pending);
            NIMB_TRY(recs);
            pax = std::move(*recs);
            pending.clear();
            left = padAfter;
            want = left > 0 ? Want::Pad : Want::Header;
          }
          break;
        }
        case Want::Body: {
          size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
          file->update(p, take);
          p += take, n -= take, left -= static_cast<int64_t>(take);
          if (left == 0) NIMB_TRY(endBody());
          break;
        }
        case Want::Pad: {
          size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
          p += take, n -= take, left -= static_cast<int64_t>(take);
          if (left == 0) want = Want::Header;
          break;
        }
      }
    }
    return Status();
  }
};

ContentHasher::ContentHasher() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr's deleter requires.
ContentHasher::~ContentHasher() = default;

Status ContentHasher::write(const char* data, size_t n) {
  Impl& m = *impl_;
  // Once the gzip stream has ended, only empty writes are accepted.
  if (m.zEnded) {
    if (n > 0) return errorf("data after the end of the gzip stream");
    return Status();
  }
  m.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  m.zs.avail_in = static_cast<uInt>(n);
  std::vector<char> out(64 * 1024);
  // Until the input is used up and zlib holds no more output for us.
  do {
    m.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    m.zs.avail_out = static_cast<uInt>(out.size());
    // Z_BUF_ERROR only means no progress without more input, so it ends the loop instead of
    // failing; corrupt data, a bad gzip trailer included, returns another code.
    int rc = inflate(&m.zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return errorf("not a gzip stream");
    NIMB_TRY(m.tar(out.data(), out.size() - m.zs.avail_out));
    if (rc == Z_STREAM_END) m.zEnded = true;
    if (rc == Z_BUF_ERROR) break;
  } while (!m.zEnded && (m.zs.avail_in > 0 || m.zs.avail_out == 0));
  // Bytes left after the stream end, such as a second gzip member, are refused.
  if (m.zEnded && m.zs.avail_in > 0) return errorf("data after the end of the gzip stream");
  return Status();
}

Status ContentHasher::close() {
  Impl& m = *impl_;
  if (!m.zEnded) return errorf("the gzip stream ends early");
  if (m.want != Impl::Want::End) return errorf("the archive ends early");
  // The hash is computed on the first successful close and kept for later calls.
  if (m.result.empty()) m.result = m.digest.hexDigest();
  return Status();
}

// Empty until close has succeeded.
std::string ContentHasher::hash() const { return impl_->result; }

}  // namespace nimb
