#include "framework/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "framework/console_user.h"
#include "platform/scoped_fd.h"

namespace kelvu::framework {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;
constexpr char kLibraryFolder[] = "Library";
constexpr char kLogsFolder[] = "Logs";
constexpr char kLogFileName[] = "Dexlo.log";
constexpr auto kFileLockWait = std::chrono::seconds(2);
constexpr auto kFileLockPollInterval = std::chrono::milliseconds(1);

// Gives what `fd` names, just made by this process, to `owner` and the
// owner's primary group, when this process is root and `owner` is not.
void GiveToOwner(int fd, uid_t owner) {
  if (geteuid() != 0 || owner == 0) return;
  (void)fchown(fd, owner, PrimaryGroupOf(owner));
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

// Opens the log below `home`, making what is missing, as the process is now;
// `follow` as for OpenOrMakeFolder.
int OpenOrMakeLog(const std::string& home, uid_t owner, bool follow) {
  platform::ScopedFd home_folder(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (home_folder.get() < 0) return -1;
  platform::ScopedFd library(OpenOrMakeFolder(home_folder.get(), kLibraryFolder, owner, follow));
  if (library.get() < 0) return -1;
  platform::ScopedFd logs(OpenOrMakeFolder(library.get(), kLogsFolder, owner, follow));
  if (logs.get() < 0) return -1;
  return OpenOrMakeLogFile(logs.get(), owner, follow);
}

}  // namespace

int OpenConsoleUserLog() {
  std::string home;
  uid_t owner;
  if (!ConsoleUserHome(&home, &owner)) return -1;
  const bool own_log = geteuid() == owner;
  {
    ActingAsUser as_owner(owner, PrimaryGroupOf(owner));
    if (as_owner.acting()) {
      int log = OpenOrMakeLog(home, owner, own_log);
      if (log >= 0 || own_log) return log;
    }
  }
  return OpenOrMakeLog(home, owner, own_log);
}

bool AppendToLog(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t result = write(fd, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<size_t>(result);
  }
  return true;
}

bool AppendToLogUnderFileLock(int fd, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + kFileLockWait;
  bool locked;
  while (!(locked = flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         (errno == EWOULDBLOCK || errno == EINTR) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kFileLockPollInterval);
  }
  const bool written = AppendToLog(fd, text);
  if (locked) flock(fd, LOCK_UN);
  return written;
}

}  // namespace kelvu::framework
