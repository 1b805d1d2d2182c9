#pragma once
// Errors are values: every fallible operation returns a Status or a
// Expected<T>, and the entry prints the error once.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace nimb {

// What a caller may need to tell apart without parsing text.
enum class ErrorKind {
  Generic,
  Deadline,   // a context's deadline passed
  Cancelled,  // a context was cancelled (interrupt)
  Api,        // the control plane answered with a failure status
  Usage,      // a malformed command line: the program exits with status 2
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Generic;
  // Set when kind == Api (the apiError record): the HTTP status, the code
  // ("http_error" when the answer carried none) and the message.
  int status = 0;
  std::string code;
  std::string message;

  const std::string& what() const { return text; }
};

// A new error from a format and its values (fmt syntax; use quote() for %q).
template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  Error e;
  e.text = fmt::format(f, std::forward<Args>(args)...);
  return e;
}

// A malformed command line (an unknown option, an option without value).
template <typename... Args>
Error usageErrorf(fmt::format_string<Args...> f, Args&&... args) {
  Error e = errorf(f, std::forward<Args>(args)...);
  e.kind = ErrorKind::Usage;
  return e;
}

// "%s: %w": prefix the cause's text and keep the cause inspectable.
inline Error wrap(std::string_view prefix, Error cause) {
  cause.text = std::string(prefix) + ": " + cause.text;
  return cause;
}

// Success or one error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : err_(std::move(e)) {}  // NOLINT: implicit on purpose
  static Status OK() { return Status(); }
  bool ok() const { return !err_.has_value(); }
  const Error& error() const { return *err_; }
  Error& error() { return *err_; }

 private:
  std::optional<Error> err_;
};

// A value or one error.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T v) : v_(std::move(v)) {}      // NOLINT
  Expected(Error e) : v_(std::move(e)) {}  // NOLINT
  Expected(Status s) : v_(std::move(s.error())) {}  // NOLINT: only from a failed Status
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace nimb

// Return the error from the enclosing function when a Status or an Expected
// fails: NIMB_TRY(write(...)); or, keeping the value, NIMB_TRY(r); after
// Expected<T> r = ...;. A named Expected is looked at, not moved from.
#define NIMB_TRY(expr)                             \
  do {                                             \
    auto&& nimb_st_ = (expr);                      \
    if (!nimb_st_.ok()) return nimb_st_.error();   \
  } while (0)

#define NIMB_CONCAT_INNER_(a, b) a##b
#define NIMB_CONCAT_(a, b) NIMB_CONCAT_INNER_(a, b)
// Declares (or assigns) lhs from the value of an Expected, or returns its error:
//   NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"limit"}));
#define NIMB_TRY_ASSIGN(lhs, ...) \
  NIMB_TRY_ASSIGN_IMPL_(NIMB_CONCAT_(nimb_result_, __LINE__), lhs, __VA_ARGS__)
#define NIMB_TRY_ASSIGN_IMPL_(tmp, lhs, ...)    \
  auto tmp = (__VA_ARGS__);                     \
  if (!tmp.ok()) return tmp.error();            \
  lhs = std::move(*tmp)
