// Running the main application's stand-in as the one instance of its build variant.
#pragma once

#include <filesystem>
#include <functional>

namespace harborlift {

// Runs `session` while holding an exclusive lock on `lockFile`, into which it writes this
// process's id so that scripts can find the instance. A start that finds the lock taken only
// wakes the holder; the holder's session observes those wake-ups.
//
// A session ends by no longer observing and then the lock is let go, so a hand-off whose start
// found the lock taken between those two steps would wait unseen for the next start. To close
// that window, once the lock is free `workWaiting` is asked whether anything arrived that the
// ended session did not take; if so, and the lock can be had again, another session runs.
// When the lock is taken by then, the new holder takes the work at its own start.
//
// `session` returns true when the program must end whatever is waiting (a termination
// signal). Returns false, having run nothing, when another instance held the lock at start.
// Throws std::system_error when the lock file cannot be opened.
bool runAsSoleInstance(const std::filesystem::path& lockFile, const std::function<bool()>& session,
                       const std::function<bool()>& workWaiting);

}  // namespace harborlift
