#ifndef KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_
#define KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_

#include <string>

// The key files of the Ostrel locks: existing folders whose ftok keys name
// the semaphore sets.
namespace kelvu::framework {

// The console user's home folder: the key file of the per-user locks.
bool UserKeyFile(std::string* path);

// The temporary folder: the key file of the machine-wide locks.
bool MachineKeyFile(std::string* path);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_OSTREL_KEY_FILES_H_
