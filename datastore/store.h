#ifndef KELVU_DATASTORE_STORE_H_
#define KELVU_DATASTORE_STORE_H_

#include <sqlite3.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "datastore/pool.h"
#include "datastore/statement_cache.h"

namespace kelvu::datastore {

class PembiStatement;

// How long each of the stores' connections waits for another connection's
// lock before it gives up.
constexpr int kPembiBusyTimeoutMs = 2000;

// A schema list: entry i is the statement array of schema version i + 1, and
// a statement array holds the statements that take a database from the
// version before to that version. The list and each array end with a null
// pointer. Statements contain no "%", since each runs as a format.
using PembiSchemaList = const char* const* const*;

// The kind of a store's schema, which fixes the latest version it knows.
enum class PembiSchemaType {
  kPayloadCollection = 0,  // latest version 2
  kPayloadDatabase = 1,    // latest version 1
  kMedia = 2,              // latest version 1; never applied
};

struct PembiOpenOptions {
  // Open read-only. A missing file is then PEMB_NOT_FOUND, and neither it
  // nor its folder is made.
  bool readOnly = false;
  // The file's schema is outside input: SQLite's defensive mode is on, and
  // its triggers and views may not call functions with side effects.
  bool untrustedSchema = false;
  // The file lies in a folder that others may write: a symbolic link in its
  // place is never followed (the open fails with PEMB_ACCESS_DENIED).
  bool noFollow = false;
  // Statements ("CREATE INDEX IF NOT EXISTS ...", null-terminated) that make
  // the indexes the file should have beside its schema. Each open for
  // writing of a file at a version this build knows makes those that are
  // missing when the write lock is free at once; they belong to no schema
  // version.
  const char* const* indexes = nullptr;
};

// One database file: its connection, schema versions, implicit transactions
// and formatted statements, and the pool that owns what it hands out.
//
// Statements are given as a format and its arguments: caller texts only
// through "%q" inside single quotes, integers through "%d" (int), times
// through "%ld" (long). A statement runs as though SQLite's printf had
// formatted it; in fact the connection keeps a prepared statement for each
// format, with a parameter for each conversion, and binds the arguments. A
// statement whose text begins with "INSERT ", "UPDATE " or "DELETE " while
// no transaction is open first begins one, which lasts until commit(),
// rollback() or the close.
class PembiDataStore {
 public:
  // A closed store that opens nothing.
  PembiDataStore();
  // Opens `dir`/`name` (making the folder and file when missing, unless
  // read-only) and, unless `noSchema`, brings the schema up to date and sets
  // the access rights of the folder and file. status() tells the outcome.
  PembiDataStore(const std::string& dir, const std::string& name,
                 PembiSchemaList schemas, bool worldWritable, bool noSchema,
                 PembiSchemaType schemaType, PembiOpenOptions options = {});
  // Closes an open connection, which discards an uncommitted transaction.
  ~PembiDataStore();

  PembiDataStore(const PembiDataStore&) = delete;
  PembiDataStore& operator=(const PembiDataStore&) = delete;

  // 0 when open, 1 when closed, else the result code of the failed open.
  uint32_t status() const { return status_; }

  int dbOpen();
  // Finalises the kept statements and closes the connection; the store
  // counts as closed whatever SQLite says.
  int dbClose();
  // Applies schema version `version` in a transaction of its own; a failed
  // statement rolls the whole version back (PEMB_FAILED).
  int loadSchema(int version);

  // Runs one statement to its end.
  int queryNR(const char* format, ...);
  // The first column of the first row: null for a null value or no row
  // (PEMB_NOT_FOUND); the empty text when the statement cannot run.
  int querySingle(const char** out, const char* format, ...);
  // Every column of every row, row by row, as one null-terminated list; a
  // null value is a null entry. No row: PEMB_NOT_FOUND and an empty list.
  int queryList(const char*** out, const char* format, ...);
  // Up to `maxRows` rows of a query of exactly `columns` columns, appended
  // cell by cell to `cells` (null values as null). No row: PEMB_NOT_FOUND;
  // another column count: PEMB_DATABASE_ERROR.
  int queryRows(size_t maxRows, int columns, std::vector<const char*>* cells,
                const char* format, ...);

  // Ends the open transaction; without one, PEMB_OK and nothing is run.
  int commit();
  int rollback();
  bool inTransaction() const;

  // A block owned by the store; null when memory runs out.
  void* allocBuffer(unsigned long size) { return pool_.malloc(size); }
  PembiPool& pool() { return pool_; }

  // The open connection, for work that runs statements of its own on it;
  // null when the store is not open.
  sqlite3* connection() const { return status_ == 0 ? db_ : nullptr; }

 private:
  // Runs one statement to its end; `reuse` false compiles it for this run
  // only and keeps nothing.
  int run(const char* format, va_list args, bool reuse);
  // queryNR for statements that run once per file: schema steps, indexes.
  int queryOnce(const char* format, ...);
  int prepare(PembiStatement* statement, const char* format, va_list args, bool reuse);
  int prepareText(sqlite3_stmt** statement, const char* format, va_list args);
  static int bind(sqlite3_stmt* statement, const std::vector<PembiArgument>& arguments,
                  va_list args);
  // Compiles the statement, gives it to `body` and finishes it; the result
  // is body's code unless finishing reports an error.
  template <typename Body>
  int runStatement(const char* format, va_list args, bool reuse, Body body);
  // A pool copy of a column's text; null when memory runs out.
  const char* copyColumn(sqlite3_stmt* statement, int column);
  int collectRows(sqlite3_stmt* statement, size_t maxRows,
                  std::vector<const char*>* cells);
  int configureConnection();
  int applyVersions(int* reached);
  // The stored schema version; 0 when it cannot be read.
  int storedVersion();
  void makeIndexes();
  int latestVersion() const;
  int closeConnection();

  uint32_t status_ = 1;
  sqlite3* db_ = nullptr;
  PembiStatementCache statements_;  // finalised before db_ closes
  PembiPool pool_;
  std::string dir_;
  std::string name_;
  PembiSchemaList schemas_ = nullptr;
  bool applySchema_ = false;
  PembiSchemaType schemaType_ = PembiSchemaType::kPayloadCollection;
  PembiOpenOptions options_;
};

// The current time in seconds since the Unix epoch, as statements take it
// ("%ld"). time_t and long have the same width on every supported target
// (64 bits on x86_64, 32 on x86).
inline long pembiNow() {
  static_assert(sizeof(time_t) <= sizeof(long), "times are formatted with %ld");
  return static_cast<long>(time(nullptr));
}

// The name under which SQLite opens `path`: SQLite reads a name that begins
// with "file:" as a URI, so a relative path gets a leading "./".
std::string pembiSqlitePath(const std::string& path);

// A stored number read as atoi reads it (no number: 0), kept within int.
int pembiTextToInt(const char* text);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_STORE_H_
