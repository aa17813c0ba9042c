/*
 * Receives distributed notifications as datagrams on a named Unix socket. The constructor reports
 * no error: a failed step leaves socket_ at -1, which listening() shows and Receive answers with
 * nullopt.
 */
#include "tests/support/notification_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "platform/distributed_notifications.h"

namespace kelvu::test {

NotificationListener::NotificationListener(const std::string& socket_name) : name_(socket_name) {
  std::string folder;
  if (!platform::DistributedNotificationFolder(&folder)) return;
  mkdir(folder.c_str(), 0755);
  folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array, so the address goes through the folder's descriptor, which
  // must be open at bind.
  int length = snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d/%s",
                        folder_, name_.c_str());
  if (folder_ < 0 || length <= 0 || static_cast<size_t>(length) >= sizeof(address.sun_path)) {
    return;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    fd = -1;
  }
  socket_ = fd;
}

NotificationListener::~NotificationListener() {
  if (socket_ >= 0) {
    close(socket_);
    // Closing a Unix socket leaves its name in the folder. Only a successful bind sets socket_, so
    // a name held by another listener stays.
    unlinkat(folder_, name_.c_str(), 0);
  }
  if (folder_ >= 0) close(folder_);
}

std::optional<Notification> NotificationListener::Receive(std::chrono::milliseconds timeout) {
  pollfd waiting{socket_, POLLIN, 0};
  if (socket_ < 0 || poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
    return std::nullopt;
  }
  char datagram[4096];
  ssize_t length = recv(socket_, datagram, sizeof(datagram), 0);
  if (length < 0) return std::nullopt;
  const std::string text(datagram, static_cast<size_t>(length));
  // A datagram is the name, a NUL, then the object: "a\0b" gives "a" and "b". One without a NUL is
  // dropped.
  const size_t nul = text.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  return Notification{text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace kelvu::test
