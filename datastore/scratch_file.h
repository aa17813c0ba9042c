#ifndef KELVU_DATASTORE_SCRATCH_FILE_H_
#define KELVU_DATASTORE_SCRATCH_FILE_H_

#include <sys/types.h>

#include <string>

namespace kelvu::datastore {

// A database file made beside `destination` to take its place once whole
// (pembiCreateTemporaryFile's name), locked (flock) for as long as this
// object lives, so that another process can tell it from one whose maker
// died. Going, it removes its name and that of its SQLite journal.
class PembiScratchFile {
 public:
  PembiScratchFile(const std::string& destination, mode_t mode);
  ~PembiScratchFile();

  PembiScratchFile(const PembiScratchFile&) = delete;
  PembiScratchFile& operator=(const PembiScratchFile&) = delete;

  // False when no file could be made.
  bool made() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Removes every scratch file of `destination` whose maker no longer runs,
// and the SQLite journals left beside them. Failures are silent.
void pembiRemoveScratchLeftovers(const std::string& destination);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_SCRATCH_FILE_H_
