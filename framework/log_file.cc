#include "framework/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework/console_user.h"
#include "platform/scoped_fd.h"
#include "platform/users.h"

namespace kelvu::framework {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;
constexpr char kLibraryFolder[] = "Library";
constexpr char kLogsFolder[] = "Logs";
constexpr char kLogFileName[] = "Dexlo.log";

// Gives what `fd` names, just made by this process, to `owner` and the
// owner's primary group, when this process is root and `owner` is not.
void GiveToOwner(int fd, uid_t owner) {
  if (geteuid() != 0 || owner == 0) return;
  platform::UserRecord user;
  gid_t group = platform::LookUpUser(owner, &user) ? user.group : static_cast<gid_t>(-1);
  (void)fchown(fd, owner, group);
}

// `follow` tells whether symbolic links below the home folder are followed:
// only for a process that writes its own user's log, whose links they are.
int OpenOrMakeFolder(int parent, const char* name, uid_t owner, bool follow) {
  bool made = mkdirat(parent, name, kFolderMode) == 0;
  if (!made && errno != EEXIST) return -1;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd >= 0 && made) GiveToOwner(fd, owner);
  return fd;
}

int OpenOrMakeLogFile(int folder, uid_t owner, bool follow) {
  const int append = O_WRONLY | O_APPEND | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int made = openat(folder, kLogFileName, append | O_CREAT | O_EXCL, kLogFileMode);
  if (made >= 0) {
    GiveToOwner(made, owner);
    return made;
  }
  if (errno != EEXIST) return -1;
  // O_NONBLOCK keeps a fifo planted under the name from stalling the open;
  // it has no effect on the regular file that is accepted.
  int existing = openat(folder, kLogFileName, append | O_NONBLOCK);
  if (existing < 0) return -1;
  struct stat info;
  if (fstat(existing, &info) != 0 || !S_ISREG(info.st_mode) ||
      (!follow && info.st_nlink != 1)) {
    close(existing);
    return -1;
  }
  return existing;
}

}  // namespace

int OpenConsoleUserLog() {
  std::string home;
  uid_t owner;
  if (!ConsoleUserHome(&home, &owner)) return -1;
  platform::ScopedFd home_folder(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (home_folder.get() < 0) return -1;
  const bool own_log = geteuid() == owner;
  platform::ScopedFd library(
      OpenOrMakeFolder(home_folder.get(), kLibraryFolder, owner, own_log));
  if (library.get() < 0) return -1;
  platform::ScopedFd logs(OpenOrMakeFolder(library.get(), kLogsFolder, owner, own_log));
  if (logs.get() < 0) return -1;
  return OpenOrMakeLogFile(logs.get(), owner, own_log);
}

}  // namespace kelvu::framework
