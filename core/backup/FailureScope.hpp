// How far a failure reaches: one file, or the destination itself.
#pragma once

#include <exception>

#include "core/providers/StorageError.hpp"

namespace riro {

enum class FailureScope {
  file,         // this file only (it cannot be read, changed meanwhile, or the destination
                // cannot hold it): not retried, and the next file goes on
  destination,  // the destination is failing (full, failing disk, connection lost): retried,
                // and a run of them means it is gone
  cancelled,    // the run was cancelled
};

FailureScope failureScope(const std::exception_ptr& error);

// Whether `error` is a StorageError of that kind.
bool isStorageError(const std::exception_ptr& error, StorageError::Kind kind);

}  // namespace riro
