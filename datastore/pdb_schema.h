#ifndef KELVU_DATASTORE_PDB_SCHEMA_H_
#define KELVU_DATASTORE_PDB_SCHEMA_H_

#include "datastore/store.h"

namespace kelvu::datastore {

// Version 1, the only one, creates the payload database's tables, their
// triggers, the version rows and the names of the dependency types.
extern const char* const gpdbSchema_v1[];
extern const char* const* const gPdbSchemas[];

// The indexes of the install rules' lookups: upgrade records by upgrade,
// dependencies by the payload they name. Made beside the schema, at every
// open for writing that finds one missing.
extern const char* const gPdbIndexes[];

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_PDB_SCHEMA_H_
