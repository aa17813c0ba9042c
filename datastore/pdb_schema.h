#ifndef KELVU_DATASTORE_PDB_SCHEMA_H_
#define KELVU_DATASTORE_PDB_SCHEMA_H_

#include "datastore/store.h"

namespace kelvu::datastore {

// Version 1, the only one, creates the payload database's tables, their
// triggers, the version rows and the names of the dependency types.
extern const char* const gpdbSchema_v1[];
extern const char* const* const gPdbSchemas[];

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_PDB_SCHEMA_H_
