/*
 * Copies store files into one shared backup folder, checks whether a store's file has gone
 * missing, and reads file times. The functions share no state: each builds its path below the base
 * folder before touching a file. Backups drop the store's folder from their path, so equal file
 * names from two folders share one backup.
 */
#include "datastore/store_backup.h"

#include <new>
#include <string>

#include "datastore/database_copy.h"
#include "datastore/scratch_file.h"
#include "datastore/store_files.h"
#include "kelvunative/datastore.h"

namespace kelvu::datastore {
namespace {

constexpr char kBackupFolder[] = "backup";

}  // namespace

int pembiBackupStoreFile(const char* folder, const char* file) {
  try {
    std::string source;
    if (!pembiBasePath({folder, file}, source) || !pembiFileExists(source)) {
      return PEMB_NOT_FOUND;
    }
    std::string backupFolder;
    std::string backup;
    if (!pembiBasePath({kBackupFolder}, backupFolder) ||
        !pembiPathAppend(backupFolder, file, backup)) {
      return PEMB_NOT_FOUND;
    }
    // The folder's code is held until the copy has run: a failed copy turns even
    // PEMB_ACCESS_DENIED into PEMB_IO_ERROR.
    int code = pembiDirectoryExists(backupFolder) ? PEMB_OK : pembiCreateDirectory(backupFolder);
    pembiRemoveScratchLeftovers(backup);
    return pembiCopyDatabaseFile(source, backup) ? code : PEMB_IO_ERROR;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

int pembiVerifyStoreFile(const char* folder, const char* file) {
  try {
    std::string path;
    if (pembiBasePath({folder, file}, path) && pembiFileExists(path)) return PEMB_OK;
    std::string backup;
    if (pembiBasePath({kBackupFolder, file}, backup) && pembiFileExists(backup)) {
      return PEMB_SCHEMA_MISSING;
    }
    // Reached too when neither file exists, so PEMB_OK does not prove that the store is there.
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

int pembiStoreFileModTime(std::initializer_list<const char*> components, time_t* out) {
  if (out == nullptr) return PEMB_INVALID_ARGUMENT;
  try {
    std::string path;
    if (!pembiBasePath(components, path) || !pembiFileExists(path)) return PEMB_NOT_FOUND;
    *out = pembiGetFileModTime(path);
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

}  // namespace kelvu::datastore
