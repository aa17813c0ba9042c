#ifndef KELVU_DATASTORE_DATABASE_COPY_H_
#define KELVU_DATASTORE_DATABASE_COPY_H_

#include <string>

namespace kelvu::datastore {

// Copies the database file `source` byte for byte to `destination`, which
// gets the source's permission bits (narrowed by the umask).
//
// The source is read while a read transaction of SQLite holds its shared
// lock, so no writer changes it during the copy; a file that SQLite does not
// take for a database is not copied. The bytes go to a scratch file of
// `destination` (scratch_file.h), which is synced and then renamed over it,
// so an existing destination is replaced only by a complete copy, and a copy
// whose process dies is left for pembiRemoveScratchLeftovers. False on any
// failure, with `destination` as it was.
bool pembiCopyDatabaseFile(const std::string& source, const std::string& destination);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_DATABASE_COPY_H_
