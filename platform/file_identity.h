#ifndef KELVU_PLATFORM_FILE_IDENTITY_H_
#define KELVU_PLATFORM_FILE_IDENTITY_H_

#include <sys/stat.h>

namespace kelvu::platform {

// Whether two status records are of one file: the same inode of the same
// device, whatever the paths they were read by.
inline bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_FILE_IDENTITY_H_
