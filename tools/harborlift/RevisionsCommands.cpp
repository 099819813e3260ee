// harborlift revisions: which stored revisions of a file a pruning run would delete.
#include <iostream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/providers/RevisionPruner.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/RevisionList.hpp"

namespace harborlift {
namespace {

using Json = nlohmann::json;

// Filled in by command-line parsing before the action runs; --keep is required.
struct PrunePlanOptions {
  std::int64_t keep = 0;
  bool json = false;
};

int runPrunePlan(const PrunePlanOptions& options) {
  // Reads standard input to end of file before parsing, so the whole list must be written and
  // closed first.
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const std::vector<std::string> doomed = riro::RevisionPruner::revisionsToDelete(parseRevisionList(input), options.keep);
  if (options.json) {
    // One compact line; invalid UTF-8 in an id is replaced rather than making the dump throw.
    std::cout << Json(doomed).dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    for (const std::string& id : doomed) std::cout << id << "\n";
  }
  return kDone;
}

}  // namespace

void addRevisionsCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* revisions = app.add_subcommand("revisions", "Plan the pruning of a file's stored revisions.");
  revisions->require_subcommand(1);

  // Shared because the parsing callback and the deferred action both hold the options after this
  // function returns.
  auto options = std::make_shared<PrunePlanOptions>();
  CLI::App* plan = revisions->add_subcommand(
      "prune-plan",
      "Read a JSON array of revisions ({\"id\", \"modifiedTime\", \"size\", \"keepForever\"}) from standard "
      "input and print the ids a pruning run deletes, in input order.");
  plan->add_option("--keep", options->keep, "how many of the newest revisions to keep (below 1: none deleted)")
      ->required();
  plan->add_flag("--json", options->json, "print one JSON array");
  // The callback only records the action in `selected`; the plan is computed when the caller runs
  // that action.
  plan->callback([options, &selected] { selected = [options] { return runPrunePlan(*options); }; });
}

}  // namespace harborlift
