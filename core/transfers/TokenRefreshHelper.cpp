/*
 * Decides whether a captured exception is an authorisation failure by rethrowing it twice. The
 * first rethrow reads an ErrorUserInfo status; if that decides nothing, the second searches a
 * std::exception's description.
 */
#include "core/transfers/TokenRefreshHelper.hpp"

#include <string>
#include <variant>

#include "core/transfers/ErrorUserInfo.hpp"
#include "platform/UnicodeText.hpp"

namespace riro::TokenRefreshHelper {
namespace {

constexpr std::int64_t kUnauthorized = 401;

bool hasUnauthorizedStatus(const ErrorUserInfo& error) {
  const UserInfo info = error.userInfo();
  const auto status = info.find(httpStatusKey);
  if (status == info.end()) return false;
  // Only an int64 status of 401 counts; a string "401" or a value of another kind is no match.
  const auto* code = std::get_if<std::int64_t>(&status->second);
  return code && *code == kUnauthorized;
}

bool describesUnauthorized(const char* description) {
  const std::string_view text = description ? description : "";
  return text.find("401") != std::string_view::npos || platform::containsIgnoringCase(text, "unauthorized");
}

}  // namespace

bool isAuthorizationFailure(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ErrorUserInfo& withInfo) {
    try {
      if (hasUnauthorizedStatus(withInfo)) return true;
    } catch (...) {
      // User info that cannot be read decides nothing.
    }
  } catch (...) {
  }
  // Rethrown again so that an error whose status is not 401 can still match by its text.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& described) {
    return describesUnauthorized(described.what());
  } catch (...) {
  }
  return false;
}

}  // namespace riro::TokenRefreshHelper
