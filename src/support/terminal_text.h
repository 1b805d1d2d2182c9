#pragma once
// Text from elsewhere (a server's messages, names, log text) shown on a
// terminal: control characters and escape sequences are written as visible
// escapes, so such text can neither forge lines of this program nor move the
// cursor or recolour the screen. Newlines and tabs stay as they are.

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace nimb {

// ESC, CR and the other C0 controls but newline and tab, DEL, and the C1
// controls (U+0080 to U+009F) as "\r", "\xNN" or "\u00NN".
std::string escapeControls(std::string_view s);

// At most max bytes of s, cut on a character boundary and marked with "…"
// when cut.
std::string capText(std::string_view s, size_t max);

// A stream buffer that escapes as escapeControls() on the way to dest.
class EscapingBuf : public std::streambuf {
 public:
  explicit EscapingBuf(std::streambuf* dest) : dest_(dest) {}
  ~EscapingBuf() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool put(unsigned char c);

  std::streambuf* dest_;
  bool pendingC2_ = false;  // a 0xC2 lead byte waits for its second byte
};

}  // namespace nimb
