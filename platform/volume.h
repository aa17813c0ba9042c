#ifndef KELVU_PLATFORM_VOLUME_H_
#define KELVU_PLATFORM_VOLUME_H_

#include <cstdint>
#include <string>

namespace kelvu::platform {

// Whether names differ by case on a file system of the statfs type `type`
// mounted with `options` (its mount and file-system options, comma
// separated), as Linux compares them: FAT and VFAT, exFAT, NTFS (the ntfs
// driver), HFS and HFS+ compare names without case; NTFS of the ntfs3 driver
// does when mounted with "nocase", ISO 9660 when its names are checked
// relaxed ("check=r"); every other file system compares them exactly.
bool FileSystemIsCaseSensitive(uint32_t type, const std::string& options);

// Whether names that differ only in letter case name different files where
// `path` lies: in the folder `path` names, or in the folder that holds it
// when it is not a folder. Linux decides this per file system and, on file
// systems with case folding (ext4, f2fs, tmpfs), per folder, so the answer
// is false when
//   - the file system compares names without case (FileSystemIsCaseSensitive
//     of its type and mount options), or
//   - the folder carries the case-folding attribute (FS_CASEFOLD_FL, read
//     with FS_IOC_GETFLAGS),
// and true otherwise; a file system that keeps no attributes folds nothing.
// Only search rights are needed: a folder that can be searched but not
// read answers by its file system, as its attribute cannot be read. Fails,
// leaving `sensitive` unchanged, when nothing is at the path or its folder
// cannot be reached or examined.
bool VolumeIsCaseSensitive(const std::string& path, bool* sensitive);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_VOLUME_H_
