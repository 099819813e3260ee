// Header parsing against its floors. retryAfterInterval with an HTTP date is compared with a
// bare parse by one prepared ICU formatter: it must not pay for a formatter per call, which
// the last benchmark shows the price of. lastByteIndex over twenty headers is compared with a
// bare case-insensitive scan and std::from_chars.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "bench/Comparison.hpp"
#include "core/transfers/HTTPParsing.hpp"

namespace harborlift::bench {
namespace {

using Headers = std::map<std::string, std::string>;

const riro::Date kNow = riro::Date::fromUnixSeconds(1445412450);  // 30 s before the date below
constexpr const char* kHttpDate = "Wed, 21 Oct 2015 07:28:00 GMT";

std::unique_ptr<icu::SimpleDateFormat> httpDateFormatter() {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString(u"EEE',' dd MMM yyyy HH':'mm':'ss 'GMT'"), icu::Locale("en_US_POSIX"), status);
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
  formatter->setLenient(false);
  return formatter;
}

double bareParse(const icu::SimpleDateFormat& formatter, const std::string& text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  const UDate milliseconds = formatter.parse(unicode, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return -1;
  return milliseconds / 1000 - kNow.unixSeconds();
}

void BM_retryAfterInterval_httpDate(benchmark::State& state) {
  const Headers headers = {{"Retry-After", kHttpDate}};
  for (auto _ : state) benchmark::DoNotOptimize(riro::HTTPParsing::retryAfterInterval(headers, kNow));
}

void BM_floor_preparedIcuParse(benchmark::State& state) {
  const auto formatter = httpDateFormatter();
  const std::string text = kHttpDate;
  for (auto _ : state) benchmark::DoNotOptimize(bareParse(*formatter, text));
}

void BM_floor_icuFormatterPerCall(benchmark::State& state) {
  const std::string text = kHttpDate;
  for (auto _ : state) benchmark::DoNotOptimize(bareParse(*httpDateFormatter(), text));
}

// What an upload server answers a resumable upload's status query with. In the map's order
// "Range" comes fifteenth, so both scans pass over most of the names.
Headers twentyHeaders() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", "Range, X-Upload-Id"},
          {"Alt-Svc", "h3=\":443\"; ma=2592000"},
          {"Cache-Control", "no-cache, no-store, max-age=0, must-revalidate"},
          {"Content-Length", "0"},
          {"Content-Type", "text/html; charset=UTF-8"},
          {"Date", "Wed, 21 Oct 2015 07:28:00 GMT"},
          {"Expires", "Mon, 01 Jan 1990 00:00:00 GMT"},
          {"Location", "https://uploads.example.com/upload?upload_id=AEnB2Uq"},
          {"Pragma", "no-cache"},
          {"Cross-Origin-Resource-Policy", "same-site"},
          {"Keep-Alive", "timeout=5"},
          {"Connection", "keep-alive"},
          {"ETag", "\"5d41402abc4b2a76b9719d911017c592\""},
          {"Range", "bytes=0-524287"},
          {"Server", "UploadServer"},
          {"Vary", "Origin"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Upload-Id", "AEnB2Uq"},
          {"X-XSS-Protection", "0"}};
}

void BM_lastByteIndex_twentyHeaders(benchmark::State& state) {
  const Headers headers = twentyHeaders();
  for (auto _ : state) benchmark::DoNotOptimize(riro::HTTPParsing::lastByteIndex(headers));
}

void BM_floor_scanAndFromChars(benchmark::State& state) {
  const Headers headers = twentyHeaders();
  for (auto _ : state) {
    std::int64_t index = -1;
    for (const auto& [name, value] : headers) {
      if (name.size() == 5 && ::strncasecmp(name.c_str(), "Range", 5) == 0) {
        const std::size_t dash = value.rfind('-');
        std::from_chars(value.data() + dash + 1, value.data() + value.size(), index);
        break;
      }
    }
    benchmark::DoNotOptimize(index);
  }
}

BENCHMARK(BM_retryAfterInterval_httpDate);
BENCHMARK(BM_floor_preparedIcuParse);
BENCHMARK(BM_floor_icuFormatterPerCall);
BENCHMARK(BM_lastByteIndex_twentyHeaders);
BENCHMARK(BM_floor_scanAndFromChars);

const bool kRegistered = compare("BM_retryAfterInterval_httpDate", "BM_floor_preparedIcuParse", 1.5) &&
                         compare("BM_floor_icuFormatterPerCall", "BM_floor_preparedIcuParse", 0) &&
                         compare("BM_lastByteIndex_twentyHeaders", "BM_floor_scanAndFromChars", 2.0);

}  // namespace
}  // namespace harborlift::bench
