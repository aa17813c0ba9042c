// Readers of the media databases. No reader sorts: rows come in SQLite's
// order.

#include <cstring>
#include <new>
#include <vector>

#include "datastore/session.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// This must equal the number of columns that mdbGetDependencyDataEx selects, since it is both the
// width asked of queryRows and the stride by which the flat cells are cut into rows.
constexpr int kDependencyColumns = 6;

// Builds the record array of dependency rows whose cells are, per row:
// PayloadID, PayloadIDb, product_family, product_name, version, type.
MdbDependencyRecord* DependencyRecords(PembiDataStore* store,
                                       const std::vector<const char*>& cells) {
  // Twelve cells make 2 rows: row 0 starts at cell 0 and row 1 at cell 6. Three records are then
  // allocated, the last one being the terminator.
  const size_t rows = cells.size() / kDependencyColumns;
  auto* records =
      static_cast<MdbDependencyRecord*>(store->allocBuffer((rows + 1) * sizeof(MdbDependencyRecord)));
  if (records == nullptr) return nullptr;
  // Zeroing leaves the extra record with null pointers, which marks the end for a caller that gets
  // no count. With no rows, the array is that terminator alone.
  std::memset(static_cast<void*>(records), 0, (rows + 1) * sizeof(MdbDependencyRecord));
  for (size_t row = 0; row < rows; ++row) {
    const char* const* cell = &cells[row * kDependencyColumns];
    // The record declares type before version while the query selects version before type, hence
    // the crossed indexes 5 and 4. Both are strings, so a swap would still compile. Just the
    // pointers are stored; the text is not copied here.
    records[row] = MdbDependencyRecord{cell[0], cell[1], cell[2], cell[3],
                                       /*type=*/cell[5], /*version=*/cell[4]};
  }
  return records;
}

}  // namespace

extern "C" {

// The count 4, the selected columns and the caller's array must agree, as the array parameter is
// really a pointer and carries no length. The column order is the order of the record's entries.
int mdbGetProduct(PembSession* session, const char* productID, const char* record[4]) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, record), &store)) return code;
  return kelvu::datastore::pembiReadRecord(
      store, 4, record,
      "SELECT ProductID, group_name, group_family, display_name FROM Suites "
      "WHERE ProductID = '%q'",
      productID);
}

// Works like mdbGetProduct with five entries, so adding a column means changing the count, the
// SELECT and each caller's array together.
int mdbGetPayload(PembSession* session, const char* payloadID, const char* record[5]) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, record), &store)) return code;
  return kelvu::datastore::pembiReadRecord(
      store, 5, record,
      "SELECT PayloadID, payload_name, payload_family, payload_version, payload_type "
      "FROM Payloads WHERE PayloadID = '%q'",
      payloadID);
}

// A null payloadID is not refused: "%q" makes it the text "(NULL)".
int mdbGetDependencyDataEx(PembSession* session, const char* payloadID,
                           MdbDependencyRecord** records) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(records), &store)) return code;
  // The vector of cells can throw when memory runs out, and an exception must not leave a function
  // with C linkage, so it becomes PEMB_NO_MEMORY here.
  try {
    std::vector<const char*> cells;
    int code = store->queryRows(
        SIZE_MAX, kDependencyColumns, &cells,
        "SELECT PayloadID, PayloadIDb, product_family, product_name, version, type "
        "FROM DependencyData WHERE PayloadID = '%q'",
        payloadID);
    if (code != PEMB_OK) return code;
    MdbDependencyRecord* built = DependencyRecords(store, cells);
    // *records is assigned after this check, so on a failure the caller's pointer keeps its former
    // value.
    if (built == nullptr) return PEMB_NO_MEMORY;
    *records = built;
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

// Each row supplies PayloadIDb followed by its type. Without DISTINCT, a dependency stored twice
// with different versions gives two equal pairs.
int mdbGetDependencyData(PembSession* session, const char* payloadID, const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, pairs), &store)) return code;
  return store->queryList(pairs, "SELECT PayloadIDb, type FROM DependencyData WHERE PayloadID = '%q'",
                          payloadID);
}

int mdbGetDependencyPayloadListOfType(PembSession* session, const char* payloadID,
                                      const char* type, const char*** payloadIDs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, type, payloadIDs), &store)) {
    return code;
  }
  // Rows that differ in product or version can name the same payload; DISTINCT returns that id
  // once, where mdbGetDependencyData would repeat it.
  return store->queryList(payloadIDs,
                          "SELECT DISTINCT PayloadIDb FROM DependencyData WHERE PayloadID = '%q' "
                          "AND type = '%q'",
                          payloadID, type);
}

int mdbGetProductIDList(PembSession* session, const char*** productIDs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productIDs), &store)) return code;
  return store->queryList(productIDs, "SELECT DISTINCT ProductID FROM Suites");
}

int mdbGetProductPayloads(PembSession* session, const char* productID, const char*** payloadIDs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, payloadIDs), &store)) {
    return code;
  }
  // No DISTINCT is applied, so a payload listed twice for the product in SuitePayloads comes back
  // twice.
  return store->queryList(payloadIDs, "SELECT PayloadID FROM SuitePayloads WHERE ProductID = '%q'",
                          productID);
}

int mdbGetPayloadIDList(PembSession* session, int domain, const char* key, const char* value,
                        const char*** payloadIDs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(key, value, payloadIDs), &store)) {
    return code;
  }
  // The domain is an integer and goes in unquoted through %d. The texts go through %q, which
  // doubles single quotes: O'Neil becomes O''Neil and stays inside its literal.
  return store->queryList(payloadIDs,
                          "SELECT PayloadID FROM PayloadData WHERE domain = %d AND key = '%q' AND "
                          "value = '%q'",
                          domain, key, value);
}

int mdbGetPayloadID(PembSession* session, int domain, const char* key, const char* value,
                    const char** payloadID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(key, value, payloadID), &store)) {
    return code;
  }
  // Uses the filter of mdbGetPayloadIDList but asks for a single value. With no ORDER BY, the
  // query does not settle which of several matching payloads comes first.
  return store->querySingle(payloadID,
                            "SELECT PayloadID FROM PayloadData WHERE domain = %d AND key = '%q' "
                            "AND value = '%q'",
                            domain, key, value);
}

int mdbGetPayloadData(PembSession* session, const char* payloadID, int domain, const char* key,
                      const char** value) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, key, value), &store)) {
    return code;
  }
  // The arguments follow the placeholders: payloadID, then domain, then key. A mismatch would hand
  // a pointer to %d or an integer to %q.
  return store->querySingle(
      value, "SELECT value FROM PayloadData WHERE PayloadID = '%q' AND domain = %d AND key = '%q'",
      payloadID, domain, key);
}

int mdbGetEulaLanguageList(PembSession* session, const char* productID, const char*** langCodes) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, langCodes), &store)) {
    return code;
  }
  // DISTINCT lists a language once even if the product has several rows for it. SQLite ignores
  // case in column names, so productID here is matched like ProductID elsewhere.
  return store->queryList(langCodes,
                          "SELECT DISTINCT langCode FROM EULA_Files WHERE productID = '%q'",
                          productID);
}

int mdbGetEulaData(PembSession* session, const char* productID, const char* langCode,
                   const char** eula) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, langCode, eula), &store)) {
    return code;
  }
  // langCode comes before productID here, the reverse of the parameter list. Both are strings, so
  // swapping them would compile and search for the wrong values. The match is on the whole code:
  // asking for en does not find en_US, and no other language is tried.
  return store->querySingle(
      eula, "SELECT eula FROM EULA_Files WHERE langCode = '%q' AND productID = '%q'", langCode,
      productID);
}

int mdbGetBrandingData(PembSession* session, const char* productID, const char* resourceType,
                       const char** data) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, resourceType, data), &store)) {
    return code;
  }
  // Both conditions must hold, so a resource stored under another product is not used as a
  // substitute.
  return store->querySingle(
      data, "SELECT resource_data FROM Branding WHERE ProductID = '%q' AND resource_type = '%q'",
      productID, resourceType);
}

}  // extern "C"
