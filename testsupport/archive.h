/*
 * Reads back the gzip and tar output of the bundle writers so tests can inspect each entry's
 * header, pax records and body. parseTar walks the 512-byte header blocks. It turns pax 'x'
 * headers into key/value maps with parsePax, and the pax size and path then override the ustar
 * fields of the entry that follows. The field and octal helpers cut the NUL-padded header fields.
 */
#pragma once
// Test helpers: read back what the bundle writers produced.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nimb::testing_support {

// Inflates one gzip member; empty on a damaged stream.
inline std::string gunzip(const std::string& gz) {
  z_stream zs{};
  // Window bits 15 plus 16 tell zlib to expect a gzip header and trailer rather than a raw zlib
  // stream.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "";
}

inline std::string field(const std::string& blk, size_t off, size_t len) {
  std::string s = blk.substr(off, len);
  return s.substr(0, s.find('\0'));
}

inline int64_t octal(const std::string& blk, size_t off, size_t len) {
  return std::stoll(field(blk, off, len), nullptr, 8);
}

// One entry as read back: its block, the pax records before it, its body.
struct TarEntry {
  std::string block;
  std::map<std::string, std::string> pax;
  std::string body;
  std::string name() const {
    // A pax path record takes precedence; otherwise the ustar prefix field (offset 345) and name
    // field are joined with a slash.
    if (pax.count("path")) return pax.at("path");
    std::string prefix = field(block, 345, 155);
    std::string n = field(block, 0, 100);
    return prefix.empty() ? n : prefix + "/" + n;
  }
  char type() const { return block[156]; }
};

inline std::map<std::string, std::string> parsePax(const std::string& data) {
  std::map<std::string, std::string> recs;
  size_t i = 0;
  while (i < data.size()) {
    size_t sp = data.find(' ', i);
    size_t len = std::stoul(data.substr(i, sp - i));
    // A record is "LEN key=value\n" with LEN counting the whole record. For "12 path=abc\n", sp-i
    // is 2, so the record text is 12-2-2 = 8 characters: "path=abc".
    std::string rec = data.substr(sp + 1, len - (sp - i) - 2);
    size_t eq = rec.find('=');
    recs[rec.substr(0, eq)] = rec.substr(eq + 1);
    i += len;
  }
  return recs;
}

// The entries of a tar stream; stops at the first zero block.
inline std::vector<TarEntry> parseTar(const std::string& tar) {
  std::vector<TarEntry> out;
  std::map<std::string, std::string> pax;
  for (size_t off = 0; off + 512 <= tar.size();) {
    std::string blk = tar.substr(off, 512);
    if (blk == std::string(512, '\0')) break;
    // A pax size applies to the entry after the x header, never to another x header.
    int64_t size = blk[156] != 'x' && pax.count("size") ? std::stoll(pax["size"])
                                                         : octal(blk, 124, 12);
    std::string body = off + 512 < tar.size() ? tar.substr(off + 512, static_cast<size_t>(size)) : "";
    // Bodies are padded to whole blocks: a 1-byte body moves the offset by 512+512.
    off += 512 + (static_cast<size_t>(size) + 511) / 512 * 512;
    if (blk[156] == 'x') {
      pax = parsePax(body);
      continue;
    }
    // Pax records belong to the next entry only and are cleared after it.
    out.push_back(TarEntry{blk, pax, body});
    pax.clear();
  }
  return out;
}

}  // namespace nimb::testing_support
