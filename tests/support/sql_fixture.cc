/*
 * Runs SQL on SQLite files for tests, with a fresh connection opened and closed in each call, so
 * nothing is shared between calls except the database itself.
 */
#include "tests/support/sql_fixture.h"

#include <sqlite3.h>

namespace kelvu::test {

std::string ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    // A failed open can still leave a handle that needs closing; the message is copied first
    // because it belongs to that handle.
    sqlite3_close(db);
    return message;
  }
  char* error = nullptr;
  std::string message;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    message = error != nullptr ? error : "error";
  }
  sqlite3_free(error);
  sqlite3_close(db);
  return message;
}

std::vector<SqlRow> QuerySql(const std::string& path, const std::string& sql,
                             std::string* error) {
  std::vector<SqlRow> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  }
  // SQLITE_OK from the prepare enters the loop, and SQLITE_ROW keeps it going. A failed open or
  // prepare skips it, with its code kept for the check below.
  while (code == SQLITE_OK || code == SQLITE_ROW) {
    code = sqlite3_step(statement);
    if (code != SQLITE_ROW) break;
    SqlRow row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (text == nullptr) {
        row.emplace_back(std::nullopt);
      } else {
        // Copied at once, since the next step invalidates SQLite's text pointer.
        row.emplace_back(reinterpret_cast<const char*>(text));
      }
    }
    rows.push_back(std::move(row));
  }
  if (code != SQLITE_DONE && error != nullptr) {
    *error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    rows.clear();
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string SqlScript(const char* const* statements) {
  std::string sql;
  for (const char* const* statement = statements; *statement != nullptr; ++statement) {
    sql += std::string(*statement) + ";\n";
  }
  return sql;
}

}  // namespace kelvu::test
