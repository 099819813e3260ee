#include "core/transfers/ReconciliationHelpers.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/transfers/RetryPolicy.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/BoundedFileRead.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/FileLock.hpp"
#include "platform/HttpSession.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Url.hpp"

namespace riro::ReconciliationHelpers {
namespace {

namespace fs = std::filesystem;
namespace constants = RiroVarudozadiConstants;
using platform::HttpRequest;
using platform::HttpResponse;
// Keeps the main application's key order through a rewrite.
using Json = nlohmann::ordered_json;

constexpr std::string_view kUploadsKey = "uploads";
constexpr std::string_view kTimestampKey = "timestamp";
constexpr std::string_view kFailedAttemptsKey = "failedAttempts";
constexpr std::string_view kLastFailedAttemptKey = "lastFailedAttempt";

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

std::string storeDate(Date date) {
  return platform::DateFormatting::iso8601(Date::fromUnixSeconds(std::floor(date.unixSeconds())));
}

// Exactly "YYYY-MM-DDThh:mm:ssZ", with fields in range.
std::optional<Date> parseStoreDate(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  return platform::DateFormatting::parseIso8601(text);
}

std::optional<Json> readStore(const fs::path& in) {
  const std::optional<std::string> bytes = platform::readWholeFile(in, maxStoreBytes);
  if (!bytes) return std::nullopt;
  Json root = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::nullopt;
  return root;
}

// The entry object for `filePath`, or null when the store has none.
Json* entryIn(Json& root, const std::string& filePath) {
  if (!root.is_object()) return nullptr;
  const auto uploads = root.find(kUploadsKey);
  if (uploads == root.end() || !uploads->is_object()) return nullptr;
  const auto entry = uploads->find(filePath);
  if (entry == uploads->end() || !entry->is_object()) return nullptr;
  return &*entry;
}

// A JSON number (or boolean) as a count, truncated toward zero; absent when it does not fit.
std::optional<std::int64_t> countIn(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(count);
  }
  if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // [-2^63, 2^63): the doubles whose conversion to int64 is defined.
    if (!(truncated >= -0x1p63 && truncated < 0x1p63)) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
  }
  return std::nullopt;
}

std::optional<std::int64_t> failedAttemptsOf(const Json& entry) {
  const auto count = entry.find(kFailedAttemptsKey);
  return count == entry.end() ? std::nullopt : countIn(*count);
}

std::optional<Date> lastFailedAttemptOf(const Json& entry) {
  const auto date = entry.find(kLastFailedAttemptKey);
  if (date == entry.end() || !date->is_string()) return std::nullopt;
  return parseStoreDate(date->get_ref<const std::string&>());
}

std::optional<Json> readEntry(const fs::path& in, const std::string& filePath) {
  std::optional<Json> root = readStore(in);
  if (!root) return std::nullopt;
  Json* entry = entryIn(*root, filePath);
  if (entry == nullptr) return std::nullopt;
  return std::move(*entry);
}

// Read-change-write of one entry under the store's lock. `change` edits the entry and returns
// false to leave the file alone. True when the file was rewritten.
template <typename Change>
bool changeEntry(const fs::path& in, const std::string& filePath, Date now, Change change) {
  std::error_code error;
  // A missing store gets no lock file either: nothing is created beside a store that is not there.
  if (!fs::is_regular_file(in, error)) return false;
  try {
    fs::path lockFile = in;
    lockFile += lockSuffix;
    const platform::FileLock lock = platform::FileLock::exclusive(lockFile);
    std::optional<Json> root = readStore(in);
    if (!root) return false;
    Json* entry = entryIn(*root, filePath);
    if (entry == nullptr || !change(*entry)) return false;
    (*root)[kTimestampKey] = storeDate(now);
    const std::string text = root->dump(2);
    // The main application's file keeps its mode (the umask still applies, as to any new file).
    const fs::perms mode = fs::status(in).permissions() & fs::perms::mask;
    platform::writeFileAtomically(in, text, static_cast<unsigned>(mode));
    return true;
  } catch (const std::exception&) {
    return false;  // no lock, unserialisable key, failed write: the old file stays
  }
}

}  // namespace

fs::path uploadsFileURL(const fs::path& appSupport) { return appSupport / storeFolderName / storeFileName; }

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

std::optional<std::int64_t> getFailedAttempts(const fs::path& in, const std::string& filePath) {
  const std::optional<Json> entry = readEntry(in, filePath);
  return entry ? failedAttemptsOf(*entry) : std::nullopt;
}

std::optional<Date> getLastFailedAttempt(const fs::path& in, const std::string& filePath) {
  const std::optional<Json> entry = readEntry(in, filePath);
  return entry ? lastFailedAttemptOf(*entry) : std::nullopt;
}

std::optional<std::int64_t> incrementFailedAttempts(const fs::path& in, const std::string& filePath, Date now) {
  std::optional<std::int64_t> newCount;
  const bool written = changeEntry(in, filePath, now, [&](Json& entry) {
    const std::optional<std::int64_t> count = failedAttemptsOf(entry);
    if (count == std::numeric_limits<std::int64_t>::max()) return false;  // one more does not fit
    newCount = count.value_or(0) + 1;
    entry[kFailedAttemptsKey] = *newCount;
    entry[kLastFailedAttemptKey] = storeDate(now);
    return true;
  });
  return written ? newCount : std::nullopt;
}

std::optional<std::int64_t> incrementFailedAttempts(const fs::path& in, const std::string& filePath) {
  return incrementFailedAttempts(in, filePath, Date::now());
}

void resetFailedAttempts(const fs::path& in, const std::string& filePath, Date now) {
  changeEntry(in, filePath, now, [](Json& entry) {
    entry[kFailedAttemptsKey] = 0;
    return true;
  });
}

void resetFailedAttempts(const fs::path& in, const std::string& filePath) {
  resetFailedAttempts(in, filePath, Date::now());
}

bool shouldAttemptReconciliation(const fs::path& in, const std::string& filePath, std::int64_t cap, double ttlSeconds,
                                 Date now) {
  const auto expired = [&](std::optional<std::int64_t> count, std::optional<Date> lastFailure) {
    return !(count && *count < cap) && lastFailure && now.secondsSince(*lastFailure) > ttlSeconds;
  };
  const std::optional<std::int64_t> count = getFailedAttempts(in, filePath);
  if (count && *count < cap) return true;
  const std::optional<Date> lastFailure = getLastFailedAttempt(in, filePath);
  if (!lastFailure) return true;
  if (!expired(count, lastFailure)) return false;
  // The reset decides again under the lock, so a failure counted meanwhile by another process
  // is not wiped out.
  changeEntry(in, filePath, now, [&](Json& entry) {
    if (!expired(failedAttemptsOf(entry), lastFailedAttemptOf(entry))) return false;
    entry[kFailedAttemptsKey] = 0;
    return true;
  });
  return true;
}

bool shouldAttemptReconciliation(const fs::path& in, const std::string& filePath, std::int64_t cap,
                                 double ttlSeconds) {
  return shouldAttemptReconciliation(in, filePath, cap, ttlSeconds, Date::now());
}

}  // namespace riro::ReconciliationHelpers
