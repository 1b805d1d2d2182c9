#include "bundle/tar_header.h"

#include <map>
#include <string_view>

namespace nimb {
namespace {

// BlockField offsets and widths of the ustar block.
struct BlockField {
  size_t off, len;
};
constexpr BlockField kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8},
    kSize{124, 12}, kMtime{136, 12}, kChksum{148, 8}, kType{156, 1},
    kLink{157, 100}, kMagic{257, 6}, kVersion{263, 2}, kUname{265, 32},
    kGname{297, 32}, kDevMajor{329, 8}, kDevMinor{337, 8}, kPrefix{345, 155};

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c == 0) return false;
  }
  return true;
}

bool fitsOctal(int64_t v, const BlockField& f) {
  if (v < 0) return false;
  int64_t max = 1;
  for (size_t i = 0; i + 1 < f.len; i++) max *= 8;
  return v < max;
}

bool fitsString(std::string_view s, const BlockField& f) {
  return s.size() <= f.len && isAscii(s);
}

// Long ASCII names may be split at a "/" into the prefix and name fields.
bool splitName(std::string_view name, std::string& prefix, std::string& rest) {
  if (name.size() <= kName.len || !isAscii(name)) return false;
  size_t limit = name.size();
  if (limit > kPrefix.len + 1) {
    limit = kPrefix.len + 1;
  } else if (name[limit - 1] == '/') {
    limit--;
  }
  size_t i = name.substr(0, limit).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  size_t restLen = name.size() - i - 1;
  if (restLen == 0 || restLen > kName.len || i > kPrefix.len) return false;
  prefix = name.substr(0, i);
  rest = name.substr(i + 1);
  return true;
}

void putString(std::string& blk, const BlockField& f, std::string_view s) {
  blk.replace(f.off, std::min(s.size(), f.len), s.substr(0, f.len));
}

// Zero-padded octal digits and a terminating zero byte; 0 when the value
// does not fit (a pax record then carries it).
void putOctal(std::string& blk, const BlockField& f, int64_t v) {
  if (!fitsOctal(v, f)) v = 0;
  std::string digits(f.len - 1, '0');
  for (size_t i = digits.size(); i-- > 0 && v > 0; v /= 8) {
    digits[i] = static_cast<char>('0' + v % 8);
  }
  putString(blk, f, digits);
}

// What a pax-headed entry keeps in its own block for a text that does not
// fit: its ASCII characters, cut to the field.
std::string asciiPart(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80 && c != 0) out += static_cast<char>(c);
  }
  return out;
}

void putChecksum(std::string& blk) {
  blk.replace(kChksum.off, kChksum.len, kChksum.len, ' ');
  unsigned sum = 0;
  for (unsigned char c : blk) sum += c;
  std::string digits(6, '0');
  for (size_t i = 6; i-- > 0; sum /= 8) digits[i] = static_cast<char>('0' + sum % 8);
  blk.replace(kChksum.off, 8, digits + '\0' + ' ');
}

std::string block(const TarHeader& h, std::string_view name,
                  std::string_view prefix, bool strict) {
  auto text = [&](std::string_view s) { return strict ? std::string(s) : asciiPart(s); };
  std::string blk(kTarBlock, '\0');
  putString(blk, kName, text(name));
  putOctal(blk, kMode, h.mode);
  putOctal(blk, kUid, h.uid);
  putOctal(blk, kGid, h.gid);
  putOctal(blk, kSize, h.size);
  putOctal(blk, kMtime, h.mtime);
  blk[kType.off] = static_cast<char>(h.type);
  putString(blk, kLink, text(h.linkname));
  putString(blk, kMagic, std::string_view("ustar\0", 6));
  putString(blk, kVersion, "00");
  putString(blk, kUname, text(h.uname));
  putString(blk, kGname, text(h.gname));
  putOctal(blk, kDevMajor, h.devmajor);
  putOctal(blk, kDevMinor, h.devminor);
  putString(blk, kPrefix, prefix);
  putChecksum(blk);
  return blk;
}

// The pax records an entry needs, by key; empty when ustar carries it all.
std::map<std::string, std::string> paxRecords(const TarHeader& h) {
  std::map<std::string, std::string> recs;
  if (!fitsString(h.name, kName)) recs["path"] = h.name;
  if (!fitsString(h.linkname, kLink)) recs["linkpath"] = h.linkname;
  if (!fitsString(h.uname, kUname)) recs["uname"] = h.uname;
  if (!fitsString(h.gname, kGname)) recs["gname"] = h.gname;
  if (!fitsOctal(h.uid, kUid)) recs["uid"] = std::to_string(h.uid);
  if (!fitsOctal(h.gid, kGid)) recs["gid"] = std::to_string(h.gid);
  if (!fitsOctal(h.size, kSize)) recs["size"] = std::to_string(h.size);
  if (!fitsOctal(h.mtime, kMtime)) recs["mtime"] = std::to_string(h.mtime);
  return recs;
}

// "dir/PaxHeaders.0/file": the customary name of an extended header, kept
// ASCII and within the name field.
std::string paxHeaderName(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
  std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::string out = dir + "PaxHeaders.0";
  if (!file.empty() && file != ".") out += "/" + file;
  out = asciiPart(out).substr(0, kName.len);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string padded(std::string s) {
  s.resize((s.size() + kTarBlock - 1) / kTarBlock * kTarBlock, '\0');
  return s;
}

}  // namespace

std::string paxRecord(const std::string& key, const std::string& value) {
  size_t size = key.size() + value.size() + 3;  // blank, "=", newline
  size += std::to_string(size).size();
  std::string rec = std::to_string(size) + " " + key + "=" + value + "\n";
  if (rec.size() != size) {  // the length's own digits grew it by one
    rec = std::to_string(rec.size()) + " " + key + "=" + value + "\n";
  }
  return rec;
}

Expected<std::string> encodeTarHeader(const TarHeader& h) {
  for (std::string_view s : {h.name, h.linkname, h.uname, h.gname}) {
    if (s.find('\0') != std::string_view::npos) {
      return errorf("tar header for {}: a name holds a zero byte", h.name);
    }
  }
  if (!fitsOctal(h.devmajor, kDevMajor) || !fitsOctal(h.devminor, kDevMinor) ||
      !fitsOctal(h.mode, kMode)) {
    return errorf("tar header for {}: mode or device numbers too large", h.name);
  }
  std::map<std::string, std::string> recs = paxRecords(h);
  if (recs.empty()) return block(h, h.name, "", true);
  // A long name alone still fits ustar when it splits into prefix and name.
  std::string prefix, rest;
  if (recs.size() == 1 && recs.count("path") && splitName(h.name, prefix, rest)) {
    return block(h, rest, prefix, true);
  }

  std::string data;
  for (const auto& [k, v] : recs) data += paxRecord(k, v);
  TarHeader x;
  x.name = paxHeaderName(h.name);
  x.type = static_cast<TarType>('x');
  x.size = static_cast<int64_t>(data.size());
  std::string out = block(x, x.name, "", true);
  out += padded(std::move(data));
  out += block(h, h.name, "", false);
  return out;
}

}  // namespace nimb
