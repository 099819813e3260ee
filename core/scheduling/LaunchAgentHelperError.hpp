// The one failure of the launch-agent helpers that is not a platform error.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace riro {

// A property list that was read but whose top level is not a dictionary with string keys.
// Equal errors have the same case; there is no failure reason, recovery suggestion or help
// anchor beyond what().
class LaunchAgentHelperError : public std::exception {
 public:
  enum class Case { invalidPlist };

  static LaunchAgentHelperError invalidPlist() { return LaunchAgentHelperError(Case::invalidPlist); }

  explicit LaunchAgentHelperError(Case errorCase) : case_(errorCase) {}

  Case errorCase() const { return case_; }

  // "Invalid plist format or content."
  const char* what() const noexcept override;

  friend bool operator==(const LaunchAgentHelperError& a, const LaunchAgentHelperError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace riro

template <>
struct std::hash<riro::LaunchAgentHelperError> {
  std::size_t operator()(const riro::LaunchAgentHelperError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.errorCase()));
  }
};
