#include "platform/UserCalendar.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace riro::platform {
namespace {

// TZ as a zone identifier: without the leading ":" of the POSIX form, and a zoneinfo path
// reduced to the identifier below "zoneinfo/".
std::unique_ptr<icu::TimeZone> zoneFromEnvironment() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || *tz == '\0') return nullptr;
  std::string_view id(tz);
  if (id.starts_with(':')) id.remove_prefix(1);
  if (const auto zoneinfo = id.find("zoneinfo/"); id.starts_with('/') && zoneinfo != std::string_view::npos) {
    id.remove_prefix(zoneinfo + std::string_view("zoneinfo/").size());
  }
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<std::int32_t>(id.size())))));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

std::unique_ptr<icu::TimeZone> userTimeZone() {
  if (auto zone = zoneFromEnvironment()) return zone;
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

}  // namespace

std::optional<Date> addingDays(Date date, int days) {
  const double milliseconds = date.unixSeconds() * 1000.0;
  if (!std::isfinite(milliseconds)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(userTimeZone().release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.setTime(milliseconds, status);
  // ICU works in whole milliseconds; measure the move and apply it to the exact instant.
  const UDate before = calendar.getTime(status);
  // A lenient calendar pins instants outside its range instead of failing.
  if (std::fabs(before - milliseconds) >= 1.0) return std::nullopt;
  calendar.add(UCAL_DATE, days, status);
  const UDate after = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return date.addingSeconds((after - before) / 1000.0);
}

}  // namespace riro::platform
