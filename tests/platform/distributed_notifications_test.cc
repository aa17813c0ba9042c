#include "platform/distributed_notifications.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/notification_listener.h"
#include "tests/support/run_as.h"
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

// The notification folder lies in a folder that every user can write: a
// poster sends only into a folder of root's, its own or the console user's
// that nobody else can write, never through a link that another user
// planted there.
TEST(DistributedNotificationsTest, OnlyATrustedFolderIsPostedTo) {
  enum class Change { kNone, kPlantedLink, kForeignOwner, kConsoleUserOwner, kMode };
  const struct {
    const char* name;
    Change change;
    mode_t mode;
    bool delivered;
  } cases[] = {
      {"own folder", Change::kNone, 0, true},
      {"link planted by another user", Change::kPlantedLink, 0, false},
      {"folder of another user", Change::kForeignOwner, 0, false},
      {"folder of the console user", Change::kConsoleUserOwner, 0, true},
      {"folder of the console user, writable by the group", Change::kConsoleUserOwner, 0775,
       false},
      {"writable by the group", Change::kMode, 0775, false},
      {"writable by everybody", Change::kMode, 0777, false},
      {"sticky and writable by everybody", Change::kMode, 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool foreign =
        c.change == Change::kForeignOwner || c.change == Change::kConsoleUserOwner;
    if (foreign && geteuid() != 0) continue;
    test::TempMachine machine;
    test::NotificationListener listener("victim");
    ASSERT_TRUE(listener.listening());
    std::string folder;
    ASSERT_TRUE(DistributedNotificationFolder(&folder));
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kPlantedLink: {
        // The listener's folder moves away; another user puts a link to it
        // in its place.
        const std::string elsewhere = machine.root() + "/tmp/elsewhere";
        ASSERT_EQ(rename(folder.c_str(), elsewhere.c_str()), 0);
        EXPECT_EQ(test::RunInChild([&] { return symlink(elsewhere.c_str(), folder.c_str()); }),
                  0);
        break;
      }
      case Change::kConsoleUserOwner:
        ASSERT_TRUE(machine.SetConsoleUser(test::kUnprivilegedUid));
        [[fallthrough]];
      case Change::kForeignOwner:
        ASSERT_EQ(chown(folder.c_str(), test::kUnprivilegedUid, test::kUnprivilegedGid), 0);
        break;
      case Change::kMode:
        break;
    }
    if (c.mode != 0) {
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    }
    PostDistributedNotification("com.example.Quit", "com.example");
    EXPECT_EQ(listener.Receive(milliseconds(c.delivered ? 2000 : 200)).has_value(), c.delivered);
  }
}

}  // namespace
}  // namespace kelvu::platform
