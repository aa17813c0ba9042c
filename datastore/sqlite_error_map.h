#ifndef KELVU_DATASTORE_SQLITE_ERROR_MAP_H_
#define KELVU_DATASTORE_SQLITE_ERROR_MAP_H_

namespace kelvu::datastore {

// The result code (PembResultCode) for an SQLite result code; extended codes
// count as their primary code.
int pembiSQLiteErrorMap(int sqliteCode);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_SQLITE_ERROR_MAP_H_
