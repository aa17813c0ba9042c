#include "platform/distributed_notifications.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "platform/folders.h"
#include "platform/folder_listing.h"
#include "platform/scoped_fd.h"

namespace kelvu::platform {
namespace {

constexpr char kFolderName[] = "/KelvuDistributedNotifications";

// The address of the entry `name` of the folder open as `folder_fd`,
// reached through the descriptor so that the folder's own path, however
// long, does not count against the address's length. False when the name
// is too long for an address.
bool AddressOfEntry(int folder_fd, const char* name, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  int length = snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s",
                        folder_fd, name);
  return length > 0 && static_cast<size_t>(length) < sizeof(address->sun_path);
}

// Whether a folder of `owner` may say where notifications go: root's, the
// effective user's, or that of the user at the console, whose notifiers
// listen there.
bool OwnerIsTrusted(uid_t owner) {
  if (owner == 0 || owner == geteuid()) return true;
  uid_t console;
  return ConsoleUser(&console) && owner == console;
}

// The notification folder opened for posting: a folder, not a link to one,
// of a trusted owner (OwnerIsTrusted) and that nobody else can write, so
// that no other user can choose the sockets a notification goes to. -1
// otherwise.
int OpenTrustedFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      OwnerIsTrusted(info.st_uid)) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

bool DistributedNotificationFolder(std::string* path) {
  std::string temporary;
  if (!TemporaryFolder(&temporary)) return false;
  *path = temporary + kFolderName;
  return true;
}

void PostDistributedNotification(const std::string& name, const std::string& object) {
  std::string folder;
  if (!DistributedNotificationFolder(&folder)) return;
  const int trusted = OpenTrustedFolder(folder);
  if (trusted < 0) return;
  FolderListing listing = ListingOfFolder(trusted);
  if (listing == nullptr) return;
  const int folder_fd = dirfd(listing.get());
  ScopedFd sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sender.get() < 0) return;

  std::string datagram = name;
  datagram.push_back('\0');
  datagram += object;
  while (const dirent* entry = readdir(listing.get())) {
    struct stat info;
    sockaddr_un address;
    if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode) || !AddressOfEntry(folder_fd, entry->d_name, &address)) {
      continue;
    }
    sendto(sender.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
}

}  // namespace kelvu::platform
