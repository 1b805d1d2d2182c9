#pragma once
// Errors are values: every fallible operation returns a Status or a
// Result<T>, and the entry prints the error once.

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
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::move(v)) {}      // NOLINT
  Result(Error e) : v_(std::move(e)) {}  // NOLINT
  Result(Status s) : v_(std::move(s.error())) {}  // NOLINT: only from a failed Status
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

// Return early from the enclosing function when a Status fails.
#define NIMB_TRY(expr)                  \
  do {                                  \
    ::nimb::Status nimb_st_ = (expr);   \
    if (!nimb_st_.ok()) return nimb_st_.error(); \
  } while (0)
