#ifndef KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_
#define KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_

#include <sys/types.h>

#include <string>

// The key files of the Ostrel locks: existing folders whose ftok keys name
// the semaphore sets.
namespace kelvu::framework {

// The console user's home folder, the key file of the per-user locks, and
// that user, who owns their sets.
bool UserKeyFile(std::string* path, uid_t* owner);

// The temporary folder: the key file of the machine-wide locks.
bool MachineKeyFile(std::string* path);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_
