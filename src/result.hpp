#pragma once
// Every fallible operation answers its value or one human-readable message.
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace quillbox {

template <class T>
using Result = std::expected<T, std::string>;

/// The error half of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

/// What a caught exception says of its cause, in words for the page: "the program ran out of memory"
/// for a failed allocation, never the bare name of its type.
std::string exception_detail(std::exception_ptr error);

/// `Result<R>` for a plain answer type R (`Result<void>` for void); a Result stays as it is.
template <class R>
struct AsResult {
  using type = Result<R>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};

namespace detail {
// The value of a successful Result for QB_TRY; nothing for Result<void>.
template <class R>
auto take_value(R&& result) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}
}  // namespace detail

}  // namespace quillbox

// Propagates a failed Result from the enclosing function; evaluates to the value otherwise.
#define QB_TRY(expr)                                                   \
  ({                                                                   \
    auto&& qb_try_result_ = (expr);                                    \
    if (!qb_try_result_) return ::quillbox::fail(std::move(qb_try_result_).error()); \
    ::quillbox::detail::take_value(std::move(qb_try_result_));         \
  })
