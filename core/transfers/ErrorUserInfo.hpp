// Extra facts an error carries beside its description, by key, such as "httpStatus".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace riro {

// A user-info value of a kind nothing here looks into (a real, a date, a nested error): it is
// present, but equals no integer or text.
struct OtherUserInfoValue {
  friend bool operator==(const OtherUserInfoValue&, const OtherUserInfoValue&) = default;
};

using UserInfoValue = std::variant<std::int64_t, std::string, OtherUserInfoValue>;
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

// Implemented by error types that carry user info, next to std::exception:
//
//   class UploadError : public std::runtime_error, public ErrorUserInfo {
//     UserInfo userInfo() const override { return {{"httpStatus", std::int64_t{401}}}; }
//   };
//
// Code that examines a failure catches `const ErrorUserInfo&` (public inheritance, so the
// catch matches) and reads the map; errors without it have no user info.
class ErrorUserInfo {
 public:
  virtual ~ErrorUserInfo() = default;
  virtual UserInfo userInfo() const = 0;

 protected:
  ErrorUserInfo() = default;
  ErrorUserInfo(const ErrorUserInfo&) = default;
  ErrorUserInfo& operator=(const ErrorUserInfo&) = default;
};

}  // namespace riro
