// Platform-internal: a FileStatus from a stat(2) record.
#pragma once

#include <sys/stat.h>

#include "platform/FileStatus.hpp"

namespace riro::platform {

FileStatus fileStatusFromStat(const struct ::stat& info);

}  // namespace riro::platform
