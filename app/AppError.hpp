// A failure of the main application's logic that the user can act on: its message names the
// bad input or the missing piece ("… is not in the catalogue", "No backup destination is set").
#pragma once

#include <stdexcept>

namespace harborlift {

class AppError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace harborlift
