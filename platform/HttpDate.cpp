#include "platform/HttpDate.hpp"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace riro::platform::HttpDate {
namespace {

constexpr const char* kLocale = "en_US_POSIX";
constexpr const char16_t* kTimeZone = u"GMT";

constexpr const char16_t* kImfFixdate = u"EEE',' dd MMM yyyy HH':'mm':'ss 'GMT'";
constexpr const char16_t* kRfc850 = u"EEEE',' dd'-'MMM'-'yy HH':'mm':'ss 'GMT'";
constexpr const char16_t* kAsctime = u"EEE MMM d HH':'mm':'ss yyyy";

std::unique_ptr<icu::SimpleDateFormat> prepare(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale(kLocale), status);
  if (U_FAILURE(status)) return nullptr;
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(kTimeZone));
  formatter->setLenient(false);
  return formatter;
}

// Preparing a formatter loads locale data and compiles the pattern: tens of microseconds.
// It is done once per process; a thread's first parse clones the prepared ones, because
// ICU formatters are not safe to share between threads while parsing.
struct Formatters {
  std::unique_ptr<icu::SimpleDateFormat> imfFixdate;
  std::unique_ptr<icu::SimpleDateFormat> rfc850;
  std::unique_ptr<icu::SimpleDateFormat> asctime;

  static const Formatters& prepared() {
    static const Formatters formatters{prepare(kImfFixdate), prepare(kRfc850), prepare(kAsctime)};
    return formatters;
  }

  static Formatters& forThisThread() {
    thread_local Formatters formatters = prepared().cloned();
    return formatters;
  }

  Formatters cloned() const { return {clone(imfFixdate), clone(rfc850), clone(asctime)}; }

  static std::unique_ptr<icu::SimpleDateFormat> clone(const std::unique_ptr<icu::SimpleDateFormat>& formatter) {
    return formatter ? std::unique_ptr<icu::SimpleDateFormat>(formatter->clone()) : nullptr;
  }
};

std::optional<Date> parseWhole(const icu::SimpleDateFormat* formatter, const icu::UnicodeString& text) {
  if (!formatter) return std::nullopt;
  icu::ParsePosition position(0);
  const UDate milliseconds = formatter->parse(text, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
  return Date::fromUnixSeconds(milliseconds / 1000);
}

// Two-digit years fall in the century that starts 50 years before `now`.
void setTwoDigitYearWindow(icu::SimpleDateFormat& formatter, Date now) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(formatter.getCalendar()->clone());
  calendar->setTime(now.unixSeconds() * 1000, status);
  calendar->add(UCAL_YEAR, -50, status);
  const UDate start = calendar->getTime(status);
  if (U_SUCCESS(status)) formatter.set2DigitYearStart(start, status);
}

}  // namespace

std::optional<Date> parse(std::string_view text, Date now) {
  // The longest form is under 40 characters; anything far longer is not a date.
  constexpr std::size_t kLongest = 128;
  if (text.size() > kLongest) return std::nullopt;
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  Formatters& formatters = Formatters::forThisThread();
  if (auto date = parseWhole(formatters.imfFixdate.get(), unicode)) return date;
  if (formatters.rfc850) {
    setTwoDigitYearWindow(*formatters.rfc850, now);
    if (auto date = parseWhole(formatters.rfc850.get(), unicode)) return date;
  }
  return parseWhole(formatters.asctime.get(), unicode);
}

}  // namespace riro::platform::HttpDate
