// Sessions, backup, integrity and modification time of the payload
// database.
//
// Its sessions end as those of the payload-and-collection store do: a commit
// is followed by a refresh of the backup of "pemb.db" (not of "pdb.db",
// which only pdbBackup copies), and the close reports a commit that failed.

#include "datastore/pdb_store.h"
#include "datastore/store_backup.h"

using kelvu::datastore::kPdbFile;
using kelvu::datastore::kPembFolder;

extern "C" {

int pdbOpenSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return kelvu::datastore::pembiOpenBaseSession(session, {kPembFolder},
                                                kelvu::datastore::kPdbStoreSpec);
}

int pdbOpenSessionNoCreate(PembSession** session) {
  if (!kelvu::datastore::pembiBaseFileExists({kPembFolder, kPdbFile})) return PEMB_NOT_FOUND;
  return pdbOpenSession(session);
}

int pdbSessionCommit(PembSession* session) { return pembSessionCommit(session); }

int pdbSessionRollback(PembSession* session) { return pembSessionRollback(session); }

int pdbCloseSession(PembSession* session) { return pembCloseSession(session); }

int pdbBackup(void) { return kelvu::datastore::pembiBackupStoreFile(kPembFolder, kPdbFile); }

int pdbVerifyIntegrity(void) {
  return kelvu::datastore::pembiVerifyStoreFile(kPembFolder, kPdbFile);
}

int pdbGetLastModTime(time_t* modTime) {
  return kelvu::datastore::pembiStoreFileModTime({kPembFolder, kPdbFile}, modTime);
}

}  // extern "C"
