// Sessions and modification times of the product cache and of the cache
// database beside it. Their sessions end through the payload-and-collection
// store's session functions, so every commit and close also refreshes the
// backup of "pemb.db"; neither file has a backup of its own.

#include "datastore/qelt_schema.h"
#include "datastore/session.h"
#include "datastore/store_backup.h"

using kelvu::datastore::PembiOpenOptions;
using kelvu::datastore::PembiSchemaType;
using kelvu::datastore::PembiStoreSpec;

namespace {

constexpr char kQeltFolder[] = "Tavrin QELT";
constexpr char kQeltFile[] = "qelt.db";
constexpr char kCacheFolder[] = "cache";
constexpr char kCacheFile[] = "cache.db";

const PembiStoreSpec kQeltSpec = {
    kelvu::datastore::kPembiProductCache, kQeltFile, kelvu::datastore::gQeltSchemas,
    /*worldWritable=*/false, /*noSchema=*/false, PembiSchemaType::kPayloadCollection,
    PembiOpenOptions{}};

// Every user may write the cache database, so its schema is outside input,
// and a link planted in its world-writable folder is never followed.
const PembiStoreSpec kCacheSpec = {
    kelvu::datastore::kPembiCacheDatabase, kCacheFile, kelvu::datastore::gHbSchemas,
    /*worldWritable=*/true, /*noSchema=*/false, PembiSchemaType::kPayloadCollection,
    PembiOpenOptions{/*readOnly=*/false, /*untrustedSchema=*/true, /*noFollow=*/true}};

}  // namespace

extern "C" {

// The product-cache session stays in *session once it is open, also when
// the cache database then fails; the caller closes a non-null *session
// whatever the result.
int qeltOpenSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  int code = kelvu::datastore::pembiOpenBaseSession(session, {kQeltFolder}, kQeltSpec);
  if (code != PEMB_OK) return code;
  PembSession* cache = nullptr;
  code = qeltOpenCacheSession(&cache);
  if (code != PEMB_OK) return code;
  return pembCloseSession(cache);
}

int qeltOpenSessionNoCreate(PembSession** session) {
  if (!kelvu::datastore::pembiBaseFileExists({kQeltFolder, kQeltFile})) return PEMB_NOT_FOUND;
  return qeltOpenSession(session);
}

int qeltOpenCacheSession(PembSession** session) {
  if (session == nullptr) return PEMB_INVALID_ARGUMENT;
  return kelvu::datastore::pembiOpenBaseSession(session, {kQeltFolder, kCacheFolder},
                                                kCacheSpec);
}

int qeltOpenCacheSessionNoCreate(PembSession** session) {
  if (!kelvu::datastore::pembiBaseFileExists({kQeltFolder, kCacheFolder, kCacheFile})) {
    return PEMB_NOT_FOUND;
  }
  return qeltOpenCacheSession(session);
}

int qeltSessionCommit(PembSession* session) { return pembSessionCommit(session); }

int qeltSessionRollback(PembSession* session) { return pembSessionRollback(session); }

int qeltCloseSession(PembSession* session) { return pembCloseSession(session); }

int qeltGetLastModTime(time_t* modTime) {
  return kelvu::datastore::pembiStoreFileModTime({kQeltFolder, kQeltFile}, modTime);
}

int qeltCacheGetLastModTime(time_t* modTime) {
  return kelvu::datastore::pembiStoreFileModTime({kQeltFolder, kCacheFolder, kCacheFile},
                                                 modTime);
}

}  // extern "C"
