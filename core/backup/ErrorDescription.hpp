// How the backup and restore runs name a failure in their reports and summaries.
#pragma once

#include <exception>
#include <string>

namespace riro {

// The error's own text, or "unknown error" for one that is not a std::exception.
inline std::string describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace riro
