// Bringing a medium's media database into the local one.
//
// A medium's rows are merged into the local tables, never its schema: the
// first medium's rows go into a new local database that the import gives
// the media tables itself, and only a complete import of it takes the local
// file's place. Later media are merged into the local file table by table;
// the rows merged before a failure stay.

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "datastore/media_layout.h"
#include "datastore/mdb_store.h"
#include "datastore/store_files.h"
#include "platform/scoped_fd.h"

using kelvu::datastore::PembiDataStore;

namespace {

using kelvu::datastore::gMdbMergedTables;
using kelvu::datastore::kPembiMaxMergedColumns;
using kelvu::datastore::PembiMergedTable;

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

// A file made here, whose name is removed when it goes.
class MadeFile {
 public:
  explicit MadeFile(std::string path) : path_(std::move(path)) {}
  ~MadeFile() { unlink(path_.c_str()); }
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
};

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

// Adds or replaces each row of the medium's table in the local one, every
// value as text (a null value as the empty text).
int MergeTable(PembiDataStore* local, PembiDataStore* medium, const PembiMergedTable& table) {
  std::vector<const char*> cells;
  int code = medium->queryRows(SIZE_MAX, table.columns, &cells, table.select);
  if (code != PEMB_OK) return code == PEMB_NOT_FOUND ? PEMB_OK : code;
  const size_t columns = static_cast<size_t>(table.columns);
  for (size_t row = 0; row < cells.size(); row += columns) {
    const char* values[kPembiMaxMergedColumns];
    for (size_t column = 0; column < kPembiMaxMergedColumns; ++column) {
      const char* cell = column < columns ? cells[row + column] : nullptr;
      values[column] = cell != nullptr ? cell : "";
    }
    // The insert's format takes as many values as the table has columns.
    code = local->queryNR(table.insert, values[0], values[1], values[2], values[3], values[4],
                          values[5], values[6]);
    if (code != PEMB_OK) return code;
  }
  return PEMB_OK;
}

int MergeMedium(PembiDataStore* local, PembiDataStore* medium) {
  int code = AddLayoutWhenEmpty(local);
  for (const PembiMergedTable& table : gMdbMergedTables) {
    if (code != PEMB_OK) break;
    code = MergeTable(local, medium, table);
  }
  return code;
}

// Merges into the local file, whose session's close commits what was
// merged; the first failure, else the close's code.
int MergeIntoLocal(PembiDataStore* medium) {
  MediaSession local;
  int code = mdbOpenSession(local.receiver());
  if (code != PEMB_OK) return code;
  code = MergeMedium(local.store(), medium);
  int closed = local.close();
  return code != PEMB_OK ? code : closed;
}

// The local file made from the medium: the media tables and the medium's
// rows in a new file beside it, which then takes its name. A local file
// that another import made meanwhile is merged into instead.
int StartLocal(PembiDataStore* medium, const std::string& folder, const std::string& file) {
  std::string made;
  {
    kelvu::platform::ScopedFd created(
        kelvu::datastore::pembiCreateTemporaryFile(file, 0644, &made));
    if (created.get() < 0) return PEMB_IO_ERROR;
  }
  int code;
  bool raced = false;
  {
    const MadeFile temporary(std::move(made));
    const std::string name = temporary.path().substr(temporary.path().rfind('/') + 1);
    kelvu::datastore::PembiStoreSpec spec = kelvu::datastore::kLocalMediaSpec;
    spec.file = name.c_str();
    MediaSession local;
    code = kelvu::datastore::pembiOpenSession(local.receiver(), folder, spec);
    if (code == PEMB_OK) code = MergeMedium(local.store(), medium);
    int closed = local.close();
    if (code == PEMB_OK) code = closed;
    if (code == PEMB_OK) {
      kelvu::datastore::pembiSetDbAccess(folder, name, false);
      if (link(temporary.path().c_str(), file.c_str()) != 0) {
        raced = errno == EEXIST && kelvu::datastore::pembiFileExists(file);
        code = PEMB_IO_ERROR;
      }
    }
  }
  return raced ? MergeIntoLocal(medium) : code;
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
