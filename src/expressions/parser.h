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

  Result<nodePtr> parseExpression();
  Result<nodePtr> parseBinary(int minLevel);
  Result<nodePtr> parseUnary();
  Result<nodePtr> parsePostfix(nodePtr n);
  Result<nodePtr> parsePrimary();
};

// Fails with "empty expression" on a blank body.
Result<parser> newParser(std::string_view body);

// How a token left over after a complete expression is reported: Validate
// shows it bare, Evaluate quoted.
enum class leftoverStyle { bare, quoted };

// Parses a whole body into a tree.
Result<nodePtr> parseBody(std::string_view body, leftoverStyle style);

Result<double> parseNumberLiteral(std::string_view text);

// The binding level of a binary operator, 0 when the text is none.
int precedence(std::string_view op);

}  // namespace nimb::expressions
