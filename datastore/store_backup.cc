#include "datastore/store_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "datastore/database_copy.h"
#include "datastore/store_files.h"
#include "kelvunative/datastore.h"
#include "platform/scoped_fd.h"

namespace kelvu::datastore {
namespace {

using platform::ScopedFd;

constexpr char kBackupFolder[] = "backup";

// The temporary copies of `file` in the open folder `folder`.
std::vector<std::string> TemporaryCopies(int folder, const char* file) {
  std::vector<std::string> names;
  int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    close(listed);
    return names;
  }
  while (const dirent* entry = readdir(entries)) {
    if (pembiIsTemporaryFileName(file, entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(entries);
  return names;
}

// Every backup holds the backup folder's lock, shared, while it writes its
// copy; a process that ends, however it ends, lets go of it. A backup that
// gets the lock exclusively therefore knows that no copy is being written,
// and removes the temporary copies of its file that backups which did not
// complete have left. The lock is held, shared, as long as the object lives.
class BackupFolderLock {
 public:
  BackupFolderLock(const std::string& folder, const char* file)
      : folder_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (folder_.get() < 0) return;
    if (flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) {
      for (const std::string& name : TemporaryCopies(folder_.get(), file)) {
        struct stat info;
        if (fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
          unlinkat(folder_.get(), name.c_str(), 0);
        }
      }
    }
    // Waits only while another backup removes what was left.
    (void)flock(folder_.get(), LOCK_SH);
  }

 private:
  ScopedFd folder_;
};

}  // namespace

int pembiBackupStoreFile(const char* folder, const char* file) {
  try {
    std::string source;
    if (!pembiBasePath({folder, file}, source) || !pembiFileExists(source)) {
      return PEMB_NOT_FOUND;
    }
    std::string backupFolder;
    std::string backup;
    if (!pembiBasePath({kBackupFolder}, backupFolder) ||
        !pembiPathAppend(backupFolder, file, backup)) {
      return PEMB_NOT_FOUND;
    }
    int code = pembiDirectoryExists(backupFolder) ? PEMB_OK : pembiCreateDirectory(backupFolder);
    BackupFolderLock lock(backupFolder, file);
    return pembiCopyDatabaseFile(source, backup) ? code : PEMB_IO_ERROR;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

int pembiVerifyStoreFile(const char* folder, const char* file) {
  try {
    std::string path;
    if (pembiBasePath({folder, file}, path) && pembiFileExists(path)) return PEMB_OK;
    std::string backup;
    if (pembiBasePath({kBackupFolder, file}, backup) && pembiFileExists(backup)) {
      return PEMB_SCHEMA_MISSING;
    }
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

int pembiStoreFileModTime(std::initializer_list<const char*> components, time_t* out) {
  if (out == nullptr) return PEMB_INVALID_ARGUMENT;
  try {
    std::string path;
    if (!pembiBasePath(components, path) || !pembiFileExists(path)) return PEMB_NOT_FOUND;
    *out = pembiGetFileModTime(path);
    return PEMB_OK;
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

}  // namespace kelvu::datastore
