// harborlift headers: what the transfer code reads from a server's "Range" and "Retry-After"
// headers, for an operator looking at a server's answers.
#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/transfers/HTTPParsing.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/NowOption.hpp"

namespace harborlift {
namespace {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// "Name: value" split at the first ":", with the spaces and tabs that follow it left out.
HeaderLines parseHeaderLines(const std::vector<std::string>& lines) {
  // Headers are kept in the order given, and names keep their letter case. Matching "Range" or
  // "Retry-After" in any case, first one winning, is left to HTTPParsing.
  HeaderLines headers;
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    // A line with no colon, or one starting with a colon (an empty name), ends the command with a
    // ToolError quoting the line. The test expects exit status 2 for "Range bytes=0-5".
    if (colon == std::string::npos || colon == 0) {
      throw ToolError("not a header line of the form \"Name: value\": \"" + line + "\"");
    }
    // For "Retry-After:   1.5" this points at "1.5". For "Retry-After:" there is nothing after the
    // colon, so the value is empty and the parser reports "none".
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return headers;
}

// The shortest text that reads back as the same double: "1.5", "-5", "30", "inf", "nan".
std::string shortestText(double value) {
  char text[64];
  // to_chars with no format or precision writes the shortest text that reads back as the same
  // double, for example 0.25 rather than 0.250000. It writes no terminating zero, so the string is
  // built from the range up to `result.ptr`.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

template <typename T, typename Format>
int printOrNone(const std::optional<T>& value, Format format) {
  // An empty optional prints "none" and returns kNoResult, which the tests see as exit status 1. A
  // value prints through `format` and returns kDone, status 0.
  std::cout << (value ? format(*value) : std::string("none")) << "\n";
  return value ? kDone : kNoResult;
}

struct HeadersOptions {
  std::vector<std::string> lines;
  std::optional<std::string> now;
};

}  // namespace

void addHeadersCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* headers = app.add_subcommand(
      "headers", "Read upload servers' headers as the transfer code does. Each argument is one header line, "
                 "\"Name: value\", in the order the server sent them; the first of a name (in any letter case) "
                 "counts.");
  headers->require_subcommand(1);

  // Each subcommand gets its own options object, shared with its callback. The callback runs while
  // the command line is parsed and only stores the action in `selected`; the headers are read when
  // that action runs later, so a parse error prints nothing.
  auto range = std::make_shared<HeadersOptions>();
  CLI::App* rangeCommand = headers->add_subcommand(
      "last-byte-index", "Print the index of the last byte the server holds, from \"Range\", or \"none\" (status 1).");
  rangeCommand->add_option("header", range->lines, "header lines, such as 'Range: bytes=0-524287'");
  rangeCommand->callback([range, &selected] {
    selected = [range] {
      return printOrNone(riro::HTTPParsing::lastByteIndex(parseHeaderLines(range->lines)),
                         [](std::int64_t index) { return std::to_string(index); });
    };
  });

  auto retry = std::make_shared<HeadersOptions>();
  CLI::App* retryCommand = headers->add_subcommand(
      "retry-after",
      "Print the seconds to wait from \"Retry-After\" (a number as given, or the time until an HTTP date, 0 once it "
      "has passed), or \"none\" (status 1).");
  retryCommand->add_option("--now", retry->now, "compute as of this ISO 8601 instant (default: the clock)");
  retryCommand->add_option("header", retry->lines, "header lines, such as 'Retry-After: 120'");
  retryCommand->callback([retry, &selected] {
    selected = [retry] {
      // --now is parsed before the header lines, so a bad instant such as "yesterday" fails first,
      // with status 2 and an error naming it.
      const riro::Date now = parseNowOption(retry->now);
      return printOrNone(riro::HTTPParsing::retryAfterInterval(parseHeaderLines(retry->lines), now), shortestText);
    };
  });
}

}  // namespace harborlift
