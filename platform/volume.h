#ifndef KELVU_PLATFORM_VOLUME_H_
#define KELVU_PLATFORM_VOLUME_H_

#include <string>

namespace kelvu::platform {

// Whether names that differ only in letter case name different files where
// `path` lies: in the folder `path` names, or in the folder that holds it
// when it is not a folder. Linux decides this per file system and, on file
// systems with case folding (ext4, f2fs, tmpfs), per folder, so the answer
// is false when
//   - the file system is one that compares names without case (FAT and VFAT,
//     exFAT, NTFS, HFS), or
//   - the folder carries the case-folding attribute (FS_CASEFOLD_FL, read
//     with FS_IOC_GETFLAGS),
// and true otherwise; a file system that keeps no attributes folds nothing.
// Fails, leaving `sensitive` unchanged, when nothing is at the path or its
// folder cannot be opened or examined.
bool VolumeIsCaseSensitive(const std::string& path, bool* sensitive);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_VOLUME_H_
