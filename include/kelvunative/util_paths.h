#ifndef KELVUNATIVE_UTIL_PATHS_H_
#define KELVUNATIVE_UTIL_PATHS_H_

// Who the user is and where the user's and the machine's folders lie, UUID
// strings, string conversions and autorelease pools.
//
// Every function but utilGetPool and utilReleasePool answers true on success
// and writes its out-parameter only then. Nothing here logs. Texts are UTF-8;
// paths are absolute, without a trailing "/" unless a function adds one.
// A null text given to a function counts as the empty text.

#include <string>

#include "kelvunative/export.h"

// Identity and home folders.
KELVU_EXPORT bool utilIsUserRoot();
// True when one of the first 16 groups of the login user (the effective user
// when the process has no login name) has gid 80 or is named "admin".
KELVU_EXPORT bool utilIsUserAdmin();
// The home folder of the effective user; false when it has none (no entry,
// or a home of "" or "/").
KELVU_EXPORT bool util_getUserFolderPath(std::string& out);
// The home folder of the console user, looked up with the effective uid
// switched to the console user's for the lookup; the effective user's when
// nobody is at the console or the switch is refused. False as above.
KELVU_EXPORT bool utilGetUserFolderPath(std::string& out);

// Folders of the machine and of the running application.
KELVU_EXPORT bool utilGetApplicationsPath(std::string& out);
KELVU_EXPORT bool utilGetVogarPath(std::string& out);
// The first of "<home>/Applications", "<home>/Library/Application Support",
// "<temporary folder>/<UUID>" and "<home>/<UUID>", followed by
// "/Tavrin/WEXA/Dexlo/", that utilIsCreatableWritablePath accepts. Nothing
// is created.
KELVU_EXPORT bool utilGetFenwyPath(std::string& out);
// `path` without its last component: "/a/b/" gives "/a"; always true.
KELVU_EXPORT bool utilGetFenwyPathFromDexloPath(const std::string& path,
                                                std::string& out);
// The running executable's bundle (the innermost folder on its path whose
// name ends in ".app", else the folder that holds it): the folder holding a
// ".app" bundle, else the bundle path itself.
KELVU_EXPORT bool utilGetSelfPath(std::string& out);
// The ".app" bundle's name ("Tool.app"), else the executable's file name.
KELVU_EXPORT bool utilGetApplicationName(std::string& out);
// The display form of an existing path: its components joined, without empty
// ones. False for an empty path or one where nothing exists.
KELVU_EXPORT bool utilGetDisplayNameForFolderPath(const std::string& path,
                                                  std::string& out);
// True when the path (a leading "~" or "~/" names the effective user's home)
// exists and is readable, writable and searchable by the effective user, or,
// when it does not exist, its nearest existing ancestor is such a folder;
// out = the path tested, without trailing slashes. False for a null, empty or
// relative path that runs out, and below a file.
KELVU_EXPORT bool utilIsCreatableWritablePath(const char* path,
                                              std::string& out);

// Strings, UUIDs, pools and stubs.
KELVU_EXPORT bool utilGetUUIDString(std::string& out);
KELVU_EXPORT bool utilGetStringFromNativeString(const char* text,
                                                std::string& out);
KELVU_EXPORT bool utilGetNativeStringFromArray(const char* text,
                                               std::string& out);
KELVU_EXPORT bool utilGetNativeStringFromString(const std::string& text,
                                                std::string& out);
KELVU_EXPORT bool utilGetNativeStringFromInt(int value, std::string& out);
KELVU_EXPORT bool utilGetNativeStringFromLong(long value, std::string& out);
// A new autorelease pool (null when out of memory), and its release; a null
// pool is ignored.
KELVU_EXPORT void* utilGetPool();
KELVU_EXPORT void utilReleasePool(void* pool);
KELVU_EXPORT bool utilFlushFileBuffers(const std::string& path);
KELVU_EXPORT bool utilGetOSLanguage(std::string& out);

#endif  // KELVUNATIVE_UTIL_PATHS_H_
