/*
 * Tests the Range and Retry-After readers through their header-level entry points, so each case
 * also passes through the case-insensitive lookup. Cases are tables of input and expected result,
 * looped over with the input echoed on failure. Instants are built from ISO 8601 text so expected
 * intervals can be checked by hand. One test runs the date reader from four threads at once.
 */
#include "core/transfers/HTTPParsing.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"

namespace riro {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Dereferences without checking, so every literal passed here must parse.
Date at(const char* iso8601) { return *platform::DateFormatting::parseIso8601(iso8601); }

TEST(HTTPParsing, LastByteIndex) {
  // "bytes=0-5Bytes=7" gives 57 because the unit is removed before splitting, joining 5 and 7.
  // "0-bytbytes=es=7" leaves "0-bytes=7", whose second piece is no number.
  const struct {
    std::string value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"bytes=0-524287", 524287},
      {"Bytes=0-99", 99},
      {"0-99", 99},
      {"bytes=0-+7", 7},
      {"bytes=0--7", 7},  // empty pieces dropped
      {"BYTES=5-9223372036854775807", INT64_MAX},
      {"0-bytbytes=es=7", std::nullopt},  // one pass: the "bytes=" it leaves stays
      {"bytes=0-5Bytes=7", 57},             // every "bytes=" goes, wherever it is
      {"bytes=bytes=0-bytes=", std::nullopt},
      {"bytes=-500", std::nullopt},
      {"bytes=0-", std::nullopt},
      {"bytes=", std::nullopt},
      {"", std::nullopt},
      {"bytes=0-99, 200-299", std::nullopt},
      {"bytes=0-99 ", std::nullopt},
      {"bytes=0- 99", std::nullopt},
      {"bytes=0-9223372036854775808", std::nullopt},
      {"bytes=0-+", std::nullopt},
      {"bytes=0-++7", std::nullopt},
      {"bytes=0-0x10", std::nullopt},
      {"bytes=0-١٢", std::nullopt},  // Arabic-Indic digits are not decimal digits here
  };
  for (const auto& c : cases) {
    // Each value sits alone in a one-header list, so the result depends only on the range reader.
    EXPECT_EQ(HTTPParsing::lastByteIndex(Headers{{"Range", c.value}}), c.expected) << c.value;
  }
}

TEST(HTTPParsing, FindsTheFirstHeaderOfTheNameInAnyLetterCase) {
  const Headers ordered = {{"Content-Length", "0"}, {"RANGE", "bytes=0-10"}, {"range", "bytes=0-20"}};
  // The first match is RANGE with 0-10, so 10; the later lower-case header is ignored.
  EXPECT_EQ(HTTPParsing::lastByteIndex(ordered), 10);
  const std::map<std::string, std::string> sorted(ordered.begin(), ordered.end());  // "RANGE" < "range"
  EXPECT_EQ(HTTPParsing::lastByteIndex(sorted), 10);
  // A first match that does not parse is the answer: later ones are not tried.
  EXPECT_EQ(HTTPParsing::lastByteIndex(Headers{{"Range", "bytes=x"}, {"Range", "bytes=0-5"}}), std::nullopt);
  EXPECT_EQ(HTTPParsing::lastByteIndex(Headers{{"Content-Range", "bytes 0-5/6"}, {"Ranges", "0-5"}}), std::nullopt);
  EXPECT_EQ(HTTPParsing::lastByteIndex(Headers{}), std::nullopt);
  EXPECT_EQ(HTTPParsing::retryAfterInterval(std::map<std::string, std::string>{{"retry-after", "3"}}, Date()), 3.0);

  // Only letters match across case: "@" and "`", "[" and "{" differ by the same bit.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } names[] = {{"Retry-After", "rETRY-aFTER", true}, {"a@[", "A`{", false}, {"Range", "Ranges", false},
               {"\xC1", "\xE1", false}, {"", "", true}};
  // "\xC1" and "\xE1" differ only by 0x20 but are not ASCII letters, so they must stay unequal.
  for (const auto& n : names) EXPECT_EQ(HTTPParsing::equalsIgnoringAsciiCase(n.a, n.b), n.equal) << n.a;
}

// "0x1.8p1" is a hex mantissa of 1.5 times 2^1, so 3.
TEST(HTTPParsing, RetryAfterNumbers) {
  const double inf = INFINITY;
  const struct {
    std::string value;
    std::optional<double> expected;
  } cases[] = {
      {"120", 120.0},
      {" 1.5 ", 1.5},
      {"\t\r\n2\xC2\xA0\xE3\x80\x80", 2.0},  // tab, line breaks, no-break and ideographic spaces
      {"-5", -5.0},
      {"+5e-1", 0.5},
      {"0x1.8p1", 3.0},
      {"1e999", inf},
      {"INF", inf},
      {"-infinity", -inf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.5s", std::nullopt},
      {"1,5", std::nullopt},  // the "C" locale, whatever the process's
      {"1 5", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"tomorrow", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HTTPParsing::retryAfterInterval(Headers{{"Retry-After", c.value}}, Date()), c.expected) << c.value;
  }
  // Checked apart from the table because NaN never equals itself, so comparing the optionals would
  // fail.
  const auto notANumber = HTTPParsing::retryAfterInterval(Headers{{"Retry-After", "nan"}}, Date());
  ASSERT_TRUE(notANumber);
  EXPECT_TRUE(std::isnan(*notANumber));
}

TEST(HTTPParsing, RetryAfterDates) {
  // Intervals are the date minus now: 30 s before gives 30, and 2014-10-21 gives 365 days, since
  // no leap day falls between.
  const Date date = at("2015-10-21T07:28:00Z");
  const struct {
    std::string value;
    Date now;
    std::optional<double> expected;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", date.addingSeconds(-30), 30.0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date.addingSeconds(0.25), 0.0},  // passed
      {"Wed, 21 Oct 2015 07:28:00 GMT", date, 0.0},
      {"  Wed, 21 Oct 2015 07:28:00 GMT\r\n", date.addingSeconds(-1), 1.0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", at("2014-10-21T07:28:00Z"), 365 * 86400.0},
      // The obsolete forms, with two-digit years within 50 years of now.
      {"Wednesday, 21-Oct-15 07:28:00 GMT", date.addingSeconds(-30), 30.0},
      {"Wed Oct 21 07:28:00 2015", date.addingSeconds(-30), 30.0},
      {"Sun Nov  6 08:49:37 1994", at("1994-11-06T08:49:00Z"), 37.0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", at("1994-11-06T08:49:00Z"), 37.0},
      {"Monday, 01-Jan-60 00:00:00 GMT", at("2015-01-01T00:00:00Z"), 45 * 365 * 86400.0 + 11 * 86400.0},
      {"Monday, 01-Jan-70 00:00:00 GMT", at("2015-01-01T00:00:00Z"), 0.0},  // 1970: 45 years back
      // Not dates.
      {"Wed, 21 Oct 2015 07:28:00 UTC", date, std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT junk", date, std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", date, std::nullopt},
      {"Wed, 21 Oct 2015 24:28:00 GMT", date, std::nullopt},
      {"Wed, 29 Feb 2015 07:28:00 GMT", date, std::nullopt},
      {"2015-10-21T07:28:00Z", date, std::nullopt},
      {"Wed, 21 Oct 2015", date, std::nullopt},
      {std::string(1000, 'W'), date, std::nullopt},
  };
  // Two-digit years resolve to within 50 years of now. From 2015, 60 means 2060, which is 45 years
  // plus 11 leap days ahead; 70 means 1970, which has passed, so 0.
  for (const auto& c : cases) {
    const auto result = HTTPParsing::retryAfterInterval(Headers{{"Retry-After", c.value}}, c.now);
    // Stops on a presence mismatch so the next line never reads an empty optional;
    // EXPECT_DOUBLE_EQ allows rounding in the subtraction.
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.value;
    if (result) {
      EXPECT_DOUBLE_EQ(*result, *c.expected) << c.value;
    }
  }
}

TEST(HTTPParsing, ParsesOnManyThreadsAtOnce) {
  const Date date = at("2015-10-21T07:28:00Z");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own now, t*1000+i seconds before the date, so state shared between
    // parses would show as a wrong interval; thread 2, round 5 expects 2005.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Date now = date.addingSeconds(-(t * 1000 + i));
        const auto result = HTTPParsing::retryAfterInterval(Headers{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, now);
        if (result != t * 1000.0 + i) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace riro
