#ifndef KELVU_DATASTORE_PEMB_SCHEMA_H_
#define KELVU_DATASTORE_PEMB_SCHEMA_H_

#include "datastore/store.h"

namespace kelvu::datastore {

// Version 1 creates the payload-and-collection tables, their triggers and
// the version rows; version 2 collapses chains of upgrade records and keeps
// them collapsed.
extern const char* const gPembSchema_v1[];
extern const char* const gPembSchema_v2[];
extern const char* const* const gPembSchemas[];

// The indexes of the install rules' lookups: constraints by the payload they
// name, memberships by payload, upgrade records by upgrade. Made beside the
// schema, at every open for writing that finds one missing.
extern const char* const gPembIndexes[];

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_PEMB_SCHEMA_H_
