/*
 * Drives parseInternetDateTime over a table of accepted spellings, each with its expected Unix
 * seconds, and a list of spellings that must give no value. Accepted times are compared within a
 * microsecond, so the 18-digit fraction only has to match to the nine digits written in the table.
 */
#include "core/providers/InternetDateTime.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

constexpr double k20260501 = 1777593600;  // 2026-05-01T00:00:00Z

TEST(InternetDateTimeTest, ReadsEveryFormTheGrammarAllows) {
  const struct {
    const char* text;
    double unixSeconds;
  } cases[] = {
      {"2026-05-01T00:00:00Z", k20260501},
      {"2026-05-01T09:30:15Z", k20260501 + 34215},
      {"2026-05-01T09:30:15.5Z", k20260501 + 34215.5},
      {"2026-05-01T09:30:15.123456789012345678Z", k20260501 + 34215.123456789},
      {"2026-05-01T10:30:15+01:00", k20260501 + 34215},
      {"2026-04-30T23:30:15-10:00", k20260501 + 34215},
      {"2026-05-01T00:00:00+00:00", k20260501},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.75Z", -0.25},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2000-02-29T00:00:00Z", 951782400},
      {"0000-01-01T00:00:00Z", -62167219200},
  };
  for (const auto& c : cases) {
    const auto date = parseInternetDateTime(c.text);
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_NEAR(date->unixSeconds(), c.unixSeconds, 1e-6) << c.text;
  }
}

TEST(InternetDateTimeTest, RejectsImpossibleDatesAndLooseSpellings) {
  for (const char* text : {
           "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2025-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-05-00T00:00:00Z", "2026-05-01T24:00:00Z",
           "2026-05-01T09:60:00Z", "2026-05-01T09:30:60Z", "2026-05-01T09:30:00+24:00",
           "2026-05-01T09:30:00+01:60", "2026-05-01t09:30:00Z", "2026-05-01 09:30:00Z", "2026-05-01T09:30:00z",
           "2026-05-01T09:30:00", "2026-05-01T09:30Z", "2026-05-01T09:30:00.Z", "2026-05-01T09:30:00+0100",
           "2026-05-01T09:30:00+01", "26-05-01T09:30:00Z", "2026-5-01T09:30:00Z", "2026-05-01T09:30:00Z ",
           " 2026-05-01T09:30:00Z", "2026-05-01", "", "+2026-05-01T09:30:00Z", "2026-05-01T09:3a:00Z",
       }) {
    // Each entry breaks exactly one rule: a range, the fixed width, letter case, the zone form, or
    // extra characters.
    EXPECT_EQ(parseInternetDateTime(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace riro
