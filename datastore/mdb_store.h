#ifndef KELVU_DATASTORE_MDB_STORE_H_
#define KELVU_DATASTORE_MDB_STORE_H_

#include "datastore/session.h"

namespace kelvu::datastore {

// The local media database's place below the base folder, and the name of
// a medium's media database in the medium's folder.
constexpr char kMdbFolder[] = "pemb";
constexpr char kMdbFile[] = "Media_db.db";

// Media databases are made by the producer of a medium; their one version
// runs nothing, and it is never applied.
inline constexpr const char* kMdbSchema_v1[] = {nullptr};
inline constexpr const char* const* gMdbSchemas[] = {kMdbSchema_v1, nullptr};

// The local file may hold the schema of a medium copied in whole by an
// earlier version, so it is outside input like a medium's own.
inline const PembiStoreSpec kLocalMediaSpec = {
    kPembiDatabase, kMdbFile, gMdbSchemas, /*worldWritable=*/false,
    /*noSchema=*/true, PembiSchemaType::kMedia, PembiOpenOptions{false, true}};

// A medium is only read.
inline const PembiStoreSpec kMediumSpec = {
    kPembiDatabase, kMdbFile, gMdbSchemas, /*worldWritable=*/false,
    /*noSchema=*/true, PembiSchemaType::kMedia, PembiOpenOptions{true, true}};

// The reads of one command of the applet on a media session: what the
// readers hand out on the session while it lives is given back when it ends,
// so a session that lives as long as the applet does not grow with every
// command. A null session, or one without a store, has nothing to give back.
class MdbCommandReads {
 public:
  explicit MdbCommandReads(PembSession* session)
      : scope_(session != nullptr && session->store != nullptr ? &session->store->pool()
                                                                : nullptr) {}

 private:
  PembiPoolScope scope_;
};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_MDB_STORE_H_
