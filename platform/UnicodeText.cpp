/*
 * Validates UTF-8 by hand and hands well-formed text to ICU for NFC, case folding, white-space
 * trimming and grapheme counting. ASCII fast paths skip ICU wherever ASCII alone fixes the answer.
 * Ill-formed input, and input longer than INT32_MAX that ICU's int32_t lengths cannot hold, falls
 * back to the bytes as given. If ICU cannot load its built-in data, the process aborts instead of
 * returning a wrong answer.
 */
#include "platform/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace riro::platform {
namespace {

// The cast matters: where char is signed, bytes of 0x80 and above would be negative and pass the
// test.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU owns the instance that getNFCInstance returns, so it is used by reference and never deleted.
const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  // ICU's NFC data is built into the library; failing to load it is a broken installation.
  if (U_FAILURE(status) || normalizer == nullptr) std::abort();
  return *normalizer;
}

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;  // allowed range of the first continuation byte
    // C0 and C1 are rejected as leads because they could only encode U+0000 to U+007F in two
    // bytes; "\xC0\xAF" is an overlong "/".
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 followed by 80 to 9F would encode a value below U+0800, and ED followed by A0 to BF
      // would encode U+D800 to U+DFFF.
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 followed by 80 to 8F would encode a value below U+10000, and F4 followed by 90 or more
      // would exceed U+10FFFF. Leads F5 to FF reach the final else.
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // This check comes before any continuation byte is read, so a truncated sequence at the end
    // never indexes past the span.
    if (n - i < length) return false;
    // Only the first continuation byte has a narrowed range. The remaining ones need just the
    // 10xxxxxx pattern.
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool isValidUtf8(std::string_view bytes) {
  return isValidUtf8(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string toNfc(std::string_view text) {
  // ASCII is already in NFC. Ill-formed or oversize text is returned as it is, so it compares by
  // its bytes.
  if (isAscii(text) || !isValidUtf8(text) || text.size() > INT32_MAX) return std::string(text);
  const icu::Normalizer2& normalizer = nfc();
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Identical bytes are always equivalent, which also covers two identical ill-formed texts.
  if (a == b) return true;
  // Different ASCII texts are never equivalent, because ASCII is its own NFC.
  if (isAscii(a) && isAscii(b)) return false;
  // If either text is ill-formed, toNfc returns it unchanged, so the comparison falls back to
  // bytes.
  return toNfc(a) == toNfc(b);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // An empty part matches any text, even an empty one.
  if (part.empty()) return true;
  if (isAscii(text) && isAscii(part)) {
    // ASCII folds letter by letter; no need for ICU.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
  }
  // Ill-formed or oversize input gets a plain byte search, so case counts there
  // ("\xFFunauthorized" does not contain "Unauthorized").
  if (!isValidUtf8(text) || !isValidUtf8(part) || text.size() > INT32_MAX || part.size() > INT32_MAX) {
    return text.find(part) != std::string_view::npos;
  }
  const auto folded = [](std::string_view utf8) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return unicode;
  };
  // Both sides are folded before the search because full folding can change a length: "ß" becomes
  // "ss", so "Straße" matches "STRASSE".
  return folded(text).indexOf(folded(part)) >= 0;
}

std::string foldCase(std::string_view text) {
  if (!isValidUtf8(text) || text.size() > INT32_MAX) return std::string(text);
  // NFC comes before folding so that composed and decomposed spellings meet: "Café" and "CAFE"
  // followed by U+0301 both end as "café".
  const std::string composed = toNfc(text);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(composed.data(), static_cast<int32_t>(composed.size())));
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  unicode.toUTF8String(folded);
  return folded;
}

// ICU's UTF-8 macros cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  // Longer texts are returned whole, because the U8 macros take int32_t offsets.
  if (text.size() > INT32_MAX) return text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    // U8_NEXT yields a negative c for an ill-formed sequence, which stops the trim. For " \xFF ",
    // start stops at the 0xFF byte and end stops after it, leaving "\xFF".
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV is bounded by start, so the backward scan never crosses the bytes the forward scan
    // kept.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}
#pragma GCC diagnostic pop

std::size_t userPerceivedLength(std::string_view text) {
  // In ASCII without CR each byte is one cluster. Any CR goes through ICU, because CR LF forms a
  // single cluster ("\r\n" counts as 1).
  if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();  // CR LF is one
  UErrorCode status = U_ZERO_ERROR;
  // status is shared: if opening the UText fails, ICU's convention of returning at once on an
  // earlier failure leaves the iterator null and skips the count.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    breaks->setText(utext, status);
    // Each next() returns the end of one cluster, so the count equals the number of clusters.
    // Empty text returns DONE at once and gives 0.
    for (int32_t at = breaks->next(); U_SUCCESS(status) && at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
  }
  // The UText is closed before the status check, so it is released on every path that returns.
  utext_close(utext);
  // ICU's character break data is built into the library; failing here is a broken installation.
  if (U_FAILURE(status)) std::abort();
  return count;
}

}  // namespace riro::platform
