// Failing system calls on demand, to test what a failed open, read, write, fsync or rename
// leaves behind.
//
// A program that links harborlift_fault_injection has open, openat, fopen (and their 64-bit
// names), close, fclose, read, readv, write, writev, copy_file_range, fsync, fdatasync,
// syncfs and rename of its own (syncfs counts as touching every directory):
// they forward to the C library's, and only while a FaultInjection exists do they count and
// fail. Calls the C library makes internally (stdio's own reads, for one) are not seen.
// Only one FaultInjection may exist at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace riro::testing {

class FaultInjection {
 public:
  // Counts, from any thread, the calls that touch `directory`: a path inside it (or the
  // directory itself), or a descriptor opened on such a path. The `failAt`-th counted call
  // (from 1) fails with `error` instead of being made; with `failAt` 0 none fails.
  FaultInjection(const std::filesystem::path& directory, std::int64_t failAt, int error);
  ~FaultInjection();
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  // Calls counted so far.
  std::int64_t calls() const;
  // The call that was made to fail ("write", "rename", ...); empty while none has.
  std::string failedCall() const;
};

}  // namespace riro::testing
