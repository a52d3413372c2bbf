// Error values and Result<T>: every fallible call returns one; no exception
// crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kovo {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// "prefix: cause", the one way errors gain context.
[[nodiscard]] inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.message();
  return Error(std::move(text));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace kovo

#define KOVO_CONCAT_INNER(a, b) a##b
#define KOVO_CONCAT(a, b) KOVO_CONCAT_INNER(a, b)

// Returns the error of a Status or Result expression from the calling function.
#define RETURN_IF_ERROR(expr)                                 \
  do {                                                        \
    if (auto kovo_status_ = (expr); !kovo_status_.has_value()) \
      return ::std::unexpected(std::move(kovo_status_).error()); \
  } while (false)

// ASSIGN_OR_RETURN(auto x, f()): declares x from the value or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(KOVO_CONCAT(kovo_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                   \
  auto tmp = (expr);                                            \
  if (!tmp.has_value()) return ::std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
