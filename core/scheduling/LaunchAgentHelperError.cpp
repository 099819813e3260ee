/*
 * Gives LaunchAgentHelperError its one fixed message, even for a Case value outside the
 * enumerators.
 */
#include "core/scheduling/LaunchAgentHelperError.hpp"

namespace riro {

const char* LaunchAgentHelperError::what() const noexcept {
  switch (case_) {
    case Case::invalidPlist: return "Invalid plist format or content.";
  }
  return "Invalid plist format or content.";
}

}  // namespace riro
