#include "datastore/store.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "datastore/sqlite_error_map.h"
#include "datastore/statement.h"
#include "datastore/store_files.h"
#include "kelvunative/datastore.h"

namespace kelvu::datastore {
namespace {

// What failed reads leave in their out-parameters.
constexpr char kEmptyText[] = "";
// What SQLite's printf prints for a null "%q" argument.
constexpr char kNullText[] = "(NULL)";
const char* const kEmptyList[] = {nullptr};

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool BeginsWrite(const char* text) {
  return StartsWith(text, "INSERT ") || StartsWith(text, "UPDATE ") ||
         StartsWith(text, "DELETE ");
}

}  // namespace

std::string pembiSqlitePath(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : "./" + path;
}

int pembiTextToInt(const char* text) {
  if (text == nullptr) return 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

PembiDataStore::PembiDataStore() = default;

PembiDataStore::PembiDataStore(const std::string& dir, const std::string& name,
                               PembiSchemaList schemas, bool worldWritable,
                               bool noSchema, PembiSchemaType schemaType,
                               PembiOpenOptions options)
    : dir_(dir),
      name_(name),
      schemas_(schemas),
      applySchema_(!noSchema),
      schemaType_(schemaType),
      options_(options) {
  // Memory can run out after the connection opened; the destructor does not
  // run for a constructor that throws, so close the connection here.
  try {
    status_ = static_cast<uint32_t>(dbOpen());
    if (status_ == 0 && applySchema_) pembiSetDbAccess(dir_, name_, worldWritable);
  } catch (...) {
    if (db_ != nullptr) closeConnection();
    throw;
  }
}

PembiDataStore::~PembiDataStore() {
  if (db_ != nullptr) closeConnection();
}

int PembiDataStore::dbOpen() {
  std::string path;
  if (!pembiPathAppend(dir_, name_, path)) return PEMB_INVALID_ARGUMENT;
  // One look decides: a file that another process makes after it is opened
  // like one found.
  struct stat info;
  const bool found = stat(path.c_str(), &info) == 0;
  if (found && !S_ISREG(info.st_mode)) return PEMB_FAILED;
  if (!found) {
    if (options_.readOnly) return PEMB_NOT_FOUND;
    int code = pembiCreatePath(dir_);
    if (code != PEMB_OK) return code;
  }
  int flags = options_.readOnly ? SQLITE_OPEN_READONLY
                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (options_.noFollow) flags |= SQLITE_OPEN_NOFOLLOW;
  int opened = sqlite3_open_v2(pembiSqlitePath(path).c_str(), &db_, flags, nullptr);
  if (opened != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return pembiSQLiteErrorMap(opened);
  }
  int code = configureConnection();
  if (code != PEMB_OK) {
    closeConnection();
    return code;
  }
  status_ = 0;
  if (!applySchema_) return PEMB_OK;
  int version = 0;
  code = applyVersions(&version);
  if (code != PEMB_OK) {
    closeConnection();
    return code;
  }
  // A file of a version newer than this build's opens unchanged.
  if (version <= latestVersion()) makeIndexes();
  return PEMB_OK;
}

int PembiDataStore::configureConnection() {
  sqlite3_busy_timeout(db_, kPembiBusyTimeoutMs);
  if (!options_.untrustedSchema) return PEMB_OK;
  int code = sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  }
  return pembiSQLiteErrorMap(code);
}

// Reads the stored versions and applies every pending one; *reached is the
// version the file is at afterwards. A file without the version table is
// new (version 0); any other failure to read the version fails the open
// with that read's code, so that a locked, damaged or foreign file is never
// taken for a new one.
int PembiDataStore::applyVersions(int* reached) {
  const char* text = nullptr;
  int code = querySingle(&text,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                         "name = 'qelt_meta' COLLATE NOCASE");
  int version = 0;
  int compatibility = 0;
  int compatibilityCode = PEMB_OK;
  if (code == PEMB_OK) {
    code = querySingle(&text, "SELECT value FROM qelt_meta WHERE key = 'schema_version'");
    if (code != PEMB_OK) return code;
    version = pembiTextToInt(text);
    compatibilityCode = querySingle(
        &text, "SELECT value FROM qelt_meta WHERE key = 'schema_compatibility_version'");
    compatibility = compatibilityCode == PEMB_OK ? pembiTextToInt(text) : 0;
  } else if (code != PEMB_NOT_FOUND) {
    return code;
  }
  const int latest = latestVersion();
  *reached = version;
  if (compatibility > latest) return PEMB_INCOMPATIBLE_SCHEMA;
  if (version >= latest) return compatibilityCode;
  for (int next = version + 1; next <= latest; ++next) {
    code = loadSchema(next);
    if (code == PEMB_OK) {
      *reached = next;
      continue;
    }
    // Another connection that applied the step meanwhile (processes making
    // the store at once) leaves this one to go on from the version stored.
    const int stored = storedVersion();
    if (stored >= next) {
      version = stored;
      *reached = stored;
      next = stored;
      continue;
    }
    // A first pending step that fails (a read-only file, say) leaves the
    // database usable at its stored version.
    return next == version + 1 ? PEMB_OK : code;
  }
  return PEMB_OK;
}

int PembiDataStore::storedVersion() {
  const char* text = nullptr;
  int code = querySingle(&text, "SELECT value FROM qelt_meta WHERE key = 'schema_version'");
  return code == PEMB_OK ? pembiTextToInt(text) : 0;
}

// Makes the indexes that the file lacks, all in one transaction, without
// waiting for any lock. They only speed lookups up: a file that this open
// cannot write at once (read-only, locked by another connection) opens
// without them and gets them at a later open.
void PembiDataStore::makeIndexes() {
  if (options_.indexes == nullptr || sqlite3_db_readonly(db_, "main") != 0) return;
  sqlite3_busy_timeout(db_, 0);
  bool made = queryNR("BEGIN") == PEMB_OK;
  for (const char* const* index = options_.indexes; made && *index != nullptr; ++index) {
    made = queryOnce(*index) == PEMB_OK;
  }
  if (made) made = queryNR("COMMIT") == PEMB_OK;
  if (!made && inTransaction()) queryNR("ROLLBACK");
  sqlite3_busy_timeout(db_, kPembiBusyTimeoutMs);
}

int PembiDataStore::latestVersion() const {
  return schemaType_ == PembiSchemaType::kPayloadCollection ? 2 : 1;
}

int PembiDataStore::dbClose() {
  if (status_ != 0 || db_ == nullptr) return PEMB_OK;
  return closeConnection();
}

int PembiDataStore::closeConnection() {
  statements_.clear();
  int code = sqlite3_close(db_);
  // A connection SQLite refuses to close is handed to it to free once its
  // last statement is finalised; the store counts as closed either way.
  if (code != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
  status_ = 1;
  return pembiSQLiteErrorMap(code);
}

int PembiDataStore::loadSchema(int version) {
  if (db_ == nullptr) return PEMB_FAILED;
  if (version < 1) return PEMB_INVALID_ARGUMENT;
  for (int index = 0; index < version; ++index) {
    if (schemas_ == nullptr || schemas_[index] == nullptr) return PEMB_SCHEMA_MISSING;
  }
  queryNR("BEGIN");
  for (const char* const* statement = schemas_[version - 1]; *statement != nullptr;
       ++statement) {
    if (queryOnce(*statement) != PEMB_OK) {
      queryNR("ROLLBACK");
      return PEMB_FAILED;
    }
  }
  int code = queryNR("COMMIT");
  // A commit that could not finish (busy) leaves the transaction open; the
  // version is undone so that the database stays at exactly one version.
  if (code != PEMB_OK && inTransaction()) queryNR("ROLLBACK");
  return code;
}

// A format that has a parameterized form runs as the cached statement of
// that form with its arguments bound; any other format, or one whose form
// SQLite refuses, is formatted and compiled as text. A form that cannot be
// compiled for another reason (a lock held past the busy timeout) fails the
// statement, so that the text is not waited for as well. Both begin the
// transaction alike: the printed text begins with the format's own first
// characters, since no conversion prints a letter first.
int PembiDataStore::prepare(PembiStatement* statement, const char* format, va_list args,
                            bool reuse) {
  PembiStatementCache::Entry* entry = nullptr;
  if (reuse && status_ == 0) {
    try {
      entry = statements_.find(format);
    } catch (const std::bad_alloc&) {
      entry = nullptr;  // run as text
    }
  }
  sqlite3_stmt* cached = nullptr;
  if (entry != nullptr) {
    int compiled = statements_.statement(db_, entry, &cached);
    if (compiled != SQLITE_OK) return pembiSQLiteErrorMap(compiled);
  }
  if (cached != nullptr) {
    if (sqlite3_get_autocommit(db_) != 0 && BeginsWrite(format)) {
      int code = queryNR("BEGIN");
      if (code != PEMB_OK) return code;
    }
    statement->borrow(cached);
    return bind(cached, entry->form.arguments, args);
  }
  int code = prepareText(statement->receiver(), format, args);
  // A form that does not compile while its text does (a parameter where
  // SQLite allows none) is not tried again.
  if (code == PEMB_OK && entry != nullptr) entry->parameterized = false;
  return code;
}

int PembiDataStore::prepareText(sqlite3_stmt** statement, const char* format, va_list args) {
  SqliteText text(sqlite3_vmprintf(format, args));
  if (text == nullptr) return PEMB_NO_MEMORY;
  if (status_ != 0) {
    return StartsWith(text.get(), "SELECT") ? PEMB_NOT_FOUND : static_cast<int>(status_);
  }
  if (sqlite3_get_autocommit(db_) != 0 && BeginsWrite(text.get())) {
    int code = queryNR("BEGIN");
    if (code != PEMB_OK) return code;
  }
  return pembiSQLiteErrorMap(sqlite3_prepare_v2(db_, text.get(), -1, statement, nullptr));
}

// Binds the arguments as the format's conversions read them; texts stay the
// caller's until the statement is reset and cleared.
int PembiDataStore::bind(sqlite3_stmt* statement, const std::vector<PembiArgument>& arguments,
                         va_list args) {
  int index = 0;
  for (PembiArgument argument : arguments) {
    ++index;
    int code = SQLITE_OK;
    switch (argument) {
      case PembiArgument::kText: {
        const char* text = va_arg(args, const char*);
        code = sqlite3_bind_text(statement, index, text != nullptr ? text : kNullText, -1,
                                 SQLITE_STATIC);
        break;
      }
      case PembiArgument::kInt:
        code = sqlite3_bind_int(statement, index, va_arg(args, int));
        break;
      case PembiArgument::kLong:
        code = sqlite3_bind_int64(statement, index, va_arg(args, long));
        break;
    }
    if (code != SQLITE_OK) return pembiSQLiteErrorMap(code);
  }
  return PEMB_OK;
}

template <typename Body>
int PembiDataStore::runStatement(const char* format, va_list args, bool reuse, Body body) {
  PembiStatement statement;
  int code = prepare(&statement, format, args, reuse);
  if (code != PEMB_OK) return code;
  code = body(statement.get());
  // Finishing reports the specific error of a failed step.
  int finished = statement.finish();
  return finished == SQLITE_OK ? code : pembiSQLiteErrorMap(finished);
}

int PembiDataStore::queryNR(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int code = run(format, args, /*reuse=*/true);
  va_end(args);
  return code;
}

int PembiDataStore::queryOnce(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int code = run(format, args, /*reuse=*/false);
  va_end(args);
  return code;
}

int PembiDataStore::run(const char* format, va_list args, bool reuse) {
  return runStatement(format, args, reuse, [](sqlite3_stmt* statement) -> int {
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    return step == SQLITE_DONE ? PEMB_OK : pembiSQLiteErrorMap(step);
  });
}

int PembiDataStore::querySingle(const char** out, const char* format, ...) {
  if (out == nullptr) return PEMB_INVALID_ARGUMENT;
  *out = kEmptyText;
  va_list args;
  va_start(args, format);
  int code = runStatement(format, args, /*reuse=*/true, [&](sqlite3_stmt* statement) -> int {
    *out = nullptr;
    int step = sqlite3_step(statement);
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? PEMB_NOT_FOUND : pembiSQLiteErrorMap(step);
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) return PEMB_OK;
    *out = copyColumn(statement, 0);
    return *out == nullptr ? PEMB_NO_MEMORY : PEMB_OK;
  });
  va_end(args);
  return code;
}

int PembiDataStore::queryList(const char*** out, const char* format, ...) {
  if (out == nullptr) return PEMB_INVALID_ARGUMENT;
  *out = const_cast<const char**>(kEmptyList);
  va_list args;
  va_start(args, format);
  int code = runStatement(format, args, /*reuse=*/true, [&](sqlite3_stmt* statement) -> int {
    std::vector<const char*> cells;
    int collected = collectRows(statement, SIZE_MAX, &cells);
    if (collected != PEMB_OK) return collected;
    if (cells.empty()) return PEMB_NOT_FOUND;
    auto* list = cells.size() < SIZE_MAX / sizeof(char*)
                     ? static_cast<const char**>(pool_.malloc((cells.size() + 1) * sizeof(char*)))
                     : nullptr;
    *out = list;
    if (list == nullptr) return PEMB_NO_MEMORY;
    std::memcpy(list, cells.data(), cells.size() * sizeof(char*));
    list[cells.size()] = nullptr;
    return PEMB_OK;
  });
  va_end(args);
  return code;
}

int PembiDataStore::queryRows(size_t maxRows, int columns, std::vector<const char*>* cells,
                              const char* format, ...) {
  if (cells == nullptr) return PEMB_INVALID_ARGUMENT;
  const size_t before = cells->size();
  va_list args;
  va_start(args, format);
  int code = runStatement(format, args, /*reuse=*/true, [&](sqlite3_stmt* statement) -> int {
    int collected = collectRows(statement, maxRows, cells);
    if (collected != PEMB_OK) return collected;
    if (cells->size() == before) return PEMB_NOT_FOUND;
    return sqlite3_column_count(statement) == columns ? PEMB_OK : PEMB_DATABASE_ERROR;
  });
  va_end(args);
  if (code != PEMB_OK) cells->resize(before);
  return code;
}

const char* PembiDataStore::copyColumn(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return nullptr;
  return pool_.copyText(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

int PembiDataStore::collectRows(sqlite3_stmt* statement, size_t maxRows,
                                std::vector<const char*>* cells) {
  const int columns = sqlite3_column_count(statement);
  int step = SQLITE_DONE;
  for (size_t rows = 0; rows < maxRows; ++rows) {
    step = sqlite3_step(statement);
    if (step != SQLITE_ROW) break;
    for (int column = 0; column < columns; ++column) {
      const char* copy = nullptr;
      if (sqlite3_column_type(statement, column) != SQLITE_NULL) {
        copy = copyColumn(statement, column);
        if (copy == nullptr) return PEMB_NO_MEMORY;
      }
      try {
        cells->push_back(copy);
      } catch (const std::bad_alloc&) {
        return PEMB_NO_MEMORY;
      }
    }
  }
  return step == SQLITE_ROW || step == SQLITE_DONE ? PEMB_OK : pembiSQLiteErrorMap(step);
}

int PembiDataStore::commit() {
  return inTransaction() && status_ == 0 ? queryNR("COMMIT") : PEMB_OK;
}

int PembiDataStore::rollback() {
  return inTransaction() && status_ == 0 ? queryNR("ROLLBACK") : PEMB_OK;
}

bool PembiDataStore::inTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

}  // namespace kelvu::datastore
