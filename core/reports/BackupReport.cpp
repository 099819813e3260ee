/*
 * Converts backup reports to and from JSON and hashes them. Decoding goes through small readers
 * that each check one JSON type and throw BackupReportDecodingError naming the key, so the first
 * bad field in reading order ends the decode; decodeBackupReports prefixes that message with the
 * element index. Encoding builds ordered objects so keys come out in field order, and the list is
 * written as one compact array. The hash mixes the fields in declaration order.
 */
#include "core/reports/BackupReport.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace riro {
namespace {

using Json = nlohmann::json;

// Every decoding message has this shape, e.g. "\"success\": expected true or false, found string".
[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw BackupReportDecodingError("\"" + std::string(key) + "\": " + std::string(problem));
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected, const Json& value) {
  fail(key, "expected " + std::string(expected) + ", found " + value.type_name());
}

// The value under `key`; nullptr when the key is missing or its value is null.
const Json* find(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  // A null value counts as missing, so a null optional reads as absent and a null required key
  // fails as "missing".
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& required(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (value == nullptr) fail(key, "missing");
  return *value;
}

std::int64_t integer(const Json& value, std::string_view key) {
  // is_number_integer is also true for unsigned values, so this case comes first to catch values
  // above the int64 maximum, e.g. 9223372036854775808, before they are read as int64.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(key, "out of the 64-bit integer range");
    }
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A float is accepted only if finite and whole: 3.0 gives 3, while 3.5 fails because trunc gives
  // 3.0, which differs from 3.5.
  if (value.is_number_float()) {
    // 2^63 is exact as a double; every integral double below it in magnitude fits.
    constexpr double kLimit = 9223372036854775808.0;
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) fail(key, "expected an integer");
    // The accepted range is [-2^63, 2^63): 1e19 fails, and -2^63 itself is int64's minimum, so it
    // still converts.
    if (number >= kLimit || number < -kLimit) fail(key, "out of the 64-bit integer range");
    return static_cast<std::int64_t>(number);
  }
  // wrongType never returns, so nothing follows it; strings and booleans end here.
  wrongType(key, "an integer", value);
}

bool boolean(const Json& value, std::string_view key) {
  if (!value.is_boolean()) wrongType(key, "true or false", value);
  return value.get<bool>();
}

std::string string(const Json& value, std::string_view key) {
  if (!value.is_string()) wrongType(key, "a string", value);
  return value.get<std::string>();
}

std::vector<std::string> strings(const Json& value, std::string_view key) {
  if (!value.is_array()) wrongType(key, "an array of strings", value);
  std::vector<std::string> result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Each element is checked under an indexed key, so a bad one is reported as e.g.
    // "failedFiles[1]".
    result.push_back(string(value[i], std::string(key) + "[" + std::to_string(i) + "]"));
  }
  return result;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (value == nullptr) return std::nullopt;
  // A present value of the wrong type still fails; only missing or null yields nullopt.
  return string(*value, key);
}

template <typename T>
void combine(std::size_t& seed, const T& value) {
  // Folds one value's std::hash into the running seed; the shifts make the result depend on the
  // order of the calls.
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// The parameters take uploaded before unchanged while the initializer list follows field order, so
// each count is matched by name, not by position.
BackupReport::BackupReport(Uuid id_, Date createdAt_, bool success_, std::int64_t uploadedFileCount_,
                           std::int64_t unchangedFileCount_, std::int64_t failedFileCount_,
                           std::vector<std::string> failedFiles_,
                           std::vector<std::string> includedFolders_,
                           std::optional<std::string> notes_, bool viewed_,
                           std::optional<ReportKind> kind_, std::optional<std::string> exportTargetURL_,
                           std::optional<std::string> exportTargetId_)
    : id(id_),
      createdAt(createdAt_),
      success(success_),
      unchangedFileCount(unchangedFileCount_),
      uploadedFileCount(uploadedFileCount_),
      failedFileCount(failedFileCount_),
      failedFiles(std::move(failedFiles_)),
      includedFolders(std::move(includedFolders_)),
      notes(std::move(notes_)),
      viewed(viewed_),
      kind(kind_),
      exportTargetURL(std::move(exportTargetURL_)),
      exportTargetId(std::move(exportTargetId_)) {}

nlohmann::ordered_json toJSON(const BackupReport& report) {
  const double createdAt = report.createdAt.referenceSeconds();
  // JSON has no such number: the library would write null, which no reader accepts.
  if (!std::isfinite(createdAt)) throw std::invalid_argument("createdAt is not a finite number");
  // An ordered_json object keeps insertion order, which puts the keys in field order; optionals
  // are added only when present, so no null is written.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = report.id.toString();
  object["createdAt"] = createdAt;
  object["success"] = report.success;
  object["unchangedFileCount"] = report.unchangedFileCount;
  object["uploadedFileCount"] = report.uploadedFileCount;
  object["failedFileCount"] = report.failedFileCount;
  object["failedFiles"] = report.failedFiles;
  object["includedFolders"] = report.includedFolders;
  if (report.notes) object["notes"] = *report.notes;
  object["viewed"] = report.viewed;
  // Written as the kind's string value, which reportKindFromString reads back.
  if (report.kind) object["kind"] = toString(*report.kind);
  if (report.exportTargetURL) object["exportTargetURL"] = *report.exportTargetURL;
  if (report.exportTargetId) object["exportTargetId"] = *report.exportTargetId;
  return object;
}

BackupReport backupReportFromJSON(const Json& object) {
  // Anything but an object (an array, a number, null) is refused before any key is looked up.
  if (!object.is_object()) {
    throw BackupReportDecodingError(std::string("expected a report object, found ") + object.type_name());
  }
  const std::string idText = string(required(object, "id"), "id");
  const auto id = Uuid::fromString(idText);
  if (!id) fail("id", "not a UUID: \"" + idText + "\"");

  const Json& createdAtValue = required(object, "createdAt");
  // Any JSON number is accepted, integer or not; an integer such as 12 is read as 12.0 seconds.
  if (!createdAtValue.is_number()) wrongType("createdAt", "a number", createdAtValue);
  const double createdAt = createdAtValue.get<double>();
  // Guards the decoded time as well, so a report this reader returns can be written again by
  // toJSON, which refuses non-finite times.
  if (!std::isfinite(createdAt)) fail("createdAt", "not a finite number");

  const bool success = boolean(required(object, "success"), "success");
  const std::int64_t uploaded = integer(required(object, "uploadedFileCount"), "uploadedFileCount");
  // The one count that may be absent: missing or null reads as 0, but a present non-integer still
  // fails.
  const Json* unchangedValue = find(object, "unchangedFileCount");
  const std::int64_t unchanged = unchangedValue ? integer(*unchangedValue, "unchangedFileCount") : 0;
  const std::int64_t failed = integer(required(object, "failedFileCount"), "failedFileCount");
  std::vector<std::string> failedFiles = strings(required(object, "failedFiles"), "failedFiles");
  std::vector<std::string> includedFolders = strings(required(object, "includedFolders"), "includedFolders");
  std::optional<std::string> notes = optionalString(object, "notes");
  const bool viewed = boolean(required(object, "viewed"), "viewed");
  // Stays empty when "kind" is missing or null; a present value must be a string naming one of the
  // report kinds.
  std::optional<ReportKind> kind;
  if (const Json* kindValue = find(object, "kind")) {
    const std::string kindText = string(*kindValue, "kind");
    kind = reportKindFromString(kindText);
    if (!kind) fail("kind", "not a report kind: \"" + kindText + "\"");
  }
  std::optional<std::string> exportTargetURL = optionalString(object, "exportTargetURL");
  std::optional<std::string> exportTargetId = optionalString(object, "exportTargetId");

  // createdAt is rebuilt from reference seconds, the unit toJSON writes, so a time survives the
  // round trip.
  return BackupReport(*id, Date::fromReferenceSeconds(createdAt), success, uploaded, unchanged, failed,
                      std::move(failedFiles), std::move(includedFolders), std::move(notes), viewed, kind,
                      std::move(exportTargetURL), std::move(exportTargetId));
}

std::string encodeBackupReports(std::span<const BackupReport> reports) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const BackupReport& report : reports) array.push_back(toJSON(report));
  // Indent -1 writes everything on one line; the replace handler puts U+FFFD in place of invalid
  // UTF-8 instead of throwing.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<BackupReport> decodeBackupReports(std::string_view text) {
  Json array;
  try {
    array = Json::parse(text);
  } catch (const Json::exception& error) {
    // The JSON library's parse failure is rewrapped so callers need catch only
    // BackupReportDecodingError.
    throw BackupReportDecodingError(std::string("not JSON: ") + error.what());
  }
  if (!array.is_array()) {
    throw BackupReportDecodingError(std::string("expected an array of reports, found ") + array.type_name());
  }
  std::vector<BackupReport> reports;
  reports.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    try {
      // The first bad element ends the loop and no partial list is returned; its message gains the
      // index, e.g. "report 1: \"kind\": ...".
      reports.push_back(backupReportFromJSON(array[i]));
    } catch (const BackupReportDecodingError& error) {
      throw BackupReportDecodingError("report " + std::to_string(i) + ": " + error.what());
    }
  }
  return reports;
}

}  // namespace riro

std::size_t std::hash<riro::BackupReport>::operator()(const riro::BackupReport& report) const noexcept {
  std::size_t seed = 0;
  // createdAt enters through unixSeconds; each vector's size goes in before its elements, so
  // moving a path from failedFiles to includedFolders changes the hash.
  riro::combine(seed, report.id);
  riro::combine(seed, report.createdAt.unixSeconds());
  riro::combine(seed, report.success);
  riro::combine(seed, report.unchangedFileCount);
  riro::combine(seed, report.uploadedFileCount);
  riro::combine(seed, report.failedFileCount);
  riro::combine(seed, report.failedFiles.size());
  for (const auto& file : report.failedFiles) riro::combine(seed, file);
  riro::combine(seed, report.includedFolders.size());
  for (const auto& folder : report.includedFolders) riro::combine(seed, folder);
  riro::combine(seed, report.notes);
  riro::combine(seed, report.viewed);
  riro::combine(seed, report.kind);
  riro::combine(seed, report.exportTargetURL);
  riro::combine(seed, report.exportTargetId);
  return seed;
}
