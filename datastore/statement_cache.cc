#include "datastore/statement_cache.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace kelvu::datastore {
namespace {

// The most formats one connection keeps; every store runs a few dozen.
constexpr size_t kMaxEntries = 128;

bool IsWordCharacter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

// Whether printed text at [begin, end) would join a neighbouring token: a
// quote after a blob's "X", digits after a name or a decimal point.
bool Touches(const char* format, const char* begin, const char* end) {
  auto joins = [](char c) { return IsWordCharacter(c) || c == '.'; };
  return (begin > format && joins(begin[-1])) || joins(*end);
}

bool IsWord(const char* begin, const char* end, const char* word) {
  size_t length = std::strlen(word);
  if (static_cast<size_t>(end - begin) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(begin[i])) != word[i]) return false;
  }
  return true;
}

// Copies the quoted literal or name that opens at *p, up to its closing
// quote, with "%%" as "%"; false for any other conversion inside it or no
// closing quote.
bool CopyQuoted(const char*& p, std::string& sql) {
  const char close = *p == '[' ? ']' : *p;
  sql += *p++;
  for (;;) {
    if (*p == '\0') return false;
    if (*p == '%') {
      if (p[1] != '%') return false;
      sql += '%';
      p += 2;
    } else if (*p == close && close != ']' && p[1] == close) {
      sql.append(2, close);
      p += 2;
    } else if (*p == close) {
      sql += *p++;
      return true;
    } else {
      sql += *p++;
    }
  }
}

}  // namespace

bool pembiParameterizeFormat(const char* format, PembiParameterizedFormat* out) {
  PembiParameterizedFormat form;
  std::string& sql = form.sql;
  // After "ORDER BY" or "GROUP BY" a printed integer names a result column,
  // which a bound one does not.
  bool afterBy = false;
  for (const char* p = format; *p != '\0';) {
    const char c = *p;
    if (c == '\'' && std::strncmp(p, "'%q'", 4) == 0 && p[4] != '\'') {
      if (Touches(format, p, p + 4)) return false;
      sql += '?';
      form.arguments.push_back(PembiArgument::kText);
      p += 4;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      if (!CopyQuoted(p, sql)) return false;
    } else if (c == '%' && p[1] == '%') {
      sql += '%';
      p += 2;
    } else if (c == '%') {
      const size_t length = p[1] == 'd' ? 2 : (p[1] == 'l' && p[2] == 'd') ? 3 : 0;
      // A negative number printed after a "-" would begin a comment.
      if (length == 0 || afterBy || Touches(format, p, p + length) ||
          (p > format && p[-1] == '-')) {
        return false;
      }
      sql += '?';
      form.arguments.push_back(length == 2 ? PembiArgument::kInt : PembiArgument::kLong);
      p += length;
    } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#' ||
               (c == '-' && p[1] == '-') || (c == '/' && p[1] == '*')) {
      return false;  // a parameter or a comment of the format's own
    } else if (IsWordCharacter(c)) {
      const char* begin = p;
      while (IsWordCharacter(*p)) ++p;
      afterBy = afterBy || IsWord(begin, p, "BY");
      sql.append(begin, p);
    } else {
      sql += *p++;
    }
  }
  *out = std::move(form);
  return true;
}

PembiStatementCache::Entry* PembiStatementCache::find(const char* format) {
  auto found = entries_.find(std::string_view(format));
  if (found != entries_.end()) return &found->second;
  if (entries_.size() >= kMaxEntries) return nullptr;
  Entry entry;
  entry.parameterized = pembiParameterizeFormat(format, &entry.form);
  return &entries_.emplace(format, std::move(entry)).first->second;
}

int PembiStatementCache::statement(sqlite3* db, Entry* entry, sqlite3_stmt** out) {
  *out = entry->statement;
  if (entry->statement != nullptr || !entry->parameterized) return SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v3(db, entry->form.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    // SQLITE_ERROR is SQLite refusing the statement itself (a parameter
    // where it allows none, say); the text is tried instead.
    return code == SQLITE_ERROR ? SQLITE_OK : code;
  }
  // Every parameter is one of the conversions, in order; a text that
  // compiles otherwise (an empty one, say) is run as text.
  if (statement == nullptr ||
      sqlite3_bind_parameter_count(statement) != static_cast<int>(entry->form.arguments.size())) {
    sqlite3_finalize(statement);
    entry->parameterized = false;
    return SQLITE_OK;
  }
  entry->statement = statement;
  *out = statement;
  return SQLITE_OK;
}

void PembiStatementCache::clear() {
  for (auto& [format, entry] : entries_) sqlite3_finalize(entry.statement);
  entries_.clear();
}

}  // namespace kelvu::datastore
