/*
 * Builds the message for a mistyped subcommand after CLI11 parsing has failed. It walks down to
 * the deepest parsed subcommand. If that subcommand requires one of its own, it takes the first
 * leftover word that is not an option and names it in the message. It then suggests the known
 * subcommand whose edit distance to that word is smallest, provided the distance is under a
 * length-based limit.
 */
#include "tools/harborlift/UnknownSubcommand.hpp"

#include <algorithm>
#include <vector>

namespace harborlift {
namespace {

// Levenshtein distance kept in a single row: before row[j] is overwritten, it still holds the
// previous row's value, and `diagonal` carries the previous row's value at j-1. Example: "lst"
// against "ls" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> unknownSubcommandMessage(const CLI::App& app) {
  const CLI::App* level = &app;
  // At each level only the first parsed subcommand is followed, so `level` ends on the innermost
  // one that was reached.
  for (auto parsed = level->get_subcommands(); !parsed.empty(); parsed = level->get_subcommands()) level = parsed.front();
  if (level->get_require_subcommand_min() == 0) return std::nullopt;
  const std::vector<std::string> extras = level->remaining();
  const auto word = std::find_if(extras.begin(), extras.end(), [](const std::string& arg) { return !arg.starts_with("-"); });
  if (word == extras.end()) return std::nullopt;
  std::string message = "unknown command \"" + *word + "\"";
  if (level != &app) message += " for \"" + level->get_name() + "\"";
  std::optional<std::string> nearest;
  // The distance must be strictly below this limit. A 9-letter word accepts up to 3 edits and a
  // 4-letter word up to 2. On ties the first subcommand found is kept.
  std::size_t best = std::max<std::size_t>(2, word->size() / 3) + 1;  // beyond this, no suggestion
  for (const CLI::App* known : level->get_subcommands([](const CLI::App*) { return true; })) {
    const std::size_t distance = editDistance(*word, known->get_name());
    if (distance < best) {
      best = distance;
      nearest = known->get_name();
    }
  }
  if (nearest) message += "; did you mean \"" + *nearest + "\"?";
  return message;
}

}  // namespace harborlift
