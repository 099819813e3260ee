// Where a storage back end gets the access token it presents to its service.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

namespace riro {

// Operations are coroutines that fail by throwing through co_await; they may be called from
// any task, and an implementation that holds state guards it itself.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;

  // The token to present to the service.
  virtual asio::awaitable<std::string> accessToken() = 0;

  // Obtains a fresh token, so that the next accessToken() yields it.
  virtual asio::awaitable<void> refresh() = 0;
};

}  // namespace riro
