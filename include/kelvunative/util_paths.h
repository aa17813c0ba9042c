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
KELVU_EXPORT bool utilIsUserAdmin();
KELVU_EXPORT bool util_getUserFolderPath(std::string& out);
KELVU_EXPORT bool utilGetUserFolderPath(std::string& out);

// Folders of the machine and of the running application.
KELVU_EXPORT bool utilGetApplicationsPath(std::string& out);
KELVU_EXPORT bool utilGetVogarPath(std::string& out);
KELVU_EXPORT bool utilGetFenwyPath(std::string& out);
KELVU_EXPORT bool utilGetFenwyPathFromDexloPath(const std::string& path,
                                                std::string& out);
KELVU_EXPORT bool utilGetSelfPath(std::string& out);
KELVU_EXPORT bool utilGetApplicationName(std::string& out);
KELVU_EXPORT bool utilGetDisplayNameForFolderPath(const std::string& path,
                                                  std::string& out);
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
KELVU_EXPORT void* utilGetPool();
KELVU_EXPORT void utilReleasePool(void* pool);
KELVU_EXPORT bool utilFlushFileBuffers(const std::string& path);
KELVU_EXPORT bool utilGetOSLanguage(std::string& out);

#endif  // KELVUNATIVE_UTIL_PATHS_H_
