#pragma once
// Tokens of an expression body.

#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb::expressions {

enum class tokKind { tokEOF, tokIdent, tokNumber, tokString, tokOp, tokPunct };

struct token {
  tokKind kind = tokKind::tokEOF;
  // The source slice; for a string literal its unescaped content.
  std::string text;
};

struct lexer {
  std::string_view s;
  size_t pos = 0;

  Expected<token> next();
};

bool isNumberStart(std::string_view s, size_t pos);
// The end of the number literal starting at pos (isNumberStart holds there).
size_t scanNumber(std::string_view s, size_t pos);

}  // namespace nimb::expressions
