// harborlift admission: the decision the main application takes for one folder.
#include <iostream>
#include <memory>

#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "app/FolderCatalog.hpp"

namespace harborlift {
namespace {

struct AdmissionOptions {
  std::filesystem::path catalog;
  std::string path;
};

// Loads the catalogue, which must exist, canonicalises PATH, and prints the name of the
// catalogue's decision for it.
int runAdmission(const AdmissionOptions& options) {
  const FolderCatalog catalog = FolderCatalog::load(options.catalog, /*mustExist=*/true);
  std::cout << riro::toString(catalog.decide(canonicalFolderPath(options.path))) << "\n";
  return kDone;
}

}  // namespace

void addAdmissionCommand(CLI::App& app, CommandAction& selected) {
  auto options = std::make_shared<AdmissionOptions>();
  CLI::App* admission = app.add_subcommand(
      "admission",
      "Print selectExisting or addToCatalog for PATH (made canonical first) against a catalogue.");
  // The option is required and also checked with nonEmptyPath.
  admission->add_option("--catalog", options->catalog, "catalogue file: canonical paths, one per line")
      ->required()
      ->check(nonEmptyPath());
  admission->add_option("PATH", options->path, "folder path")->required();
  // Only stores the action; it runs once parsing has finished.
  admission->callback([options, &selected] { selected = [options] { return runAdmission(*options); }; });
}

}  // namespace harborlift
