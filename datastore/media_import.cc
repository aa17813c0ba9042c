// Bringing a medium's media database into the local one.
//
// A medium's rows are merged into the local tables, never its schema: the
// first medium's rows go into a new local database that the import gives
// the media tables itself, and only a finished import of it takes the local
// file's place. Later media are merged into the local file table by table;
// the rows merged before a failure stay. Rows are streamed: each is read
// from the medium and written to the local table before the next is read.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "datastore/media_layout.h"
#include "datastore/mdb_store.h"
#include "datastore/scratch_file.h"
#include "datastore/sqlite_error_map.h"
#include "datastore/statement.h"
#include "datastore/store_files.h"
#include "platform/file_identity.h"

using kelvu::datastore::PembiDataStore;

namespace {

using kelvu::datastore::gMdbMergedTables;
using kelvu::datastore::pembiSQLiteErrorMap;
using kelvu::datastore::PembiMergedTable;
using kelvu::datastore::PembiStatement;

// How the import treats what the local database cannot take.
enum class ImportKind {
  // Into an existing local database: the first failure ends the import.
  kMerge,
  // Into a new local database: a table that the medium lacks, or holds with
  // other columns, stays empty, and a row that the local triggers refuse is
  // left out.
  kFirst,
};

// A media session that is closed when it goes, or earlier through close(),
// which reports the close's code.
class MediaSession {
 public:
  MediaSession() = default;
  ~MediaSession() { close(); }
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  PembSession** receiver() { return &session_; }
  PembiDataStore* store() const { return session_->store; }
  int close() {
    int code = session_ == nullptr ? PEMB_OK : mdbCloseSession(session_);
    session_ = nullptr;
    return code;
  }

 private:
  PembSession* session_ = nullptr;
};

// Compiles `text` on `db` into the empty `out`.
int Prepare(sqlite3* db, const char* text, PembiStatement* out) {
  return pembiSQLiteErrorMap(sqlite3_prepare_v2(db, text, -1, out->receiver(), nullptr));
}

// Gives a database without any table, view or trigger the media tables, in
// a transaction that stays open for the rows merged next.
int AddLayoutWhenEmpty(PembiDataStore* local) {
  const char* count = nullptr;
  int code = local->querySingle(&count, "SELECT count(*) FROM sqlite_master");
  if (code != PEMB_OK || kelvu::datastore::pembiTextToInt(count) != 0) return code;
  code = local->queryNR("BEGIN");
  for (const char* const* statement = kelvu::datastore::gMdbLayout;
       code == PEMB_OK && *statement != nullptr; ++statement) {
    code = local->queryNR(*statement);
  }
  if (code != PEMB_OK) local->rollback();
  return code;
}

// PEMB_OK when the medium holds `name` as a table; anything else of that
// name (a view, which can be made to run for ever) counts as missing.
int CheckMediumTable(sqlite3* medium, const char* name) {
  PembiStatement query;
  int code = Prepare(medium,
                     "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                     "COLLATE NOCASE",
                     &query);
  if (code != PEMB_OK) return code;
  sqlite3_bind_text(query.get(), 1, name, -1, SQLITE_STATIC);
  int step = sqlite3_step(query.get());
  if (step == SQLITE_ROW) return PEMB_OK;
  return step == SQLITE_DONE ? PEMB_DATABASE_ERROR : pembiSQLiteErrorMap(step);
}

// Adds or replaces each row of the medium's table in the local one as it is
// read, every value as text (a null value as the empty text, a value up to
// its first zero byte). The first row begins the local transaction, when
// none is open, and compiles the insert.
int CopyTable(PembiDataStore* local, sqlite3* medium, const PembiMergedTable& table,
              ImportKind kind) {
  const int missing = kind == ImportKind::kFirst ? PEMB_OK : PEMB_DATABASE_ERROR;
  PembiStatement select;
  int code = CheckMediumTable(medium, table.name);
  if (code == PEMB_OK) code = Prepare(medium, table.select, &select);
  if (code != PEMB_OK) return code == PEMB_DATABASE_ERROR ? missing : code;
  const int columns = sqlite3_column_count(select.get());
  PembiStatement insert;
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    if (insert.get() == nullptr) {
      if (columns != table.columns) return missing;
      if (!local->inTransaction()) code = local->queryNR("BEGIN");
      if (code == PEMB_OK) code = Prepare(local->connection(), table.insert, &insert);
      if (code != PEMB_OK) return code;
    }
    for (int column = 0; column < columns; ++column) {
      const auto* text =
          reinterpret_cast<const char*>(sqlite3_column_text(select.get(), column));
      if (text == nullptr && sqlite3_column_type(select.get(), column) != SQLITE_NULL) {
        return PEMB_NO_MEMORY;
      }
      // The text stays valid until the medium's next step.
      sqlite3_bind_text(insert.get(), column + 1, text != nullptr ? text : "", -1,
                        SQLITE_STATIC);
    }
    code = pembiSQLiteErrorMap(sqlite3_step(insert.get()));
    sqlite3_reset(insert.get());
    if (code != PEMB_OK && !(kind == ImportKind::kFirst && code == PEMB_CONSTRAINT)) {
      return code;
    }
  }
  return pembiSQLiteErrorMap(step);
}

int CopyMedium(PembiDataStore* local, PembiDataStore* medium, ImportKind kind) {
  int code = AddLayoutWhenEmpty(local);
  for (const PembiMergedTable& table : gMdbMergedTables) {
    if (code != PEMB_OK) break;
    code = CopyTable(local, medium->connection(), table, kind);
  }
  return code;
}

// Merges into the local file, whose session's close commits what was
// merged; the first failure, else the close's code.
int MergeIntoLocal(PembiDataStore* medium) {
  MediaSession local;
  int code = mdbOpenSession(local.receiver());
  if (code != PEMB_OK) return code;
  code = CopyMedium(local.store(), medium, ImportKind::kMerge);
  int closed = local.close();
  return code != PEMB_OK ? code : closed;
}

// The local file made from the medium: the media tables and the medium's
// rows in a new file beside it, which then takes its name. A local file
// that another import made meanwhile is merged into instead.
int StartLocal(PembiDataStore* medium, const std::string& folder, const std::string& file) {
  int code;
  bool raced = false;
  {
    const kelvu::datastore::PembiScratchFile scratch(file, 0644);
    if (!scratch.made()) return PEMB_IO_ERROR;
    const std::string name = scratch.path().substr(scratch.path().rfind('/') + 1);
    kelvu::datastore::PembiStoreSpec spec = kelvu::datastore::kLocalMediaSpec;
    spec.file = name.c_str();
    MediaSession local;
    code = kelvu::datastore::pembiOpenSession(local.receiver(), folder, spec);
    if (code == PEMB_OK) code = CopyMedium(local.store(), medium, ImportKind::kFirst);
    int closed = local.close();
    if (code == PEMB_OK) code = closed;
    if (code == PEMB_OK) {
      kelvu::datastore::pembiSetDbAccess(folder, name, false);
      if (link(scratch.path().c_str(), file.c_str()) != 0) {
        raced = errno == EEXIST && kelvu::datastore::pembiFileExists(file);
        code = PEMB_IO_ERROR;
      }
    }
  }
  return raced ? MergeIntoLocal(medium) : code;
}

// True when both paths name one file, which one import cannot read and
// write at once.
bool PathsNameOneFile(const std::string& first, const std::string& second) {
  struct stat one;
  struct stat other;
  return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
         kelvu::platform::SameFile(one, other);
}

}  // namespace

extern "C" {

int UpdateLocalMediaDB(const char* mediaFolder) {
  if (mediaFolder == nullptr) return PEMB_INVALID_ARGUMENT;
  try {
    using kelvu::datastore::kMdbFile;
    std::string mediumFile;
    if (!kelvu::datastore::pembiPathExists(mediaFolder) ||
        !kelvu::datastore::pembiPathAppend(mediaFolder, kMdbFile, mediumFile) ||
        !kelvu::datastore::pembiFileExists(mediumFile)) {
      return PEMB_NOT_FOUND;
    }
    std::string folder;
    std::string file;
    if (!kelvu::datastore::pembiBasePath({kelvu::datastore::kMdbFolder}, folder) ||
        !kelvu::datastore::pembiPathAppend(folder, kMdbFile, file)) {
      return PEMB_NOT_FOUND;
    }
    if (kelvu::datastore::pembiCreatePath(folder) != PEMB_OK) return PEMB_IO_ERROR;
    kelvu::datastore::pembiRemoveScratchLeftovers(file);
    // The local database given as a medium holds every row it would bring.
    if (PathsNameOneFile(mediumFile, file)) return PEMB_OK;
    MediaSession medium;
    int code = mdbOpenSessionWithPath(medium.receiver(), mediaFolder);
    if (code != PEMB_OK) return code;
    code = kelvu::datastore::pembiFileExists(file) ? MergeIntoLocal(medium.store())
                                                  : StartLocal(medium.store(), folder, file);
    int closed = medium.close();
    return code != PEMB_OK ? code : closed;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

}  // extern "C"
