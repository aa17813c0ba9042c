#ifndef KELVU_DATASTORE_SESSION_H_
#define KELVU_DATASTORE_SESSION_H_

#include <initializer_list>
#include <string>

#include "datastore/store.h"
#include "kelvunative/datastore.h"

// The session handle: one open store and the family that opened it.
struct PembSession {
  kelvu::datastore::PembiDataStore* store;  // owned
  int kind;
};

namespace kelvu::datastore {

// The families' values of PembSession::kind.
enum PembiSessionKind {
  kPembiCollectionStore = 0,
  kPembiProductCache = 1,
  kPembiCacheDatabase = 2,
  kPembiDatabase = 4,  // the payload database and the media databases
};

// How a family opens its store file.
struct PembiStoreSpec {
  int kind;
  const char* file;
  PembiSchemaList schemas;
  bool worldWritable;
  bool noSchema;
  PembiSchemaType schemaType;
  PembiOpenOptions options;
};

// True when none of the pointers is null.
template <typename... Pointees>
bool pembiAllPresent(const Pointees*... pointers) {
  return ((pointers != nullptr) && ...);
}

// The checks every family function starts with: PEMB_INVALID_ARGUMENT for a
// null session or when `argumentsValid` is false (a null required pointer, a
// value out of range), then PEMB_NO_DATABASE for a session without a store;
// otherwise PEMB_OK with *store set.
inline int pembiCheckCall(PembSession* session, bool argumentsValid,
                          PembiDataStore** store) {
  if (session == nullptr || !argumentsValid) return PEMB_INVALID_ARGUMENT;
  if (session->store == nullptr) return PEMB_NO_DATABASE;
  *store = session->store;
  return PEMB_OK;
}

// Opens the store `spec.file` in `folder`. On success *out is a new handle
// holding the open store; on failure *out is null, nothing stays allocated
// and the result is the store's status (PEMB_FAILED when the handle itself
// cannot be allocated).
int pembiOpenSession(PembSession** out, const std::string& folder,
                     const PembiStoreSpec& spec);

// pembiOpenSession in the folder below the base folder at `folder`;
// PEMB_FAILED, *out null, when that folder's path cannot be formed.
int pembiOpenBaseSession(PembSession** out,
                         std::initializer_list<const char*> folder,
                         const PembiStoreSpec& spec);

// True when the path below the base folder at `components` is a regular
// file.
bool pembiBaseFileExists(std::initializer_list<const char*> components);

// The rollback of every family: PEMB_INVALID_ARGUMENT for a null session,
// PEMB_OK for one without a store, else the store's rollback.
int pembiRollbackSession(PembSession* session);

// Ends a session whose commit gave `commitCode`: closes and deletes its
// store and frees the handle. A failed commit is the result, since its
// writes are now discarded; otherwise the close's code.
int pembiEndSession(PembSession* session, int commitCode);

// Reads the first row of a record query of `columns` columns, with `id` as
// its one "%q" argument, into `fields`, which are left as they were when
// the read fails.
int pembiReadRecord(PembiDataStore* store, int columns, const char** fields,
                    const char* format, const char* id);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_SESSION_H_
