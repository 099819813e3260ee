// Finding and opening applications, as a desktop's workspace does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace riro::platform {

// The application registered for `bundleIdentifier`: the freedesktop desktop entry
// `<bundleIdentifier>.desktop` in the "applications" folder of $XDG_DATA_HOME or of one of
// $XDG_DATA_DIRS (in that order; defaults ~/.local/share and /usr/local/share:/usr/share).
// The first entry found decides: absent when it says Hidden=true (the user removed the
// application), when there is none, or when the identifier cannot be a file name.
std::optional<std::filesystem::path> applicationURLForBundleIdentifier(std::string_view bundleIdentifier);

// Reports the outcome of an open: absent on success, else a description of the error that
// names the application.
using OpenCompletion = std::function<void(const std::optional<std::string>& error)>;

// Opens the application at `application` without waiting for it:
//  - a bundle directory ("<Name>.app"): starts `Contents/bin/<CFBundleExecutable>` of its
//    Info.plist, with no arguments, in "/";
//  - a desktop entry (".desktop" file): starts the Exec command line of its [Desktop Entry]
//    group (quoting honoured, "%%" as "%", every other field code removed; a bare program
//    name is looked up in PATH), in the entry's Path or else "/".
// The program runs detached (own session, standard input from /dev/null, standard output and
// error appended to applicationsLogFile(), default signal handling, none of the caller's
// other descriptors, not a
// child that needs reaping) with the caller's environment at the time of the call;
// HARBORLIFT_ACTIVATE=1 is set when `activates` asks for it to come to the front, and removed
// otherwise. `completion` runs exactly once, on another thread, after the program has been
// started (or failed to start: missing bundle or entry, no executable, exec failure); an
// exception it throws is dropped. Throws std::system_error only when no thread can be started,
// and then `completion` is not called.
void openApplication(const std::filesystem::path& application, bool activates,
                     OpenCompletion completion);

// The log that started programs write to: $XDG_STATE_HOME/harborlift/applications.log
// (XDG_STATE_HOME defaulting to ~/.local/state), created 0600; /dev/null when it cannot be.
std::filesystem::path applicationsLogFile();

}  // namespace riro::platform
