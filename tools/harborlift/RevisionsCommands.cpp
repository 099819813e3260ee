// harborlift revisions: which stored revisions of a file a pruning run would delete.
#include <iostream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/providers/JSONFields.hpp"
#include "core/providers/ProviderDecodingError.hpp"
#include "core/providers/RevisionPruner.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

using Json = nlohmann::json;

struct PrunePlanOptions {
  std::int64_t keep = 0;
  bool json = false;
};

// A JSON array of {"id", "modifiedTime"?, "size"?, "keepForever"?}; the first bad element
// fails the whole input, so nothing is printed for a half-read list.
std::vector<riro::RevisionMetadata> readRevisions(std::istream& input) {
  const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  Json array;
  try {
    array = Json::parse(text);
  } catch (const Json::exception& error) {
    throw ToolError(std::string("standard input is not JSON: ") + error.what());
  }
  if (!array.is_array()) throw ToolError(std::string("expected an array of revisions, found ") + array.type_name());
  std::vector<riro::RevisionMetadata> revisions;
  revisions.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    try {
      const Json& object = riro::JSONFields::object(array[i], "a revision");
      revisions.push_back({riro::JSONFields::requiredString(object, "id"),
                           riro::JSONFields::optionalString(object, "modifiedTime"),
                           riro::JSONFields::optionalInteger(object, "size"),
                           riro::JSONFields::optionalBool(object, "keepForever").value_or(false)});
    } catch (const riro::ProviderDecodingError& error) {
      throw ToolError("revision " + std::to_string(i) + ": " + error.what());
    }
  }
  return revisions;
}

int runPrunePlan(const PrunePlanOptions& options) {
  const std::vector<std::string> doomed =
      riro::RevisionPruner::revisionsToDelete(readRevisions(std::cin), options.keep);
  if (options.json) {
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

  auto options = std::make_shared<PrunePlanOptions>();
  CLI::App* plan = revisions->add_subcommand(
      "prune-plan",
      "Read a JSON array of revisions ({\"id\", \"modifiedTime\", \"size\", \"keepForever\"}) from standard "
      "input and print the ids a pruning run deletes, in input order.");
  plan->add_option("--keep", options->keep, "how many of the newest revisions to keep (below 1: none deleted)")
      ->required();
  plan->add_flag("--json", options->json, "print one JSON array");
  plan->callback([options, &selected] { selected = [options] { return runPrunePlan(*options); }; });
}

}  // namespace harborlift
