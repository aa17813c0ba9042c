#ifndef KELVU_PLATFORM_MOUNTS_H_
#define KELVU_PLATFORM_MOUNTS_H_

#include <cstdint>
#include <string>

// The mount table of this process, as /proc/self/mountinfo shows it.
namespace kelvu::platform {

struct MountOptions {
  std::string mount;        // the options of the one mount ("ro,nosuid")
  std::string file_system;  // the file system's own ("ro" when it is read-only itself)
};

// The id of the mount that holds the entry open as `fd` (a descriptor of
// any kind, O_PATH included); false when the system does not tell it.
bool MountIdOf(int fd, uint64_t* id);

// The options of the mount with the id `id`; false when the table cannot be
// read or holds no such mount.
bool OptionsOfMount(uint64_t id, MountOptions* options);

// Whether the comma-separated option list holds `option` as one of its items.
bool HoldsOption(const std::string& options, const std::string& option);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_MOUNTS_H_
