/*
 * Escapes control bytes for terminal display, one byte at a time, carrying one flag: whether the
 * previous byte was 0xC2, the UTF-8 lead of the C1 controls. escapeControls runs this over a
 * string. EscapingBuf runs it over everything written through it into dest_ and writes a held 0xC2
 * when destroyed. capText shortens text to a byte limit at a character boundary and adds an
 * ellipsis.
 */
#include "support/terminal_text.h"

#include <fmt/format.h>

#include "support/utf8.h"

namespace nimb {
namespace {

bool isControl(unsigned char c) {
  // Newline and tab pass through; every other C0 control and DEL gets escaped.
  return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
}

std::string escapeByte(unsigned char c) {
  return c == '\r' ? std::string("\\r") : fmt::format("\\x{:02x}", c);
}

// The bytes to write for c, given whether a 0xC2 came just before; updates
// that state. A C1 control is 0xC2 followed by 0x80 to 0x9F.
std::string step(unsigned char c, bool& pendingC2) {
  std::string out;
  if (pendingC2) {
    pendingC2 = false;
    if (c >= 0x80 && c <= 0x9f) return fmt::format("\\u00{:02x}", c);
    out += '\xc2';
  }
  // A 0xC2 is held back until the next byte decides; a second 0xC2 writes the first and holds
  // itself.
  if (c == 0xc2) {
    pendingC2 = true;
  } else if (isControl(c)) {
    out += escapeByte(c);
  } else {
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (char c : s) out += step(static_cast<unsigned char>(c), pending);
  // A 0xC2 at the very end has no follower, so it is written unchanged.
  if (pending) out += '\xc2';
  return out;
}

std::string capText(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = 0;
  while (end < max) {
    Utf8Char u = decodeUtf8(s, end);
    // An invalid byte counts as one byte. For "aé" with max 2: 'a' fits, é needs 2 bytes, so the
    // result is "a…".
    size_t len = u.len ? u.len : 1;
    if (end + len > max) break;
    end += len;
  }
  return std::string(s.substr(0, end)) + "…";
}

EscapingBuf::~EscapingBuf() {
  if (pendingC2_) dest_->sputc('\xc2');
}

bool EscapingBuf::put(unsigned char c) {
  std::string out = step(c, pendingC2_);
  return dest_->sputn(out.data(), static_cast<std::streamsize>(out.size())) ==
         static_cast<std::streamsize>(out.size());
}

EscapingBuf::int_type EscapingBuf::overflow(int_type c) {
  // A call with eof writes nothing and reports success through not_eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return put(static_cast<unsigned char>(traits_type::to_char_type(c))) ? c
                                                                        : traits_type::eof();
}

std::streamsize EscapingBuf::xsputn(const char* s, std::streamsize n) {
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (std::streamsize i = 0; i < n; i++) out += step(static_cast<unsigned char>(s[i]), pendingC2_);
  std::streamsize want = static_cast<std::streamsize>(out.size());
  // Reports all n input bytes as taken when every escaped byte was written, otherwise 0.
  return dest_->sputn(out.data(), want) == want ? n : 0;
}

// A held 0xC2 stays held across sync, since the next byte may still make it a C1 control.
int EscapingBuf::sync() { return dest_->pubsync(); }

}  // namespace nimb
