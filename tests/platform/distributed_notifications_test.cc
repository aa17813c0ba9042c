#include "platform/distributed_notifications.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/notification_listener.h"
#include "tests/support/temp_machine.h"

namespace kelvu::platform {
namespace {

using std::chrono::milliseconds;

TEST(DistributedNotificationsTest, EveryListenerGetsTheNameAndTheObject) {
  test::TempMachine machine;
  // With nobody listening there is not even a folder.
  PostDistributedNotification("nobody.listens", "");

  test::NotificationListener first("first"), second("second");
  ASSERT_TRUE(first.listening());
  ASSERT_TRUE(second.listening());
  std::string folder;
  ASSERT_TRUE(DistributedNotificationFolder(&folder));
  EXPECT_EQ(folder, machine.root() + "/tmp/KelvuDistributedNotifications");
  // Entries that are no listener are passed over: a file, a link to a
  // listener, and a socket that nobody reads any more.
  ASSERT_TRUE(test::WriteFileText(folder + "/file", ""));
  ASSERT_EQ(symlink((folder + "/first").c_str(), (folder + "/link").c_str()), 0);
  {
    int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/stale";
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(stale);
  }

  PostDistributedNotification("com.example.Quit", "com.example");
  for (test::NotificationListener* listener : {&first, &second}) {
    std::optional<test::Notification> got = listener->Receive(milliseconds(2000));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "com.example.Quit");
    EXPECT_EQ(got->object, "com.example");
    EXPECT_FALSE(listener->Receive(milliseconds(50))) << "delivered once only";
  }
}

TEST(DistributedNotificationsTest, FolderPathLongerThanASocketAddressStillReachesListeners) {
  test::TempMachine machine;
  const std::string root = machine.base() + "/" + std::string(120, 'r');
  ASSERT_TRUE(test::MakeFolders(root + "/tmp"));
  setenv("KELVU_ROOT", root.c_str(), 1);  // TempMachine restores it
  test::NotificationListener listener("long");
  ASSERT_TRUE(listener.listening());
  PostDistributedNotification("com.example.Quit", "");
  std::optional<test::Notification> got = listener.Receive(milliseconds(2000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "com.example.Quit");
  EXPECT_EQ(got->object, "");
}

}  // namespace
}  // namespace kelvu::platform
