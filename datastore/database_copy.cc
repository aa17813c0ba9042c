#include "datastore/database_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "datastore/scratch_file.h"
#include "datastore/store.h"
#include "datastore/store_files.h"
#include "platform/scoped_fd.h"

namespace kelvu::datastore {
namespace {

using platform::ScopedFd;

constexpr size_t kCopyBufferSize = 16384;

// A database file held under SQLite's shared lock and read through SQLite's
// own descriptor. Reading through a descriptor of our own would be unsafe:
// closing it would drop every POSIX lock this process holds on the file.
class LockedDatabase {
 public:
  LockedDatabase() = default;
  ~LockedDatabase() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  LockedDatabase(const LockedDatabase&) = delete;
  LockedDatabase& operator=(const LockedDatabase&) = delete;

  bool open(const std::string& path) {
    // Read-write when allowed, so that SQLite can roll back a journal left
    // by a crashed writer before the bytes are read; never created.
    if (sqlite3_open_v2(pembiSqlitePath(path).c_str(), &db_, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_busy_timeout(db_, kPembiBusyTimeoutMs);
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &statement,
                                  nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (code != SQLITE_ROW) return false;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) == SQLITE_OK &&
           file_ != nullptr && file_->pMethods != nullptr &&
           file_->pMethods->xFileSize(file_, &size_) == SQLITE_OK && size_ >= 0;
  }

  sqlite3_int64 size() const { return size_; }

  bool read(void* buffer, int length, sqlite3_int64 offset) {
    return file_->pMethods->xRead(file_, buffer, length, offset) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_file* file_ = nullptr;
  sqlite3_int64 size_ = 0;
};

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyBytes(LockedDatabase& source, int fd) {
  std::vector<char> buffer(kCopyBufferSize);
  for (sqlite3_int64 offset = 0; offset < source.size();) {
    size_t length = static_cast<size_t>(
        std::min<sqlite3_int64>(source.size() - offset, static_cast<sqlite3_int64>(buffer.size())));
    if (!source.read(buffer.data(), static_cast<int>(length), offset) ||
        !WriteAll(fd, buffer.data(), length)) {
      return false;
    }
    offset += static_cast<sqlite3_int64>(length);
  }
  return true;
}

void SyncFolder(const std::string& path) {
  std::string folder;
  if (!pembiPathParent(path, folder)) return;
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

}  // namespace

bool pembiCopyDatabaseFile(const std::string& source, const std::string& destination) {
  struct stat info;
  if (stat(source.c_str(), &info) != 0) return false;
  LockedDatabase database;
  if (!database.open(source)) return false;
  // The copy is a new file that no connection of this process has open, so
  // closing its descriptor drops no lock of SQLite's.
  PembiScratchFile copy(destination, info.st_mode & 07777);
  if (!copy.made() || !CopyBytes(database, copy.fd()) || fsync(copy.fd()) != 0 ||
      !copy.replaceDestination()) {
    return false;
  }
  SyncFolder(destination);
  return true;
}

}  // namespace kelvu::datastore
