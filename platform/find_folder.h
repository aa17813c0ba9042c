#ifndef KELVU_PLATFORM_FIND_FOLDER_H_
#define KELVU_PLATFORM_FIND_FOLDER_H_

#include <string>

// Finding the standard folders of a domain by their type, making them when
// asked. The domains and types carry the values of the original platform.
namespace kelvu::platform {

// The user domain: folders in the home folder of the effective user
// (HomeFolderOfUser of geteuid).
inline constexpr int kUserDomain = -32763;
// The local domain: folders of the machine, below the machine root.
inline constexpr int kLocalDomain = -32764;

// "Library/Application Support" of the domain.
inline constexpr unsigned kApplicationSupportFolderType = 0x61737570;  // 'asup'

// The path of the folder of `folder_type` in `domain`; with `create`, the
// folder and its missing parents are made when they do not exist. False for
// a domain or type not listed above, when the domain's base folder is not
// known, or when the folder cannot be made.
bool FindFolder(int domain, unsigned folder_type, bool create, std::string* path);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_FIND_FOLDER_H_
