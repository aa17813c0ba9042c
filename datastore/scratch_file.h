#ifndef KELVU_DATASTORE_SCRATCH_FILE_H_
#define KELVU_DATASTORE_SCRATCH_FILE_H_

#include <sys/types.h>

#include <string>

namespace kelvu::datastore {

// A new file made beside `destination` to take its place once whole, named
// after it with ".tmp<pid>-<n>" appended, that no other process had open.
// It is open for writing and locked (flock) for as long as this object
// lives, so that another process can tell it from one whose maker died.
// Going, it removes its name and that of its SQLite journal, unless
// replaceDestination gave the file the destination's name.
//
// The lock is no POSIX lock, so SQLite's locks on the file and this one
// leave each other alone; but the object's descriptor is one of the file's,
// and closing it drops every POSIX lock this process holds on the file: a
// SQLite connection to the file must be closed before the object goes.
class PembiScratchFile {
 public:
  // `mode` is narrowed by the umask.
  PembiScratchFile(const std::string& destination, mode_t mode);
  ~PembiScratchFile();

  PembiScratchFile(const PembiScratchFile&) = delete;
  PembiScratchFile& operator=(const PembiScratchFile&) = delete;

  // False when no file could be made.
  bool made() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The descriptor, open for writing; -1 when no file was made.
  int fd() const { return fd_; }

  // Renames the file over the destination, the lock still held. False, the
  // file still this object's, on failure.
  bool replaceDestination();

 private:
  const std::string destination_;
  int fd_ = -1;
  std::string path_;
};

// Removes every scratch file of `destination` whose maker no longer runs
// (the process its name records has gone and no process holds its lock),
// and the SQLite journals left beside them, also one whose file is gone.
// Only regular files are removed; failures are silent.
void pembiRemoveScratchLeftovers(const std::string& destination);

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_SCRATCH_FILE_H_
