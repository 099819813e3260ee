// Runs an operation once more after renewing credentials when it fails for lack of
// authorisation.
#pragma once

#include <exception>
#include <functional>
#include <string_view>

#include <asio/awaitable.hpp>

namespace riro::TokenRefreshHelper {

// The user-info key (see core/transfers/ErrorUserInfo.hpp) holding an HTTP status.
inline constexpr std::string_view httpStatusKey = "httpStatus";

// Whether `error` is an authorisation failure, by the first of these that holds:
// 1. it implements ErrorUserInfo and its "httpStatus" is the integer 401 (any other value
//    decides nothing);
// 2. it is a std::exception whose what() contains "401";
// 3. ... or contains "unauthorized" in any letter case (Unicode case folding).
// Anything not derived from std::exception has no description, so only the first test applies.
// A null pointer is no failure at all.
bool isAuthorizationFailure(std::exception_ptr error);

// Runs `operation`; when it fails with an authorisation failure, runs `refreshAction` and then
// `operation` a second time, whose value or error is the result. Any other first failure, or
// a failure of the refresh, is rethrown as it was (its dynamic type intact, whatever it is).
// The refresh runs at most once and the operation at most twice, one after the other on the
// calling coroutine. A typical refresh is `[&] { return tokens.refresh(); }`.
template <typename T>
asio::awaitable<T> performWithRefresh(std::function<asio::awaitable<T>()> operation,
                                      std::function<asio::awaitable<void>()> refreshAction) {
  std::exception_ptr failure;
  try {
    co_return co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // Awaiting is not allowed inside a handler, so the decision comes after it.
  if (!isAuthorizationFailure(failure)) std::rethrow_exception(failure);
  co_await refreshAction();
  co_return co_await operation();
}

}  // namespace riro::TokenRefreshHelper
