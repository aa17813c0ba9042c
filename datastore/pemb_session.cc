// Sessions, backup, integrity and modification time of the
// payload-and-collection store.

#include "datastore/pemb_store.h"
#include "datastore/store_backup.h"

using kelvu::datastore::kPembFile;
using kelvu::datastore::kPembFolder;

extern "C" {

int pembOpenSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return kelvu::datastore::pembiOpenBaseSession(session, {kPembFolder},
                                                kelvu::datastore::kPembStoreSpec);
}

int pembOpenSessionNoCreate(PembSession** session) {
  // The test must come before the open, which may create the store. With no file the result is
  // PEMB_NOT_FOUND, even for a null `session`.
  if (!kelvu::datastore::pembiBaseFileExists({kPembFolder, kPembFile})) return PEMB_NOT_FOUND;
  return pembOpenSession(session);
}

int pembSessionCommit(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  // A session without a store has nothing to commit, but the backup below still runs.
  if (session->store != nullptr) {
    int code = session->store->commit();
    if (code != PEMB_OK) return code;
  }
  // Runs after the commit so that the copy can hold the new data. Its result is dropped: the
  // commit stands even when the copy fails.
  pembBackup();
  return PEMB_OK;
}

int pembSessionRollback(PembSession* session) {
  return kelvu::datastore::pembiRollbackSession(session);
}

int pembCloseSession(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  // The commit runs first, as an argument, and pembiEndSession is called with its code even when
  // it failed.
  return kelvu::datastore::pembiEndSession(session, pembSessionCommit(session));
}

int pembBackup(void) { return kelvu::datastore::pembiBackupStoreFile(kPembFolder, kPembFile); }

int pembVerifyIntegrity(void) {
  return kelvu::datastore::pembiVerifyStoreFile(kPembFolder, kPembFile);
}

int pembGetLastModTime(time_t* modTime) {
  return kelvu::datastore::pembiStoreFileModTime({kPembFolder, kPembFile}, modTime);
}

}  // extern "C"
