// Unicode facts about UTF-8 texts (ICU underneath).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace riro::platform {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool isValidUtf8(std::span<const std::uint8_t> bytes);
bool isValidUtf8(std::string_view bytes);

// The text in Normalization Form C. Ill-formed UTF-8 is returned unchanged, so texts that are
// not UTF-8 still compare by their bytes.
std::string toNfc(std::string_view text);

// Whole-text equality under Unicode canonical equivalence: a precomposed letter equals its
// base letter followed by the combining mark. Nothing else is folded (case, width, ...).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Whether `text` contains `part` once both are case-folded (Unicode full case folding, no
// locale-specific rules): "Unauthorized" and "UNAUTHORIZED" contain "unauthorized", and "STRASSE"
// contains "straße". Ill-formed UTF-8 is compared by its bytes.
bool containsIgnoringCase(std::string_view text, std::string_view part);
// The form under which names that a case-insensitive file system takes for one compare equal:
// NFC, then Unicode full case folding. Ill-formed UTF-8 is returned unchanged.
std::string foldCase(std::string_view text);

// `text` without the white space and line breaks (Unicode's White_Space property: spaces, tabs,
// CR, LF, NEL, no-break and ideographic spaces, line and paragraph separators, ...) at either
// end. Ill-formed UTF-8 at an end is kept.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters): "e" followed by a
// combining accent is one, so is a flag or a family emoji. Ill-formed bytes count one each.
std::size_t userPerceivedLength(std::string_view text);

}  // namespace riro::platform
