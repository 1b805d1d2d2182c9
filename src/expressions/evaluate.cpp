// The entry points: Validate, Evaluate, Interpolate.

#include "expressions/evaluate.h"

#include "expressions/parser.h"
#include "support/quote.h"

namespace nimb::expressions {
namespace {

// The end of the body that starts text (after "${{"): the first "}}"
// outside quotes. Backslashes mean nothing here.
std::optional<size_t> findClose(std::string_view text) {
  bool inDouble = false, inSingle = false;
  // The loop stops one short of the end so text[i + 1] stays in range, and a lone final } never
  // closes. For " 'a}}' }}" it returns 7, passing over the quoted }}.
  for (size_t i = 0; i + 1 < text.size(); i++) {
    char c = text[i];
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (!inDouble && !inSingle && c == '}' && text[i + 1] == '}') {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<Value> evaluateIn(std::string_view body, evalState& st) {
  // Validate parses with leftoverStyle::bare, and this path uses quoted.
  Expected<nodePtr> tree = parseBody(body, leftoverStyle::quoted);
  NIMB_TRY(tree);
  Expected<evalValue> v = (*tree)->eval(st);
  NIMB_TRY(v);
  return unwrap(std::move(*v));
}

Status Validate(std::string_view body) {
  Expected<nodePtr> tree = parseBody(body, leftoverStyle::bare);
  return tree.ok() ? Status() : Status(tree.error());
}

Expected<Value> Evaluate(std::string_view body, const Object& context) {
  evalState st{context};
  return evaluateIn(body, st);
}

Expected<std::string> Interpolate(std::string tmpl, const Object& context) {
  constexpr std::string_view kOpen = "${{";
  // A template with no opener is returned as is, without building any evaluation state.
  if (tmpl.find(kOpen) == std::string::npos) return tmpl;
  // One budget for the whole template: the output is bounded too.
  evalState st{context};
  std::string out;
  std::string_view rest = tmpl;
  for (size_t at; (at = rest.find(kOpen)) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    rest.remove_prefix(at + kOpen.size());
    std::optional<size_t> close = findClose(rest);
    // The error quotes the whole template, not just the unclosed span.
    if (!close) return errorf("unterminated expression in {}", quote(tmpl));
    Expected<Value> v = evaluateIn(rest.substr(0, *close), st);
    NIMB_TRY(v);
    std::string text = Stringify(*v);
    // Each span's text is charged, so many small spans still add up against the one budget.
    NIMB_TRY(st.charge(text.size()));
    out += text;
    // This skips the body and its }}. For "a ${{ 1 }} b", out holds "a " and the text of 1, and
    // rest is " b".
    rest.remove_prefix(*close + 2);
  }
  out.append(rest);
  return out;
}

}  // namespace nimb::expressions
