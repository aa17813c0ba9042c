#ifndef KELVU_DATASTORE_STATEMENT_H_
#define KELVU_DATASTORE_STATEMENT_H_

#include <sqlite3.h>

namespace kelvu::datastore {

// A compiled statement: one of its own, finalised when it goes, or one
// borrowed from a statement cache, reset and cleared for its next use
// instead.
class PembiStatement {
 public:
  PembiStatement() = default;
  ~PembiStatement() { finish(); }
  PembiStatement(const PembiStatement&) = delete;
  PembiStatement& operator=(const PembiStatement&) = delete;

  // Where a compile puts a statement of this object's own; only for an
  // object that holds none.
  sqlite3_stmt** receiver() { return &statement_; }
  void borrow(sqlite3_stmt* statement) {
    statement_ = statement;
    borrowed_ = true;
  }
  sqlite3_stmt* get() const { return statement_; }
  // Ends the run and lets the statement go; SQLite's code of the failed
  // step if there was one.
  int finish() {
    if (statement_ == nullptr) return SQLITE_OK;
    int code;
    if (borrowed_) {
      code = sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    } else {
      code = sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    borrowed_ = false;
    return code;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool borrowed_ = false;
};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_STATEMENT_H_
