// The JSON forms of the provider records failed to decode.
#pragma once

#include <stdexcept>

namespace riro {

// A data error: a required key is missing, a value has the wrong JSON type, or a string is not
// one of the values it must be. what() names the key and the problem.
class ProviderDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace riro
