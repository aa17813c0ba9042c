#ifndef KELVU_DATASTORE_STORE_FILES_H_
#define KELVU_DATASTORE_STORE_FILES_H_

#include <ctime>
#include <initializer_list>
#include <string>

// The stores' files and folders: the base folder, joining paths, existence
// tests, making folders (only as root) and the access rights of a store.
// Nothing here logs; results are booleans or result codes.
namespace kelvu::datastore {

// The longest total of the two parts that pembiPathAppend joins.
constexpr size_t kPembiMaxJoinedLength = 1024;

// The base folder of every store, "<local Application Support>/Tavrin",
// whether or not it exists. False, out unchanged, when it cannot be found.
bool pembiDbPath(std::string& out);

// Joins two path parts with exactly one "/" between them (leading slashes of
// `second` are dropped, trailing ones of `first` kept); an empty `second`
// leaves `first`. False, out unchanged, when the two lengths add up to more
// than kPembiMaxJoinedLength.
bool pembiPathAppend(const std::string& first, const std::string& second,
                     std::string& out);

// The base folder joined with each component in turn.
bool pembiBasePath(std::initializer_list<const char*> components,
                   std::string& out);

// Existence tests; symbolic links are followed.
bool pembiPathExists(const std::string& path);
bool pembiFileExists(const std::string& path);
bool pembiDirectoryExists(const std::string& path);

// Seconds since the Unix epoch; 0 when the path cannot be examined.
time_t pembiGetFileModTime(const std::string& path);

// The parent folder by dirname's rules; false, out unchanged, on failure.
bool pembiPathParent(const std::string& path, std::string& out);

// Makes one folder with mode 0775; only a process whose effective user is
// root may (else PEMB_ACCESS_DENIED). An existing folder is success.
int pembiCreateDirectory(const std::string& path);

// Makes a folder and every missing parent, top down.
int pembiCreatePath(const std::string& path);

// Gives the store's folder `dir` and its file `name` their owner and group
// (as root: the store owner settings) and their modes (0755 and 0644, or with
// `worldWritable` 01777 and 0666), on open descriptors. Symbolic links at
// either place, and a file that is not a regular file, are left alone; every
// failure is silent. Always PEMB_OK.
int pembiSetDbAccess(const std::string& dir, const std::string& name,
                     bool worldWritable);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_STORE_FILES_H_
