#ifndef KELVU_TESTS_SUPPORT_PLANTED_FILES_H_
#define KELVU_TESTS_SUPPORT_PLANTED_FILES_H_

// Files and links that another local user puts where a root process looks:
// each is made in a child that drops to the unprivileged user (run_as.h),
// so that it belongs to that user. Without root, the child keeps this
// process's user. The folders on the way must let that user through.

#include <sys/types.h>

#include <string>

namespace kelvu::test {

// A new file `to` holding a copy of `from`, with `mode` (umask aside); false
// on failure, when `from` is empty or unreadable, or when anything is at
// `to` already.
bool PlantCopy(const std::string& from, const std::string& to, mode_t mode);

// A new symbolic link `link` to `target`; false on failure.
bool PlantLink(const std::string& target, const std::string& link);

// A folder of root (this process) at `path` with exactly `mode`, owned by
// the unprivileged user when `foreign`; false on failure.
bool MakeFolderAs(const std::string& path, mode_t mode, bool foreign);

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_PLANTED_FILES_H_
