#ifndef KELVU_PLATFORM_DISTRIBUTED_NOTIFICATIONS_H_
#define KELVU_PLATFORM_DISTRIBUTED_NOTIFICATIONS_H_

#include <string>

// Notifications posted to every process of the machine that listens, of
// every user and session.
//
// A listener binds a Unix datagram socket (AF_UNIX, SOCK_DGRAM) under a
// name of at most 80 bytes in the notification folder, <root>/tmp/KelvuDistributedNotifications
// (made by the first listener, mode 0755), and reads one datagram per
// notification: the notification's name, a NUL, and its object (a text,
// possibly empty), with no NUL at the end. A listener removes its socket
// when it stops; sockets left behind are passed over. The folder lies in a
// folder that every user can write, so a poster trusts it only when it is
// a folder itself, not a link, that belongs to root, to the poster's
// effective user or to the user at the console (ConsoleUser), and that
// nobody else can write.
namespace kelvu::platform {

// The notification folder; false when the machine root is unusable.
bool DistributedNotificationFolder(std::string* path);

// Sends the notification to every socket in the notification folder at the
// time of the call, without waiting: a listener whose queue is full, a
// socket that nobody reads any more and entries that are no sockets (links
// included) are passed over. Delivery is best effort, as for every poster
// of notifications; a missing folder, or one that is not to be trusted,
// means that nobody listens.
void PostDistributedNotification(const std::string& name, const std::string& object);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_DISTRIBUTED_NOTIFICATIONS_H_
