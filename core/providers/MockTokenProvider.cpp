/*
 * Both coroutines finish at once: the token is a constant and refresh changes nothing.
 */
#include "core/providers/MockTokenProvider.hpp"

namespace riro {

asio::awaitable<std::string> MockTokenProvider::accessToken() { co_return "stub-grant"; }

asio::awaitable<void> MockTokenProvider::refresh() { co_return; }

}  // namespace riro
