/*
 * Writes the backup service and one-shot timer unit texts and parses both back. Every Exec and
 * Environment word goes through quoted(), and unquotedWords() reverses those escapes, so
 * readServiceUnit() recovers the program, arguments and environment that serviceUnit() wrote. The
 * timer carries one UTC instant in the fixed-width form of calendarInstant(), which armedInstant()
 * reads back. Bad identifiers, paths, environment entries or instants throw std::invalid_argument
 * when writing; malformed text read back gives an empty optional.
 */
#include "core/scheduling/SystemdTimerUnits.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/Calendar.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/UnicodeText.hpp"

namespace riro::SystemdTimerUnits {
namespace {

// systemd's limit for a whole unit name, suffix included.
constexpr std::size_t kMaxUnitNameLength = 255;
// This is the longer of the two suffixes, so a stem that fits with it also fits with
// ".backup.timer".
constexpr std::string_view kLongestSuffix = ".backup.service";

bool isUnitNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '.' || c == '-';
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Double-quoted with C escapes; "%" always doubled, "$" when asked.
std::string quoted(std::string_view text, bool doubleDollars) {
  // Bytes of 0x80 and above pass through unchanged, which keeps UTF-8 text as it is.
  std::string result = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (c == '%') {
      result += "%%";
    } else if (c == '$' && doubleDollars) {
      result += "$$";
    } else if (isControl(byte)) {
      // Five bytes hold the four characters of an escape such as \x0a (for byte 10) plus the
      // terminator.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      result += escape;
    } else {
      result += c;
    }
  }
  return result + "\"";
}

bool isEnvironmentName(std::string_view name) {
  // An empty name or a leading digit is refused, as in a shell name.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string description(std::string_view mainIdentifier) {
  return "Description=Harborlift scheduled backup (" + std::string(mainIdentifier) + ")\n";
}

std::string commandLine(std::string_view setting, const std::string& program,
                        const std::vector<std::string>& arguments) {
  // The program's UTF-8 was already checked by serviceUnit(); only the arguments are checked here.
  std::string line = std::string(setting) + execWord(program, true);
  for (const std::string& argument : arguments) {
    if (!platform::isValidUtf8(argument)) throw std::invalid_argument("argument is not UTF-8: \"" + argument + "\"");
    line += " " + execWord(argument, false);
  }
  return line + "\n";
}

const platform::Calendar& utcCalendar() {
  // A fixed UTC calendar keeps the written fields independent of the machine's zone and locale. As
  // a function-local static it is built once, on first use.
  static const platform::Calendar calendar("UTC", "en_US_POSIX");
  return calendar;
}

constexpr std::string_view kOnCalendar = "OnCalendar=";

}  // namespace

std::string unitStem(std::string_view mainIdentifier) {
  // The stem plus the 15 characters of ".backup.service" must fit in 255, so at most 240
  // characters are allowed; 241 throws.
  bool valid = !mainIdentifier.empty() && mainIdentifier.size() + kLongestSuffix.size() <= kMaxUnitNameLength;
  for (const char c : mainIdentifier) valid = valid && isUnitNameCharacter(c);
  if (!valid) {
    throw std::invalid_argument("\"" + std::string(mainIdentifier) +
                                "\" cannot name a systemd unit (use letters, digits, \":\", \"_\", \".\" "
                                "and \"-\", at most " +
                                std::to_string(kMaxUnitNameLength - kLongestSuffix.size()) + " characters)");
  }
  return std::string(mainIdentifier) + ".backup";
}

std::string serviceName(std::string_view mainIdentifier) { return unitStem(mainIdentifier) + ".service"; }

std::string timerName(std::string_view mainIdentifier) { return unitStem(mainIdentifier) + ".timer"; }

std::string execWord(std::string_view word, bool isProgram) { return quoted(word, !isProgram); }

std::string serviceUnit(std::string_view mainIdentifier, const ServiceDescription& service) {
  const std::string& program = service.program.native();
  bool runnable = service.program.is_absolute() && platform::isValidUtf8(program);
  for (const char c : program) {
    runnable = runnable && c != '"' && c != '\'' && c != '\\' && !isControl(static_cast<unsigned char>(c));
  }
  if (!runnable) {
    throw std::invalid_argument("systemd cannot run \"" + program +
                                "\": its path must be absolute UTF-8 without quotes, backslashes or "
                                "control characters");
  }
  // Status 1 is the program's "nothing to do" (another backup was running), not a failure.
  std::string text = "[Unit]\n" + description(mainIdentifier) + "\n[Service]\nType=oneshot\nSuccessExitStatus=1\n";
  // Each variable becomes one quoted "NAME=value" word with "$" left single. Reading splits it at
  // the first "=", which a valid name cannot contain.
  for (const auto& [name, value] : service.environment) {
    if (!isEnvironmentName(name)) throw std::invalid_argument("not an environment variable name: \"" + name + "\"");
    if (!platform::isValidUtf8(value)) throw std::invalid_argument("$" + name + " is not UTF-8");
    text += "Environment=" + quoted(name + "=" + value, false) + "\n";
  }
  text += commandLine("ExecStart=", program, service.arguments);
  // The after-run command reuses the same program path with its own arguments.
  if (!service.afterRunArguments.empty()) text += commandLine("ExecStopPost=", program, service.afterRunArguments);
  return text;
}

namespace {

// The words of a line of quoted() words, unquoted; absent when the line is not of that form.
// `program`: the first word's "$" was not doubled.
std::optional<std::vector<std::string>> unquotedWords(std::string_view line, bool firstIsProgram) {
  // Spaces between words are skipped. Each word must open with a double quote and close before the
  // line ends, or the whole line is rejected.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    if (line[at] != '"') return std::nullopt;
    // Only the program word of an Exec line kept a single "$"; every other word has "$$" folded to
    // "$".
    const bool doubledDollars = !(firstIsProgram && words.empty());
    std::string word;
    for (++at;; ++at) {
      if (at >= line.size()) return std::nullopt;
      const char c = line[at];
      if (c == '"') break;
      if (c == '\\') {
        if (++at >= line.size()) return std::nullopt;
        if (line[at] == 'x') {
          unsigned value = 0;
          const char* digits = line.data() + at + 1;
          // Exactly two hex digits must follow \x before the line ends; "\x0a" yields byte 10, and
          // a short or non-hex escape rejects the line.
          if (at + 2 >= line.size() || std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) return std::nullopt;
          word += static_cast<char>(value);
          at += 2;
        } else {
          // Any other escaped character stands for itself, undoing the backslash written before a
          // quote or backslash.
          word += line[at];
        }
      } else if ((c == '%' || (c == '$' && doubledDollars)) && at + 1 < line.size() && line[at + 1] == c) {
        word += c;
        ++at;
      } else {
        word += c;
      }
    }
    ++at;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::optional<ServiceDescription> readServiceUnit(std::string_view text) {
  ServiceDescription service;
  bool started = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A key matches only at the start of a line, so section headers, Type= and other lines are
    // ignored.
    const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
      if (!line.starts_with(key)) return std::nullopt;
      return line.substr(key.size());
    };
    if (const auto environment = value("Environment=")) {
      const auto words = unquotedWords(*environment, false);
      // An Environment= line must hold exactly one quoted word that contains "=".
      if (!words || words->size() != 1) return std::nullopt;
      const auto equals = words->front().find('=');
      if (equals == std::string::npos) return std::nullopt;
      service.environment.emplace_back(words->front().substr(0, equals), words->front().substr(equals + 1));
    } else if (const auto exec = value("ExecStart=")) {
      auto words = unquotedWords(*exec, true);
      if (!words || words->empty()) return std::nullopt;
      // A later ExecStart= line replaces an earlier one.
      service.program = words->front();
      service.arguments.assign(words->begin() + 1, words->end());
      started = true;
    } else if (const auto after = value("ExecStopPost=")) {
      auto words = unquotedWords(*after, true);
      if (!words || words->empty()) return std::nullopt;
      // The program word of ExecStopPost= is dropped; only its arguments are kept.
      service.afterRunArguments.assign(words->begin() + 1, words->end());
    }
  }
  if (!started) return std::nullopt;
  return service;
}

std::optional<std::string> calendarInstant(Date instant) {
  // Rounding up turns 09:29:59.001 into 09:30:00, and latestCalendarInstant plus half a second
  // into one second past the limit, which the next check rejects.
  const Date whole = Date::fromUnixSeconds(std::ceil(instant.unixSeconds()));
  if (!(whole >= Date::fromUnixSeconds(0) && whole <= latestCalendarInstant)) return std::nullopt;
  const auto fields = utcCalendar().components(whole);
  if (!fields) return std::nullopt;
  char text[32];
  // The year is at most 2199, so the text is always 23 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", static_cast<int>(fields->year),
                static_cast<int>(fields->month), static_cast<int>(fields->day), static_cast<int>(fields->hour),
                static_cast<int>(fields->minute), static_cast<int>(fields->second));
  return text;
}

std::string timerUnit(std::string_view mainIdentifier, Date fireAt) {
  const auto when = calendarInstant(fireAt);
  if (!when) {
    throw std::invalid_argument("the next backup, " + platform::DateFormatting::iso8601(fireAt) +
                                ", lies outside the years systemd's calendar can express (1970 to 2199)");
  }
  // AccuracySec=1s: the default minute of slack would let the run start up to a minute after
  // the time the menu shows.
  return "[Unit]\n" + description(mainIdentifier) + "\n[Timer]\n" + std::string(kOnCalendar) + *when +
         "\nAccuracySec=1s\nPersistent=true\nUnit=" + serviceName(mainIdentifier) +
         "\n\n[Install]\nWantedBy=timers.target\n";
}

std::optional<Date> armedInstant(std::string_view timerText) {
  for (std::size_t start = 0; start < timerText.size();) {
    std::size_t end = timerText.find('\n', start);
    if (end == std::string_view::npos) end = timerText.size();
    const std::string_view line = timerText.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kOnCalendar)) continue;
    std::string_view value = line.substr(kOnCalendar.size());
    constexpr std::string_view kZone = " UTC";
    // The value must be the 19 characters "YYYY-MM-DD HH:MM:SS" followed by " UTC", so a recurring
    // rule or another zone gives nothing. Only the first OnCalendar= line is looked at.
    if (value.size() != 19 + kZone.size() || !value.ends_with(kZone)) return std::nullopt;
    // Replacing " UTC" with "Z" makes parseIso8601 read the time as UTC.
    return platform::DateFormatting::parseIso8601(std::string(value.substr(0, 19)) + "Z");
  }
  return std::nullopt;
}

}  // namespace riro::SystemdTimerUnits
