#include "core/transfers/UploadsStore.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.hpp"
#include "platform/BoundedFileRead.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/FileLock.hpp"

namespace riro::ReconciliationHelpers {
namespace {

namespace fs = std::filesystem;
// Keeps the main application's key order through a rewrite.
using Json = nlohmann::ordered_json;

constexpr std::string_view kUploadsKey = "uploads";
constexpr std::string_view kTimestampKey = "timestamp";
constexpr std::string_view kFailedAttemptsKey = "failedAttempts";
constexpr std::string_view kLastFailedAttemptKey = "lastFailedAttempt";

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
