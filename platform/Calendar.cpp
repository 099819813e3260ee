/*
 * Wraps an ICU GregorianCalendar behind an immutable, shared State. make() builds one configured
 * prototype: proleptic, lenient, with skipped wall times moved forward and repeated ones taken at
 * their first occurrence. Every query clones that prototype through working() or at(), so no two
 * calls touch the same ICU object. Inputs are checked against the supported range with inRange(),
 * and ICU's millisecond results go back through fromMillis(), which applies the same check. date()
 * first normalises its 64-bit fields with carry(), then narrows them to ICU's 32-bit fields.
 */
#include "platform/Calendar.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace riro::platform {
namespace {

// Bounds on normalised fields that keep ICU's 32-bit day arithmetic from overflowing; every
// instant inside the supported range is reachable within them.
constexpr std::int64_t kMaxAbsYear = 2'000'000;
constexpr std::int64_t kMaxAbsDays = 1'000'000'000;

// A Julian-to-Gregorian change before any supported instant.
constexpr UDate kProlepticChange = -1e18;

// NaN fails isfinite (and every comparison), so it is rejected; both bounds are inclusive.
bool inRange(Date date) {
  const double seconds = date.unixSeconds();
  return std::isfinite(seconds) && seconds >= Calendar::minimumSupported().unixSeconds() &&
         seconds <= Calendar::maximumSupported().unixSeconds();
}

// ICU counts milliseconds since the Unix epoch; a result that ICU computed beyond the supported
// range becomes absent here instead of being returned.
std::optional<Date> fromMillis(UDate millis) {
  const Date date = Date::fromUnixSeconds(millis / 1000.0);
  if (!inRange(date)) return std::nullopt;
  return date;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// For an identifier it does not recognise, ICU returns a zone with the unknown-zone ID instead of
// null, so comparing the ID is what tells that case apart.
bool isUnknown(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  return id == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID);
}

// Null both when ICU gives no zone and when it gives the unknown zone, so callers need only one
// check.
std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(),
                                                    static_cast<std::int32_t>(identifier.size())))));
  if (zone == nullptr || isUnknown(*zone)) return nullptr;
  return zone;
}

// $TZ read the way libc reads it, as far as ICU knows the zone by name.
std::unique_ptr<icu::TimeZone> userTimeZone() {
  const char* variable = std::getenv("TZ");
  if (variable != nullptr) {
    std::string_view value = variable;
    if (value.starts_with(':')) value.remove_prefix(1);
    // An empty value, including one that was only ":", means UTC.
    if (value.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("UTC"));
    // Worked case: "/usr/share/zoneinfo/America/Chicago" drops everything up to and including the
    // last "zoneinfo/" (9 characters), leaving "America/Chicago".
    if (const auto at = value.rfind("zoneinfo/"); at != std::string_view::npos) {
      value.remove_prefix(at + 9);
    }
    // A name ICU does not know falls through to the host zone, as an unset variable does.
    if (auto zone = zoneNamed(value)) return zone;
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

std::string userLocaleIdentifier() {
  // Only the first variable that is set and non-empty counts: if it is C, POSIX or a locale ICU
  // cannot parse, the loop breaks to the fallback without looking at later variables.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string identifier(value);
    // Cuts at the first '.' or '@', so "ja_JP.UTF-8@x" becomes "ja_JP"; when neither occurs, npos
    // makes substr keep the whole string.
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") break;
    if (icu::Locale(identifier.c_str()).isBogus()) break;
    return identifier;
  }
  return "en_US_POSIX";
}

// Moves whole multiples of `base` from `value` into `next`, leaving 0 <= value < base.
bool carry(std::int64_t& value, std::int64_t& next, std::int64_t base) {
  // C++ division truncates towards zero, so a negative value gives a negative remainder, which one
  // step down of the quotient moves into range: value -1 with base 60 gives quotient 0 and
  // remainder -1, adjusted to -1 and 59. The result is false only when adding the quotient to
  // `next` overflows int64.
  std::int64_t quotient = value / base;
  std::int64_t remainder = value % base;
  if (remainder < 0) {
    --quotient;
    remainder += base;
  }
  value = remainder;
  return !__builtin_add_overflow(next, quotient, &next);
}

}  // namespace

// Read-only data shared by every copy of a Calendar; the prototype is only ever cloned, never
// changed.
struct Calendar::State {
  std::string zoneIdentifier;
  std::string localeIdentifier;
  std::unique_ptr<const icu::Calendar> prototype;

  static std::shared_ptr<const State> make(std::unique_ptr<icu::TimeZone> zone,
                                           std::string localeIdentifier) {
    auto state = std::make_shared<State>();
    icu::UnicodeString id;
    // The identifier is read before zone.release() below hands ownership of the zone to the
    // GregorianCalendar.
    state->zoneIdentifier = utf8(zone->getID(id));
    state->localeIdentifier = std::move(localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        zone.release(), icu::Locale(state->localeIdentifier.c_str()), status);
    // Built-in data only: failing here means a broken ICU installation.
    if (U_FAILURE(status)) std::abort();
    // Proleptic: the same Gregorian dates as ISO 8601 texts, however far back.
    calendar->setGregorianChange(kProlepticChange, status);
    if (U_FAILURE(status)) std::abort();
    // Lenient, so that date() and addingDays() can pass day 0 or a day past the month's end and
    // let ICU roll it over using real month lengths.
    calendar->setLenient(true);
    // A skipped wall time resolves past the gap and a repeated one to its first occurrence, which
    // is what date(), startOfDay() and addingDays() rely on.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    state->prototype = std::move(calendar);
    return state;
  }

  // A private, mutable copy: ICU calendars change as they compute.
  std::unique_ptr<icu::Calendar> working() const {
    return std::unique_ptr<icu::Calendar>(prototype->clone());
  }

  // A working calendar set to `date`; null when `date` is outside the supported range.
  std::unique_ptr<icu::Calendar> at(Date date) const {
    if (!inRange(date)) return nullptr;
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    // Date counts seconds, ICU milliseconds.
    calendar->setTime(date.unixSeconds() * 1000.0, status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
  }
};

Calendar::Calendar(std::shared_ptr<const State> state) : state_(std::move(state)) {}

// Both identifiers are validated before State is built, so a bad one throws and no Calendar
// exists.
Calendar::Calendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier) {
  auto zone = zoneNamed(timeZoneIdentifier);
  if (zone == nullptr) {
    throw std::invalid_argument("unknown time zone \"" + std::string(timeZoneIdentifier) + "\"");
  }
  const std::string locale(localeIdentifier);
  if (icu::Locale(locale.c_str()).isBogus()) {
    throw std::invalid_argument("malformed locale identifier \"" + locale + "\"");
  }
  state_ = State::make(std::move(zone), locale);
}

Calendar Calendar::current() { return Calendar(State::make(userTimeZone(), userLocaleIdentifier())); }

const std::string& Calendar::timeZoneIdentifier() const { return state_->zoneIdentifier; }
const std::string& Calendar::localeIdentifier() const { return state_->localeIdentifier; }

std::optional<DateComponents> Calendar::components(Date date) const {
  const auto calendar = state_->at(date);
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  DateComponents fields;
  // UCAL_EXTENDED_YEAR, not the era-relative UCAL_YEAR, so years before 1 come out as 0, -1, and
  // so on. Each get() leaves status failed once anything fails, so one check after all six calls
  // is enough.
  fields.year = calendar->get(UCAL_EXTENDED_YEAR, status);
  // ICU months count from 0.
  fields.month = calendar->get(UCAL_MONTH, status) + 1;
  fields.day = calendar->get(UCAL_DATE, status);
  fields.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  fields.minute = calendar->get(UCAL_MINUTE, status);
  fields.second = calendar->get(UCAL_SECOND, status);
  if (U_FAILURE(status)) return std::nullopt;
  return fields;
}

std::optional<int> Calendar::weekday(Date date) const {
  const auto calendar = state_->at(date);
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU numbers UCAL_DAY_OF_WEEK from 1 = Sunday to 7 = Saturday whatever the locale, and that
  // numbering is returned unchanged.
  const int day = calendar->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

std::optional<Date> Calendar::startOfDay(Date date) const {
  const auto calendar = state_->at(date);
  if (calendar == nullptr) return std::nullopt;
  // Zeroing the time fields asks for local midnight. Where midnight is skipped, the prototype's
  // skipped-wall-time option resolves it to the instant the clocks resume.
  calendar->set(UCAL_HOUR_OF_DAY, 0);
  calendar->set(UCAL_MINUTE, 0);
  calendar->set(UCAL_SECOND, 0);
  calendar->set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromMillis(millis);
}

std::optional<Date> Calendar::date(const DateComponents& components) const {
  // Roll over in 64 bits first, so ICU only ever sees fields that fit its 32-bit ones.
  DateComponents f = components;
  std::int64_t month0 = 0;
  // month0 is the 0-based month ICU wants; subtracting 1 from the minimum int64 would overflow, so
  // that case is absent.
  if (__builtin_sub_overflow(f.month, 1, &month0)) return std::nullopt;
  // Each carry feeds the next larger field, seconds first. For example, 172800 seconds becomes
  // 2880 minutes, then 48 hours, then 2 days. Days are not carried into months here; ICU's
  // leniency does that.
  if (!carry(f.second, f.minute, 60) || !carry(f.minute, f.hour, 60) || !carry(f.hour, f.day, 24) ||
      !carry(month0, f.year, 12)) {
    return std::nullopt;
  }
  // After carrying, seconds, minutes, hours and month0 lie within their bases, so only year and
  // day can still be too large for the 32-bit casts below.
  if (f.year > kMaxAbsYear || f.year < -kMaxAbsYear || f.day > kMaxAbsDays || f.day < -kMaxAbsDays) {
    return std::nullopt;
  }
  auto calendar = state_->working();
  // So that no field, milliseconds included, keeps a value from the time the prototype was created
  // with.
  calendar->clear();
  calendar->set(UCAL_EXTENDED_YEAR, static_cast<std::int32_t>(f.year));
  calendar->set(UCAL_MONTH, static_cast<std::int32_t>(month0));
  calendar->set(UCAL_DATE, static_cast<std::int32_t>(f.day));
  calendar->set(UCAL_HOUR_OF_DAY, static_cast<std::int32_t>(f.hour));
  calendar->set(UCAL_MINUTE, static_cast<std::int32_t>(f.minute));
  calendar->set(UCAL_SECOND, static_cast<std::int32_t>(f.second));
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromMillis(millis);
}

std::optional<Date> Calendar::addingHours(Date date, std::int64_t hours) const {
  if (!inRange(date)) return std::nullopt;
  // Elapsed-time arithmetic in double seconds, with no part played by the zone. A huge hour count
  // lands outside the range, and the second check turns that into absent.
  const Date result = date.addingSeconds(static_cast<double>(hours) * 3600.0);
  if (!inRange(result)) return std::nullopt;
  return result;
}

std::optional<Date> Calendar::addingDays(Date date, std::int64_t days) const {
  // Bounding days first keeps the int32 cast below exact. ICU's add on UCAL_DATE keeps the
  // wall-clock time and resolves it again on the new day; a failure in add carries through status
  // to the single check after getTime.
  if (days > kMaxAbsDays || days < -kMaxAbsDays) return std::nullopt;
  const auto calendar = state_->at(date);
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->add(UCAL_DATE, static_cast<std::int32_t>(days), status);
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromMillis(millis);
}

}  // namespace riro::platform
