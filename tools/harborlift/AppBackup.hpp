// The main application's backup of the folders it has just admitted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/reports/ReportsStore.hpp"
#include "tools/harborlift/HandOffConsumer.hpp"

namespace harborlift {

// Waits for any running backup, backs up the admitted folders to the stored destination,
// saves the report and prints one summary line ("Backed up N folder(s), M file(s) uploaded,
// K unchanged, F failed; saved report ID", or "Backup failed: why; saved report ID").
void backUpAdmittedFolders(const std::filesystem::path& container, const std::string& appId,
                           const std::vector<Admission>& admitted, riro::ReportsStore& reports);

}  // namespace harborlift
