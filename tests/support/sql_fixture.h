#ifndef KELVU_TESTS_SUPPORT_SQL_FIXTURE_H_
#define KELVU_TESTS_SUPPORT_SQL_FIXTURE_H_

#include <optional>
#include <string>
#include <vector>

namespace kelvu::test {

using SqlRow = std::vector<std::optional<std::string>>;

// Opens (creating it when missing) the SQLite database at `path` on a
// connection of its own and runs every statement of `sql`. Returns SQLite's
// error message, or "" on success.
std::string ExecSql(const std::string& path, const std::string& sql);

// The statements of a null-terminated list as one script, each ended by
// ";\n".
std::string SqlScript(const char* const* statements);

// Runs one query on a connection of its own and answers its rows; a null
// value is nullopt. A failing query yields no rows and sets `error`.
std::vector<SqlRow> QuerySql(const std::string& path, const std::string& sql,
                             std::string* error = nullptr);

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_SQL_FIXTURE_H_
