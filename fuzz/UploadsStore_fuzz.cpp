// The uploads store's operations on an arbitrary store: a few increments, resets, decisions and
// reads on a few entries. After each: a file that changed is JSON, was changed by an operation
// that writes, and differs only in the keys the store owns of that one entry and the root's
// "timestamp"; an increment that refuses, a read and a decision to wait leave it as it was.
// Counts read back as the store defines them, an increment adds one to a readable count, a
// reset leaves 0, and the store is never created.
//
// Input: one byte (bit 7: no store at all; bits 0-2: operations - 1), one byte per operation
// (bits 0-1: increment, reset, decision, read; bits 2-3: which entry; bits 4-5: the decision's
// cap; bits 6-7: its time to live), then the store's bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/transfers/UploadsStore.hpp"

namespace Store = riro::ReconciliationHelpers;
using Json = nlohmann::ordered_json;

namespace {

const std::string kPaths[] = {"/home/u/a.txt", "/b", "", "/ü/ß"};
constexpr std::int64_t kCaps[] = {0, 1, 3, std::numeric_limits<std::int64_t>::max()};
constexpr double kTimesToLive[] = {0, 3600, 86400 * 30, 1e12};

std::optional<std::string> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<Json> parsed(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  Json root = Json::parse(*bytes, nullptr, false);
  if (root.is_discarded()) return std::nullopt;
  return root;
}

// The entry the store would change: an object under an object "uploads" of an object root.
const Json* entryOf(const std::optional<Json>& root, const std::string& path) {
  if (!root || !root->is_object()) return nullptr;
  const auto uploads = root->find("uploads");
  if (uploads == root->end() || !uploads->is_object()) return nullptr;
  const auto entry = uploads->find(path);
  return entry == uploads->end() || !entry->is_object() ? nullptr : &*entry;
}

// "failedAttempts" as the store reads it: a number truncated toward zero, booleans as 0 and 1,
// absent for anything else or outside int64.
std::optional<std::int64_t> countOf(const Json* entry) {
  if (entry == nullptr) return std::nullopt;
  const auto value = entry->find("failedAttempts");
  if (value == entry->end()) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_unsigned()) {
    const auto count = value->get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(count);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double truncated = std::trunc(value->get<double>());
    if (!(truncated >= -0x1p63 && truncated < 0x1p63)) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
  }
  return std::nullopt;
}

// `after` is `before` with at most the owned keys of `path`'s entry and the root's "timestamp"
// changed, every key in its place.
bool changedOnlyOwnedKeys(const Json& before, const Json& after, const std::string& path) {
  if (!after.is_object() || after.size() < before.size()) return false;
  auto b = before.begin();
  auto a = after.begin();
  for (; b != before.end(); ++b, ++a) {
    if (a.key() != b.key()) return false;
    if (b.key() == "timestamp") continue;
    if (b.key() != "uploads") {
      if (*a != *b) return false;
      continue;
    }
    if (!a->is_object() || a->size() != b->size()) return false;
    for (auto be = b->begin(), ae = a->begin(); be != b->end(); ++be, ++ae) {
      if (ae.key() != be.key()) return false;
      if (be.key() != path) {
        if (*ae != *be) return false;
        continue;
      }
      Json owned = *be;
      Json changed = *ae;
      for (const char* key : {"failedAttempts", "lastFailedAttempt"}) {
        owned.erase(key);
        changed.erase(key);
      }
      // Keys the entry lacked are added at its end; the others keep their places.
      if (changed != owned) return false;
    }
  }
  // Only a "timestamp" the store lacked may be added.
  return a == after.end() || (a.key() == "timestamp" && std::next(a) == after.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Removed when the run ends (libFuzzer ends by exit()).
  static const struct Directory {
    std::filesystem::path path;
    Directory() {
      std::string pattern = (std::filesystem::temp_directory_path() / "harborlift-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  const std::filesystem::path& directory = scratch.path;
  if (size < 1) return 0;
  const bool absent = (data[0] & 0x80) != 0;
  const std::size_t operations = (data[0] & 7u) + 1;
  if (size < 1 + operations) return 0;
  const std::uint8_t* script = data + 1;
  const std::string initial(reinterpret_cast<const char*>(data + 1 + operations), size - 1 - operations);

  const std::filesystem::path file = directory / Store::storeFileName;
  std::filesystem::remove(file);
  if (!absent) std::ofstream(file, std::ios::binary) << initial;

  riro::Date now = riro::Date::fromUnixSeconds(1709294400);  // 2024-03-01T12:00:00Z
  for (std::size_t i = 0; i < operations; ++i) {
    now = riro::Date::fromUnixSeconds(now.unixSeconds() + 61.5);
    const std::uint8_t op = script[i];
    const std::string& path = kPaths[(op >> 2) & 3];
    const std::optional<std::string> before = contents(file);
    const std::optional<Json> root = parsed(before);
    const Json* entry = entryOf(root, path);
    const std::optional<std::int64_t> count = countOf(entry);
    bool mayWrite = false;

    switch (op & 3) {
      case 0: {
        const auto counted = Store::incrementFailedAttempts(file, path, now);
        if (counted) {
          mayWrite = true;
          if (entry == nullptr || counted != count.value_or(0) + 1) __builtin_trap();
          if (Store::getFailedAttempts(file, path) != counted) __builtin_trap();
          const auto last = Store::getLastFailedAttempt(file, path);
          if (!last || last->unixSeconds() != std::floor(now.unixSeconds())) __builtin_trap();
        } else if (entry != nullptr && count != std::numeric_limits<std::int64_t>::max()) {
          __builtin_trap();  // an entry it could count refused
        }
        break;
      }
      case 1: {
        const auto lastBefore = Store::getLastFailedAttempt(file, path);
        Store::resetFailedAttempts(file, path, now);
        mayWrite = true;
        if (entry != nullptr) {
          if (Store::getFailedAttempts(file, path) != 0) __builtin_trap();
          if (Store::getLastFailedAttempt(file, path) != lastBefore) __builtin_trap();
        }
        break;
      }
      case 2: {
        const std::int64_t cap = kCaps[(op >> 4) & 3];
        const double ttl = kTimesToLive[op >> 6];
        const auto last = Store::getLastFailedAttempt(file, path);
        const bool below = count && *count < cap;
        const bool expired = !below && last && now.secondsSince(*last) > ttl;
        if (Store::shouldAttemptReconciliation(file, path, cap, ttl, now) != (below || !last || expired)) {
          __builtin_trap();
        }
        mayWrite = expired;
        if (expired && entry != nullptr && Store::getFailedAttempts(file, path) != 0) __builtin_trap();
        break;
      }
      default:
        if (Store::getFailedAttempts(file, path) != count) __builtin_trap();
        if (Store::getLastFailedAttempt(file, path) && entry == nullptr) __builtin_trap();
        break;
    }

    const std::optional<std::string> after = contents(file);
    if (absent && after) __builtin_trap();  // the store is never created
    if (after == before) continue;
    if (!mayWrite || !after) __builtin_trap();
    const std::optional<Json> rewritten = parsed(after);
    if (!rewritten || !root || !changedOnlyOwnedKeys(*root, *rewritten, path)) __builtin_trap();
  }
  return 0;
}
