/*
 * Creates and ends sessions, each a heap handle that owns one store. Opening by base folder
 * resolves the path and then goes through the general open, which gives out a handle only once its
 * store reports no error. Memory failures become result codes here, so that std::bad_alloc does
 * not pass to the callers.
 */
#include "datastore/session.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "datastore/store_files.h"

namespace kelvu::datastore {

int pembiOpenSession(PembSession** out, const std::string& folder,
                     const PembiStoreSpec& spec) {
  *out = nullptr;
  // A handle that cannot be allocated is a failed open (1); memory that
  // runs out while the store opens is PEMB_NO_MEMORY.
  std::unique_ptr<PembSession> session(new (std::nothrow) PembSession{nullptr, spec.kind});
  if (session == nullptr) return PEMB_FAILED;
  try {
    auto store = std::make_unique<PembiDataStore>(folder, spec.file, spec.schemas,
                                                  spec.worldWritable, spec.noSchema,
                                                  spec.schemaType, spec.options);
    // On this path both the store and the handle are freed, and *out is still null.
    if (store->status() != 0) return static_cast<int>(store->status());
    // Ownership moves only after the status test; from here pembiEndSession must free both.
    session->store = store.release();
    *out = session.release();
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

int pembiOpenBaseSession(PembSession** out,
                         std::initializer_list<const char*> folder,
                         const PembiStoreSpec& spec) {
  *out = nullptr;
  try {
    std::string path;
    if (!pembiBasePath(folder, path)) return PEMB_FAILED;
    return pembiOpenSession(out, path, spec);
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

bool pembiBaseFileExists(std::initializer_list<const char*> components) {
  try {
    std::string path;
    return pembiBasePath(components, path) && pembiFileExists(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int pembiRollbackSession(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return session->store == nullptr ? PEMB_OK : session->store->rollback();
}

// Closes and frees the session whatever commitCode says, so the handle is dead afterwards. The
// session must not be null. A failed commit outranks a failed close; the close code is returned
// only when the commit succeeded.
int pembiEndSession(PembSession* session, int commitCode) {
  int closeCode = PEMB_OK;
  if (session->store != nullptr) {
    closeCode = session->store->dbClose();
    delete session->store;
  }
  delete session;
  return commitCode != PEMB_OK ? commitCode : closeCode;
}

// `fields` needs room for `columns` pointers and is written only on PEMB_OK; otherwise it keeps
// its old contents.
int pembiReadRecord(PembiDataStore* store, int columns, const char** fields,
                    const char* format, const char* id) {
  try {
    std::vector<const char*> cells;
    int code = store->queryRows(1, columns, &cells, format, id);
    if (code == PEMB_OK) std::copy(cells.begin(), cells.end(), fields);
    return code;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

}  // namespace kelvu::datastore
