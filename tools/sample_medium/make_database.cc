// make_database SQL_FILE DATABASE: makes the SQLite database DATABASE anew
// from the statements of SQL_FILE, run in one transaction. The database is
// built beside its final path and moved there only once complete, so a
// failure leaves no half-made file behind.

#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Runs `sql`; SQLite's message on failure.
std::optional<std::string> Exec(sqlite3* db, const std::string& sql) {
  char* raw_error = nullptr;
  int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &raw_error);
  std::unique_ptr<char, SqliteFree> error(raw_error);
  if (code == SQLITE_OK) return std::nullopt;
  return std::string(error != nullptr ? error.get() : sqlite3_errstr(code));
}

std::optional<std::string> MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* raw_db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &raw_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw_db);
  if (code != SQLITE_OK) {
    return std::string(db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code));
  }
  if (std::optional<std::string> error = Exec(db.get(), "BEGIN; " + sql + "\n; COMMIT;")) {
    return error;
  }
  if (sqlite3_close(db.release()) != SQLITE_OK) return std::string("cannot close the database");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "Usage: make_database SQL_FILE DATABASE\n");
    return 2;
  }
  std::optional<std::string> sql = ReadFile(argv[1]);
  if (!sql) {
    fprintf(stderr, "make_database: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string database = argv[2];
  const std::string partial = database + ".partial";
  unlink(partial.c_str());
  std::optional<std::string> error = MakeDatabase(partial, *sql);
  if (!error && rename(partial.c_str(), database.c_str()) != 0) {
    error = "cannot move the database into place";
  }
  if (error) {
    unlink(partial.c_str());
    fprintf(stderr, "make_database: %s: %s\n", database.c_str(), error->c_str());
    return 1;
  }
  return 0;
}
