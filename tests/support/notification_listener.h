#ifndef KELVU_TESTS_SUPPORT_NOTIFICATION_LISTENER_H_
#define KELVU_TESTS_SUPPORT_NOTIFICATION_LISTENER_H_

#include <chrono>
#include <optional>
#include <string>

// A listener of distributed notifications (platform/distributed_notifications.h)
// on the test's machine: a datagram socket in the notification folder.
namespace kelvu::test {

struct Notification {
  std::string name;
  std::string object;
};

class NotificationListener {
 public:
  // Binds the socket `socket_name` in the notification folder, making the
  // folder (mode 0755) when it is missing. The socket is reached through a
  // descriptor of the folder, so the folder's path may be of any length.
  explicit NotificationListener(const std::string& socket_name);
  // Closes and removes the socket.
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  bool listening() const { return socket_ >= 0; }
  // The next notification, waiting up to `timeout`; nullopt when none came.
  std::optional<Notification> Receive(std::chrono::milliseconds timeout);

 private:
  std::string name_;
  int folder_ = -1;
  int socket_ = -1;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_NOTIFICATION_LISTENER_H_
