/*
 * Folds SQLite's result codes into the smaller set that the store's methods return, by a stateless
 * switch.
 */
#include "datastore/sqlite_error_map.h"

#include <sqlite3.h>

#include "kelvunative/datastore.h"

namespace kelvu::datastore {

int pembiSQLiteErrorMap(int sqliteCode) {
  // The low byte is the primary code: SQLITE_IOERR_READ, 266, masks to 10, SQLITE_IOERR.
  switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return PEMB_OK;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return PEMB_ACCESS_DENIED;
    case SQLITE_BUSY:
      return PEMB_BUSY;
    case SQLITE_NOMEM:
      return PEMB_NO_MEMORY;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
      return PEMB_IO_ERROR;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return PEMB_NOT_FOUND;
    case SQLITE_CONSTRAINT:
      return PEMB_CONSTRAINT;
    default:
      // SQLITE_ERROR, which a malformed statement gives, lands here, as does SQLITE_LOCKED.
      return PEMB_DATABASE_ERROR;
  }
}

}  // namespace kelvu::datastore
