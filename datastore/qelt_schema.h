#ifndef KELVU_DATASTORE_QELT_SCHEMA_H_
#define KELVU_DATASTORE_QELT_SCHEMA_H_

#include "datastore/store.h"

namespace kelvu::datastore {

// The product cache: version 1 creates the payload-and-collection tables of
// its format, their triggers, the domain data and the version rows; version
// 2 holds nothing.
extern const char* const gQeltSchema_v1[];
extern const char* const gQeltSchema_v2[];
extern const char* const* const gQeltSchemas[];

// The cache database: version 1 creates the version table, the domain data
// and the version rows; version 2 holds nothing.
extern const char* const gHbSchema_v1[];
extern const char* const gHbSchema_v2[];
extern const char* const* const gHbSchemas[];

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_QELT_SCHEMA_H_
