#ifndef KELVU_DATASTORE_MEDIA_LAYOUT_H_
#define KELVU_DATASTORE_MEDIA_LAYOUT_H_

namespace kelvu::datastore {

// The media tables, their keys and triggers, as media databases are made; a
// local media database that the import starts gets them. Null-terminated.
extern const char* const gMdbLayout[];

// The media tables in the order in which the import merges them: a table
// whose triggers require a payload comes after "Payloads".
struct PembiMergedTable {
  const char* name;
  int columns;
  // Reads every row of the medium's table.
  const char* select;
  // Adds or replaces one row in the local table: one parameter a column.
  const char* insert;
};
extern const PembiMergedTable gMdbMergedTables[7];

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_MEDIA_LAYOUT_H_
