#pragma once
// The recursive-descent parser of expression bodies.

#include <optional>
#include <string_view>

#include "expressions/lexer.h"
#include "expressions/nodes.h"

namespace nimb::expressions {

struct parser {
  lexer lex;
  token buf;
  bool looked = false;
  std::optional<Error> err;  // the first lexer error met
  int depth = 0;             // current recursion depth

  const token& peek();
  token take();

  Expected<nodePtr> parseExpression();
  Expected<nodePtr> parseBinary(int minLevel);
  Expected<nodePtr> parseUnary();
  Expected<nodePtr> parsePostfix(nodePtr n);
  Expected<nodePtr> parsePrimary();
};

// Fails with "empty expression" on a blank body.
Expected<parser> newParser(std::string_view body);

// How a token left over after a complete expression is reported: Validate
// shows it bare, Evaluate quoted.
enum class leftoverStyle { bare, quoted };

// Parses a whole body into a tree.
Expected<nodePtr> parseBody(std::string_view body, leftoverStyle style);

Expected<double> parseNumberLiteral(std::string_view text);

// The binding level of a binary operator, 0 when the text is none.
int precedence(std::string_view op);

}  // namespace nimb::expressions
