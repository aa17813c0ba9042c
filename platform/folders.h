#ifndef KELVU_PLATFORM_FOLDERS_H_
#define KELVU_PLATFORM_FOLDERS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Folder lookups of the platform: the machine's local-domain folders, the
// home folder of a user, the user at the console and the display form of a
// path. Every function writes its out-parameter only on success and never
// creates anything; the lookups answer a path whether or not the folder
// exists yet.
namespace kelvu::platform {

// <root>/Library/Application Support
bool LocalApplicationSupportFolder(std::string* path);

// <root>/Applications
bool LocalApplicationsFolder(std::string* path);

// <root>/tmp: the folder that holds temporary folders and lock key files.
bool TemporaryFolder(std::string* path);

// KELVU_HOME when set; otherwise the user database's home folder of `uid`.
// Fails when there is no entry, or when its home is empty or "/".
bool HomeFolderOfUser(uid_t uid, std::string* path);

// The user of the active session on the console seat: the ACTIVE_UID entry of
// <root>/run/systemd/seats/seat0, as systemd-logind writes it. False when the
// file is missing or names no active user.
bool ConsoleUser(uid_t* uid);

// The components in which the user is shown the existing path `path`: on this
// platform simply its components, "/" first for an absolute path, without
// empty ones. False when nothing exists at the path.
bool DisplayComponentsOfPath(const std::string& path,
                             std::vector<std::string>* components);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_FOLDERS_H_
