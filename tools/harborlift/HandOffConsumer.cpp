#include "tools/harborlift/HandOffConsumer.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "core/handoff/FinderBackupInbox.hpp"

namespace harborlift {

std::vector<Admission> admitHandedOverFolders(const std::filesystem::path& container,
                                              FolderCatalog& catalog, bool json) {
  std::vector<Admission> admissions;
  for (const std::string& drained : riro::FinderBackupInbox::drainPaths(container)) {
    Admission admission{riro::FinderBackupAdmission::addToCatalog, canonicalFolderPath(drained)};
    admission.decision = catalog.decide(admission.path);
    if (admission.decision == riro::FinderBackupAdmission::addToCatalog) {
      try {
        catalog.add(admission.path);
      } catch (const std::exception& error) {
        std::cerr << "harborlift: " << error.what() << "\n";
      }
    }
    if (json) {
      const nlohmann::ordered_json line{{"decision", riro::toString(admission.decision)},
                                        {"path", admission.path}};
      std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
      std::cout << riro::toString(admission.decision) << " " << admission.path << "\n";
    }
    std::cout.flush();
    admissions.push_back(std::move(admission));
  }
  return admissions;
}

}  // namespace harborlift
