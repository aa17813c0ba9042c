#ifndef KELVU_DATASTORE_STORE_BACKUP_H_
#define KELVU_DATASTORE_STORE_BACKUP_H_

#include <ctime>
#include <initializer_list>

// Backup, integrity and modification time of a store's file, shared by the
// families whose files live below the base folder.
namespace kelvu::datastore {

// Copies <base>/<folder>/<file> to <base>/backup/<file>, making the backup
// folder when missing (as root). Temporary copies of <file> that backups
// which are no longer running left there are removed first; a copy that
// fails leaves none. PEMB_NOT_FOUND when the
// store's file does not exist; PEMB_IO_ERROR when the copy fails; else the
// code of making the folder.
int pembiBackupStoreFile(const char* folder, const char* file);

// PEMB_SCHEMA_MISSING when <base>/<folder>/<file> is missing and its backup
// exists; otherwise PEMB_OK. Opens no database.
int pembiVerifyStoreFile(const char* folder, const char* file);

// The modification time of the file below the base folder at `components`;
// PEMB_NOT_FOUND, out unchanged, when it is not a regular file.
int pembiStoreFileModTime(std::initializer_list<const char*> components, time_t* out);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_STORE_BACKUP_H_
