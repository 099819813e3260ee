#include "core/transfers/ReconciliationHelpers.hpp"

#include <charconv>
#include <exception>
#include <limits>
#include <utility>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include "core/transfers/RetryPolicy.hpp"
#include "platform/HttpSession.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Url.hpp"

namespace riro::ReconciliationHelpers {
namespace {

namespace constants = RiroVarudozadiConstants;
using platform::HttpRequest;
using platform::HttpResponse;

// Once the awaiting task is cancelled, Asio makes every further co_await of a coroutine throw;
// the probes, which never fail, look before each one and end quietly instead. (Reading the
// state is no such co_await.)
bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Sends through the shared session; absent for anything but an answer, and without any request
// for an address that is not http or https. Callers look for cancellation first.
asio::awaitable<std::optional<HttpResponse>> answerTo(HttpRequest request) {
  const std::optional<platform::Url> url = platform::Url::parse(request.url);
  if (!url || !url->isHttp()) co_return std::nullopt;
  std::optional<HttpResponse> response;
  try {
    response = co_await platform::HttpSession::shared().send(std::move(request));
  } catch (const std::exception&) {
    // Transport failures, time-outs, cancellation: the caller cannot act on them.
  }
  co_return response;
}

// "+7", "-3", "42": an optional sign and decimal digits only, within int64.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The offset a 308 or 2xx answer gives: its "Range" last index plus 1, or 0 when unreadable.
std::optional<std::int64_t> nextOffset(const HttpResponse& response) {
  if (response.status != 308 && (response.status < 200 || response.status > 299)) return std::nullopt;
  const std::optional<std::string_view> range = response.header("Range");
  if (!range) return 0;
  const auto dash = range->find('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view last = trimmedSpacesAndTabs(range->substr(dash + 1));
  const std::optional<std::int64_t> index = signedDecimal(last);
  if (!index) return 0;
  if (*index == std::numeric_limits<std::int64_t>::max()) return std::nullopt;  // no next offset fits
  return *index + 1;
}

}  // namespace

asio::awaitable<std::optional<std::int64_t>> probeResumableSessionSync(std::string sessionURLString,
                                                                      std::int64_t totalBytes, double timeout) {
  HttpRequest request{.method = "PUT", .url = std::move(sessionURLString), .timeoutSeconds = timeout};
  request.headers.push_back({"Content-Length", "0"});
  request.headers.push_back({"Content-Range", "bytes */" + std::to_string(totalBytes)});
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  const std::optional<HttpResponse> response = co_await answerTo(std::move(request));
  co_return response ? nextOffset(*response) : std::nullopt;
}

asio::awaitable<std::optional<std::int64_t>> probeResumableSessionWithRetries(std::string sessionURLString,
                                                                             std::int64_t totalBytes,
                                                                             std::int64_t maxAttempts) {
  // An address that can never be requested gets no attempts and no waits.
  const std::optional<platform::Url> url = platform::Url::parse(sessionURLString);
  if (maxAttempts < 1 || !url || !url->isHttp()) co_return std::nullopt;
  for (std::int64_t attempt = 0; attempt < maxAttempts; ++attempt) {
    // A cancelled task can neither ask nor wait any more: what is left of the loop would end
    // at once with nothing, so it ends here.
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
    const std::optional<std::int64_t> offset =
        co_await probeResumableSessionSync(sessionURLString, totalBytes, constants::defaultProbeTimeoutSeconds);
    if (offset) co_return offset;
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
    co_await RetryPolicy::sleep(attempt + 1, constants::defaultRetryBaseDelaySeconds,
                                constants::retryPolicyMaxDelaySeconds);
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::int64_t>> probeResumableSessionFallback(std::string sessionURLString,
                                                                          std::int64_t /*totalBytes*/) {
  HttpRequest request{.url = std::move(sessionURLString), .timeoutSeconds = constants::fallbackProbeTimeoutSeconds};
  request.headers.push_back({"Range", "bytes=0-0"});
  request.maxBodyBytes = 0;  // the status is the answer; the resource is never downloaded
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  const std::optional<HttpResponse> response = co_await answerTo(std::move(request));
  if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
  co_return 0;
}

bool isLikelyValidSessionURL(std::string_view text) {
  if (platform::trimmingWhitespaceAndNewlines(text).size() != text.size()) return false;
  const std::optional<platform::Url> url = platform::Url::parse(text);
  if (!url || url->scheme() != "https" || !url->host()) return false;
  return platform::userPerceivedLength(text) >= static_cast<std::size_t>(constants::minimumURLLength);
}

}  // namespace riro::ReconciliationHelpers
