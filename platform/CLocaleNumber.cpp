#include "platform/CLocaleNumber.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <string_view>

namespace riro::platform::CLocaleNumber {
namespace {

locale_t cLocale() {
  // Made once and never freed: it lives as long as the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
  // strtod would skip leading white space; a number here starts at the first character.
  if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
    return std::nullopt;
  }
  // strtod_l reads up to a NUL, which the view need not have; short texts avoid the heap.
  std::array<char, 64> small;
  std::string large;
  const char* start;
  if (text.size() < small.size()) {
    text.copy(small.data(), text.size());
    small[text.size()] = '\0';
    start = small.data();
  } else {
    large.assign(text);
    start = large.c_str();
  }
  const locale_t locale = cLocale();
  if (locale == locale_t{}) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(start, &end, locale);
  // An embedded NUL stops the read early and so leaves text over.
  if (end != start + text.size()) return std::nullopt;
  return value;
}

}  // namespace riro::platform::CLocaleNumber
