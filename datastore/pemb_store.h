#ifndef KELVU_DATASTORE_PEMB_STORE_H_
#define KELVU_DATASTORE_PEMB_STORE_H_

#include "datastore/pemb_schema.h"
#include "datastore/session.h"

namespace kelvu::datastore {

// The payload-and-collection store's place below the base folder.
constexpr char kPembFolder[] = "pemb";
constexpr char kPembFile[] = "pemb.db";

inline const PembiStoreSpec kPembStoreSpec = {
    kPembiCollectionStore, kPembFile, gPembSchemas, /*worldWritable=*/false,
    /*noSchema=*/false, PembiSchemaType::kPayloadCollection,
    PembiOpenOptions{.indexes = gPembIndexes}};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_PEMB_STORE_H_
