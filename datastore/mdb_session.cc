// Sessions of the media databases: the local one below the base folder and
// a medium's. Neither ever gets a schema from the library.

#include <new>
#include <string>

#include "datastore/session.h"
#include "datastore/store_files.h"

using kelvu::datastore::PembiOpenOptions;
using kelvu::datastore::PembiSchemaType;
using kelvu::datastore::PembiStoreSpec;

namespace {

constexpr char kMediaFolder[] = "pemb";
constexpr char kMediaFile[] = "Media_db.db";

// Media databases are made by the producer of a medium; their one version
// runs nothing, and it is never applied.
const char* const kMdbSchema_v1[] = {nullptr};
const char* const* const gMdbSchemas[] = {kMdbSchema_v1, nullptr};

// The local file's schema comes from the first medium copied in, so it is
// outside input like a medium's own.
const PembiStoreSpec kLocalMediaSpec = {
    kelvu::datastore::kPembiDatabase, kMediaFile, gMdbSchemas, /*worldWritable=*/false,
    /*noSchema=*/true, PembiSchemaType::kMedia, PembiOpenOptions{false, true}};

// A medium is only read.
const PembiStoreSpec kMediumSpec = {
    kelvu::datastore::kPembiDatabase, kMediaFile, gMdbSchemas, /*worldWritable=*/false,
    /*noSchema=*/true, PembiSchemaType::kMedia, PembiOpenOptions{true, true}};

}  // namespace

extern "C" {

int mdbOpenSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  int code = kelvu::datastore::pembiOpenBaseSession(session, {kMediaFolder}, kLocalMediaSpec);
  if (code != PEMB_OK) return code;
  try {
    std::string folder;
    if (kelvu::datastore::pembiBasePath({kMediaFolder}, folder)) {
      kelvu::datastore::pembiSetDbAccess(folder, kMediaFile, false);
    }
  } catch (const std::bad_alloc&) {
    // The rights are a courtesy; the session is open all the same.
  }
  return PEMB_OK;
}

int mdbOpenSessionNoCreate(PembSession** session) {
  if (!kelvu::datastore::pembiBaseFileExists({kMediaFolder, kMediaFile})) return PEMB_NOT_FOUND;
  return mdbOpenSession(session);
}

int mdbOpenSessionWithPath(PembSession** session, const char* folder) {
  if (!kelvu::datastore::pembiAllPresent(session, folder)) return PEMB_INVALID_ARGUMENT;
  try {
    if (!kelvu::datastore::pembiPathExists(folder)) {
      *session = nullptr;
      return PEMB_FAILED;
    }
    return kelvu::datastore::pembiOpenSession(session, folder, kMediumSpec);
  } catch (const std::bad_alloc&) {
    *session = nullptr;
    return PEMB_NO_MEMORY;
  }
}

int mdbSessionCommit(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return session->store == nullptr ? PEMB_OK : session->store->commit();
}

int mdbSessionRollback(PembSession* session) {
  return kelvu::datastore::pembiRollbackSession(session);
}

int mdbCloseSession(PembSession* session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return kelvu::datastore::pembiEndSession(session, mdbSessionCommit(session));
}

}  // extern "C"
