// The user's own systemd instance (the per-user service manager), driven through systemctl(1),
// and where its unit files live.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace riro::platform {

// $HARBORLIFT_UNIT_DIR when set and not empty (the scheduled-backup service carries it, so its
// runs find the units they were installed with), else $XDG_CONFIG_HOME/systemd/user when
// XDG_CONFIG_HOME is an absolute path, else ~/.config/systemd/user.
std::filesystem::path userUnitDirectory();

// Whether the user manager looks for units in `directory` (systemd.unit(5)'s user search path:
// $XDG_CONFIG_HOME/systemd/user or ~/.config/systemd/user, $XDG_DATA_HOME/systemd/user or
// ~/.local/share/systemd/user, $XDG_RUNTIME_DIR/systemd/user, and the system's user unit
// directories); units elsewhere must be linked to be found.
bool isUserUnitSearchDirectory(const std::filesystem::path& directory);

// Whether the user's manager outlives their sessions (`loginctl enable-linger`). Without it,
// user timers fire only while the user is logged in.
bool userManagerLingers();

// Runs `systemctl --user ...`. Holds no state; every member function may be called from any
// thread.
class SystemdUserManager {
 public:
  struct Result {
    int exitStatus = -1;  // 127 when the program could not be started, 124 after the time limit
    std::string out;
    std::string err;
  };

  // $HARBORLIFT_SYSTEMCTL when set and not empty (another systemctl, or a stand-in in tests),
  // else systemctl from PATH.
  SystemdUserManager();
  explicit SystemdUserManager(std::string systemctl);

  const std::string& systemctl() const { return systemctl_; }

  // `systemctl --user <arguments>`, waiting at most `limit` (the program is killed then).
  // Never throws for the program's failures; they are in the result.
  Result run(const std::vector<std::string>& arguments,
             std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Whether a user manager answers (none does in most containers and CI jobs).
  bool reachable() const;

  // The named properties of a unit as the manager reports them (`show --property=...`);
  // empty when the manager does not answer.
  std::map<std::string, std::string> unitProperties(const std::string& unit,
                                                    const std::vector<std::string>& names) const;

 private:
  std::string systemctl_;
};

}  // namespace riro::platform
