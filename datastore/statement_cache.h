#ifndef KELVU_DATASTORE_STATEMENT_CACHE_H_
#define KELVU_DATASTORE_STATEMENT_CACHE_H_

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvu::datastore {

// How one argument of a statement format is bound.
enum class PembiArgument : unsigned char {
  kText,  // "'%q'": a const char*, a null one read as "(NULL)" as printf reads it
  kInt,   // "%d": an int
  kLong,  // "%ld": a long
};

// A statement format turned into a statement with parameters.
struct PembiParameterizedFormat {
  std::string sql;                       // each conversion a "?", "%%" a "%"
  std::vector<PembiArgument> arguments;  // the conversions in order
};

// Turns `format` into a statement that, with its arguments bound, means what
// the text that SQLite's printf makes of the format and arguments means.
// False for a format that holds anything else than "'%q'" (a whole string
// literal), "%d", "%ld" and "%%", a parameter or a comment of its own, or a
// conversion whose printed text could change the tokens around it.
bool pembiParameterizeFormat(const char* format, PembiParameterizedFormat* out);

// The prepared statements of one connection, one for each statement format
// that has a parameterized form, compiled at the format's first use and
// kept until clear(), which must run before the connection closes. A
// statement serves one run at a time, which resets it when it ends.
class PembiStatementCache {
 public:
  struct Entry {
    PembiParameterizedFormat form;
    bool parameterized = false;  // false: the format is always run as text
    sqlite3_stmt* statement = nullptr;  // null until compiled
  };

  PembiStatementCache() = default;
  ~PembiStatementCache() { clear(); }
  PembiStatementCache(const PembiStatementCache&) = delete;
  PembiStatementCache& operator=(const PembiStatementCache&) = delete;

  // The entry of `format`, made at its first use; null once the cache holds
  // as many formats as it keeps (the format then runs as text). Entries stay
  // where they are until clear().
  Entry* find(const char* format);
  // Sets *out to the entry's statement, compiled on `db` when it has none
  // yet, and answers SQLITE_OK; *out is null when the format runs as text,
  // also once SQLite refuses its parameterized form. Any other failure to
  // compile (busy, out of memory, a damaged file) is SQLite's code, *out
  // null: the text would meet it too.
  int statement(sqlite3* db, Entry* entry, sqlite3_stmt** out);
  // Finalises every statement and forgets every format.
  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_STATEMENT_CACHE_H_
