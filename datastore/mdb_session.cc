// Sessions of the media databases: the local one below the base folder and
// a medium's. No session applies a schema; only the import, when it starts
// a local database, gives it the media tables.

#include <new>
#include <string>

#include "datastore/mdb_store.h"
#include "datastore/store_files.h"

using kelvu::datastore::kMdbFile;
using kelvu::datastore::kMdbFolder;

extern "C" {

int mdbOpenSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  int code = kelvu::datastore::pembiOpenBaseSession(session, {kMdbFolder},
                                                    kelvu::datastore::kLocalMediaSpec);
  if (code != PEMB_OK) return code;
  try {
    std::string folder;
    if (kelvu::datastore::pembiBasePath({kMdbFolder}, folder)) {
      kelvu::datastore::pembiSetDbAccess(folder, kMdbFile, false);
    }
  } catch (const std::bad_alloc&) {
    // The rights are a courtesy; the session is open all the same.
  }
  return PEMB_OK;
}

int mdbOpenSessionNoCreate(PembSession** session) {
  if (!kelvu::datastore::pembiBaseFileExists({kMdbFolder, kMdbFile})) return PEMB_NOT_FOUND;
  return mdbOpenSession(session);
}

int mdbOpenSessionWithPath(PembSession** session, const char* folder) {
  if (!kelvu::datastore::pembiAllPresent(session, folder)) return PEMB_INVALID_ARGUMENT;
  try {
    if (!kelvu::datastore::pembiPathExists(folder)) {
      *session = nullptr;
      return PEMB_FAILED;
    }
    return kelvu::datastore::pembiOpenSession(session, folder, kelvu::datastore::kMediumSpec);
  } catch (const std::bad_alloc&) {
    *session = nullptr;
    return PEMB_NO_MEMORY;
  }
}

int mdbSessionCommit(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return session->store == nullptr ? PEMB_OK : session->store->commit();
}

int mdbSessionRollback(PembSession* session) {
  return kelvu::datastore::pembiRollbackSession(session);
}

int mdbCloseSession(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return kelvu::datastore::pembiEndSession(session, mdbSessionCommit(session));
}

}  // extern "C"
