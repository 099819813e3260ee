// The report history's decoder: no crash on any text, and what decodes encodes and decodes to
// the same reports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/reports/BackupReport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto reports =
        riro::decodeBackupReports(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string encoded = riro::encodeBackupReports(reports);
    if (riro::decodeBackupReports(encoded) != reports) __builtin_trap();
  } catch (const riro::BackupReportDecodingError&) {
  }
  return 0;
}
