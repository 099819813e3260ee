// A token source for tests and tools: always the same token.
#pragma once

#include "core/providers/TokenProvider.hpp"

namespace riro {

// Holds no state, so its operations need no lock to be safe from any thread or task.
class MockTokenProvider final : public TokenProvider {
 public:
  // "stub-grant"; never fails.
  asio::awaitable<std::string> accessToken() override;
  // Does nothing; never fails.
  asio::awaitable<void> refresh() override;
};

}  // namespace riro
