#ifndef KELVUNATIVE_UTIL_FILES_H_
#define KELVUNATIVE_UTIL_FILES_H_

// Files, folders, temporary folders and files, and base64 files.
//
// Every function answers true on success and writes its out-parameter only
// then. Failures are logged under the category "Native-Utils". A null text
// given to a function fails or counts as the empty text, as each says.

#include <string>
#include <vector>

#include "kelvunative/export.h"

// Tests.
KELVU_EXPORT bool utilFolderExitsAtPath(const std::string& path);
KELVU_EXPORT bool utilFileExitsAtPath(const std::string& path);
KELVU_EXPORT bool utilPathExists(const std::string& path);
KELVU_EXPORT bool utilIsDriveCaseSensitive(std::string path, bool& out);

// Folders.
KELVU_EXPORT bool utilCreateDirectoryPath(const std::string& path);
KELVU_EXPORT bool utilDeleteFolder(const std::string& path);
KELVU_EXPORT bool utilDeleteFolderIfEmpty(const std::string& path);
KELVU_EXPORT bool utilGetSubFolderList(const std::string& path,
                                       std::vector<std::string>& list);

// Files and paths.
KELVU_EXPORT bool utilCreateFileWithData(const void* bytes, int length,
                                         const std::string& path);
KELVU_EXPORT bool utilDeleteFileIfExitsAtPath(const std::string& path);
KELVU_EXPORT bool utilRenamePathToPath(const std::string& from,
                                       const std::string& to);
KELVU_EXPORT bool utilRemoveFileSpec(std::string& path);

// Temporary folders and base64 files.
KELVU_EXPORT bool utilCreateAndGetTempFolderPath(std::string& out);
KELVU_EXPORT bool utilCreateTempFileAtFolderWithBase64Data(
    const char* data, int length, const std::string& folder, const char* name,
    std::string& outPath);
KELVU_EXPORT bool utilDecodeBase64AndCreateFileWithData(
    const char* text, int length, const std::string& path);
KELVU_EXPORT bool utilGetDataFromFileAndEncodeBase64(const std::string& path,
                                                     std::string& out);

#endif  // KELVUNATIVE_UTIL_FILES_H_
