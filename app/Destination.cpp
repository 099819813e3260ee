/*
 * Sets, reads and opens the backup destination, a folder path kept in the application's user
 * defaults. setDestination checks the folder, refuses one that overlaps a catalogued folder,
 * prepares its hidden area and sets up a snapshot repository, and stores the path only once that
 * setup succeeded. OpenDestination::open reads the path back and builds the provider and then the
 * repository through it. User mistakes surface as AppError, an absent or unprepared destination as
 * DestinationUnavailable.
 */
#include "app/Destination.hpp"

#include <unistd.h>

#include "app/AppError.hpp"
#include "platform/FileSystemTraits.hpp"
#include "platform/PathContainment.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/UserDefaults.hpp"

namespace harborlift {
namespace {

namespace fs = std::filesystem;

// Wall-clock time in nanoseconds since the Unix epoch, through double seconds: 1.5 seconds gives
// 1500000000.
std::int64_t nowNanoseconds() { return static_cast<std::int64_t>(riro::Date::now().unixSeconds() * 1e9); }

std::string notAvailable(const fs::path& destination) {
  return "The backup destination " + destination.string() + " is not available (is its disk mounted?)";
}

}  // namespace

std::optional<fs::path> storedDestination(const std::string& appId) {
  const riro::platform::PersistentUserDefaults defaults(appId);
  const auto value = defaults.stringForKey(kDestinationKey);
  // An empty stored string counts as no destination, just as a missing key does.
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

// The check that the folder holds the destination comes first, so equal paths get the first
// message; for example folder /data with destination /data/backup gets the first, folder
// /mnt/disk/x with destination /mnt/disk the second.
std::optional<std::string> overlapWithDestination(const std::string& folder, const fs::path& destination) {
  if (riro::platform::isSameOrInside(destination, folder)) {
    return "holds the backup destination " + destination.string() +
           "; a backup of it would copy the destination into itself (choose a destination outside it)";
  }
  if (riro::platform::isSameOrInside(folder, destination)) {
    return "lies inside the backup destination " + destination.string() + " (choose a destination outside it)";
  }
  return std::nullopt;
}

riro::DestinationIdentity setDestination(const std::string& appId, const std::string& directory,
                                         const std::vector<std::string>& catalogued) {
  std::error_code error;
  // Resolving links means the overlap checks and the stored path use the real location; a failure
  // or a non-directory is refused.
  const fs::path absolute = fs::weakly_canonical(fs::absolute(directory), error);
  if (error || !fs::is_directory(absolute, error)) throw AppError(directory + " is not a directory");
  // Write and search permission are both needed to create the hidden area inside.
  if (::access(absolute.c_str(), W_OK | X_OK) != 0) throw AppError(directory + " is not writable");
  for (const std::string& folder : catalogued) {
    if (const auto overlap = overlapWithDestination(folder, absolute)) {
      throw AppError("cannot use " + directory + " as the destination: the catalogued folder " + folder + " " + *overlap);
    }
  }
  riro::DestinationIdentity identity;
  // Any failure while preparing or setting up is rethrown as AppError naming the directory as
  // typed, and nothing is stored.
  try {
    riro::FolderStorageProvider::prepare(absolute);
    riro::FolderStorageProvider provider(absolute);
    riro::MockTokenProvider tokens;
    // The hidden area was just created by prepare, so it exists to be probed; the probe must
    // follow prepare.
    const bool caseInsensitive = riro::platform::isCaseInsensitive(absolute / riro::FolderStorageProvider::hiddenAreaName);
    identity = riro::platform::runBlocking(
        riro::SnapshotRepository::setUp(provider, tokens, caseInsensitive, nowNanoseconds()));
  } catch (const std::exception& failure) {
    throw AppError("cannot use " + directory + " as the destination: " + failure.what());
  }
  // The resolved absolute path is stored, not the text the user typed.
  riro::platform::PersistentUserDefaults(appId).setObject(kDestinationKey, riro::platform::PropertyList(absolute.string()));
  return identity;
}

std::unique_ptr<OpenDestination> OpenDestination::open(const std::string& appId, bool forWriting) {
  const auto destination = storedDestination(appId);
  if (!destination) throw AppError("No backup destination is set (harborlift destination set DIR)");
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<OpenDestination> opened(new OpenDestination());
  opened->path_ = *destination;
  try {
    opened->provider_ = std::make_unique<riro::FolderStorageProvider>(*destination);
  } catch (const std::exception&) {
    throw riro::DestinationUnavailable(notAvailable(*destination));
  }
  // A mount point whose disk is away has no hidden area: nothing is written there.
  if (!opened->provider_->isPrepared()) throw riro::DestinationUnavailable(notAvailable(*destination));
  try {
    opened->repository_ = riro::platform::runBlocking(riro::SnapshotRepository::open(*opened->provider_, opened->tokens_));
  } catch (const riro::DestinationUnavailable&) {
    // A reader gets its own message and nothing is changed; only a writer sets up a repository and
    // opens once more, and a second failure propagates to the caller.
    if (!forWriting) throw riro::DestinationUnavailable(destination->string() + " holds no snapshots yet");
    // Set up before destinations had identities: it gets one now.
    const bool caseInsensitive =
        riro::platform::isCaseInsensitive(*destination / riro::FolderStorageProvider::hiddenAreaName);
    riro::platform::runBlocking(
        riro::SnapshotRepository::setUp(*opened->provider_, opened->tokens_, caseInsensitive, nowNanoseconds()));
    opened->repository_ = riro::platform::runBlocking(riro::SnapshotRepository::open(*opened->provider_, opened->tokens_));
  }
  return opened;
}

}  // namespace harborlift
