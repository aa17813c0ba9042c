#ifndef KELVU_DATASTORE_PDB_STORE_H_
#define KELVU_DATASTORE_PDB_STORE_H_

#include "datastore/pdb_schema.h"
#include "datastore/pemb_store.h"

namespace kelvu::datastore {

// The payload database lives beside the payload-and-collection store.
constexpr char kPdbFile[] = "pdb.db";

inline const PembiStoreSpec kPdbStoreSpec = {
    kPembiDatabase, kPdbFile, gPdbSchemas, /*worldWritable=*/false,
    /*noSchema=*/false, PembiSchemaType::kPayloadDatabase,
    PembiOpenOptions{.indexes = gPdbIndexes}};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_PDB_STORE_H_
