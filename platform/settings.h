#ifndef KELVU_PLATFORM_SETTINGS_H_
#define KELVU_PLATFORM_SETTINGS_H_

#include <sys/types.h>

#include <optional>
#include <string>

// Settings of the platform layer. Each is read from the environment with
// secure_getenv, so a set-user-id or otherwise secure process ignores them.
namespace kelvu::platform {

// KELVU_ROOT: a folder placed before every machine-wide path ("/Library/...",
// "/Applications", "/tmp", the console seat file). Unset or empty: "" (the
// paths are the machine's own). Trailing slashes are dropped. nullopt when the
// setting holds a relative path, which names no machine root.
std::optional<std::string> MachineRoot();

// The machine-wide path `absolute_path` (which starts with "/") below the
// machine root; nullopt when the root is unusable.
std::optional<std::string> MachinePath(const std::string& absolute_path);

// KELVU_HOME: the home folder used for the console user and the effective
// user in place of the user database's entry. nullopt when unset or empty.
std::optional<std::string> HomeOverride();

// KELVU_STORE_UID and KELVU_STORE_GID: the owner and group that a process
// running as root gives a new data store (defaults 0 and 80). A value that is
// not a decimal number, or not below (uid_t)-1, keeps the default.
uid_t StoreOwnerUid();
gid_t StoreOwnerGid();

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_SETTINGS_H_
