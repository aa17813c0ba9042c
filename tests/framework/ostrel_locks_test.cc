#include "kelvunative/ostrel_locks.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"
#include "tests/support/user_peers.h"

namespace {

using kelvu::test::kUnprivilegedUid;
using kelvu::test::RunAsUsersAtOnce;
using kelvu::test::RunInChild;
using kelvu::test::SharedCounters;

constexpr int kProjectID = 0x049DB953;
constexpr int kFileFlagProjectID = 0x7fffff9b;
constexpr int kReservedProjectID = 0x036C8C53;
constexpr LockType kMachineWide = 0;
constexpr LockType kPerUser = 1;

// Every test runs on its own machine, so its key files (the temporary folder
// and the home folder) give keys of its own. TearDown removes any set that a
// test left behind, after noting it as a failure unless the test expected it.
class OstrelLocksTest : public ::testing::Test {
 protected:
  key_t MachineKey(int id) const { return ftok(machine_.RootPath("/tmp").c_str(), id); }
  key_t UserKey(int id) const { return ftok(machine_.home().c_str(), id); }

  static bool SetExists(key_t key) { return semget(key, 0, 0) >= 0; }
  // GETVAL of semaphore `number` of the set of `key`; -1 when there is none.
  static int Value(key_t key, int number) {
    int set = semget(key, 0, 0);
    return set < 0 ? -1 : semctl(set, number, GETVAL);
  }
  // Removes the set of `key`: for the locks whose set outlives them.
  static void RemoveSet(key_t key) {
    int set = semget(key, 0, 0);
    if (set >= 0) semctl(set, 0, IPC_RMID);
  }

  void TearDown() override {
    for (key_t key : {MachineKey(kProjectID), UserKey(kProjectID), UserKey(kFileFlagProjectID),
                      UserKey(kReservedProjectID)}) {
      EXPECT_FALSE(SetExists(key)) << "a semaphore set was left behind";
      RemoveSet(key);
    }
  }

  kelvu::test::TempMachine machine_;
};

TEST_F(OstrelLocksTest, CountingLockTakesAndGivesSlots) {
  {
    OstrelSemaphoreLock lock(kProjectID, 3, kMachineWide);
    EXPECT_EQ(lock.getCurrentLockCount(), 3);
    EXPECT_FALSE(lock.isLocked());
    ASSERT_TRUE(lock.AcquireLock());
    EXPECT_EQ(lock.getCurrentLockCount(), 2);
    EXPECT_TRUE(lock.isLocked());
    ASSERT_TRUE(lock.AcquireLock());  // a second slot
    EXPECT_EQ(lock.getCurrentLockCount(), 1);
    EXPECT_TRUE(lock.releaseLock());
    EXPECT_EQ(lock.getCurrentLockCount(), 2);
    EXPECT_TRUE(lock.releaseLock());  // holds nothing now: no change
    EXPECT_EQ(lock.getCurrentLockCount(), 2);
    EXPECT_EQ(Value(MachineKey(kProjectID), 1), 1);  // one object attached
  }
  // The last object removed the set; a new one makes it with its own count.
  EXPECT_FALSE(SetExists(MachineKey(kProjectID)));
  OstrelSemaphoreLock again(kProjectID, 1, kMachineWide);
  EXPECT_EQ(again.getCurrentLockCount(), 1);
  OstrelSemaphoreLock same_set(kProjectID, 5, kMachineWide);
  EXPECT_EQ(same_set.getCurrentLockCount(), 1);
  EXPECT_TRUE(same_set.isLocked());  // 1 free slot is below its own count
}

TEST_F(OstrelLocksTest, CountingLockIsSharedBetweenProcesses) {
  OstrelSemaphoreLock lock(kProjectID, 1, kPerUser);
  ASSERT_TRUE(lock.AcquireLock());
  auto other_process = [](bool expect_free) {
    OstrelSemaphoreLock other(kProjectID, 1, kPerUser);
    if (!other.isLocked() == expect_free && other.AcquireLock() == expect_free) return 0;
    return 1;
  };
  EXPECT_EQ(RunInChild([&] { return other_process(false); }, false), 0);
  ASSERT_TRUE(lock.releaseLock());
  EXPECT_EQ(RunInChild([&] { return other_process(true); }, false), 0);

  // A process that ends while it holds a slot (without its destructor)
  // gives the slot back, and its attachment, through SEM_UNDO.
  EXPECT_EQ(RunInChild(
                [] {
                  static OstrelSemaphoreLock* leaked =
                      new OstrelSemaphoreLock(kProjectID, 1, kPerUser);
                  return leaked->AcquireLock() ? 0 : 1;
                },
                false),
            0);
  EXPECT_EQ(lock.getCurrentLockCount(), 1);
  EXPECT_EQ(Value(UserKey(kProjectID), 1), 1);
}

TEST_F(OstrelLocksTest, CountingLockThatCannotBeMadeFailsHarmlessly) {
  const struct {
    const char* name;
    const char* variable;
    const char* value;
    int count;
    LockType type;
  } cases[] = {
      {"no home folder", "KELVU_HOME", "/", 1, kPerUser},
      {"no temporary folder", "KELVU_ROOT", "relative", 1, kMachineWide},
      {"negative count", nullptr, nullptr, -1, kMachineWide},
      {"count above the semaphore limit", nullptr, nullptr, 40000, kMachineWide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string saved;
    if (c.variable != nullptr) {
      saved = getenv(c.variable);
      setenv(c.variable, c.value, 1);
    }
    {
      OstrelSemaphoreLock lock(kProjectID, c.count, c.type);
      EXPECT_FALSE(lock.AcquireLock());
      EXPECT_FALSE(lock.isLocked());
      EXPECT_EQ(lock.getCurrentLockCount(), 0);
      EXPECT_TRUE(lock.releaseLock());
    }
    if (c.variable != nullptr) setenv(c.variable, saved.c_str(), 1);
    EXPECT_FALSE(SetExists(MachineKey(kProjectID)));
  }
}

// Processes that make and destroy counting locks at the same moment: the
// set is removed by the last object again and again while others attach,
// and no slot is refused for that.
TEST_F(OstrelLocksTest, CountingLocksMadeAndDestroyedTogetherRefuseNoSlot) {
  constexpr int kProcesses = 8;
  constexpr int kTriesEach = 300;
  const std::vector<int> refused = kelvu::test::RunInChildrenAtOnce(kProcesses, [](int) {
    int refusals = 0;
    for (int i = 0; i < kTriesEach; ++i) {
      OstrelSemaphoreLock lock(kProjectID, 255, kMachineWide);
      if (!lock.AcquireLock() || !lock.releaseLock()) ++refusals;
    }
    return std::min(refusals, 100);
  });
  EXPECT_EQ(refused, std::vector<int>(kProcesses, 0));
}

// The sets under the console user's home folder are that user's own; the
// machine-wide ones stay open to every user.
TEST_F(OstrelLocksTest, PerUserSetsBelongToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the sets to another user takes root";
  auto mode_of = [](key_t key) {
    semid_ds status{};
    return semctl(semget(key, 0, 0), 0, IPC_STAT, &status) == 0 ? status.sem_perm.mode & 0777
                                                                  : 0u;
  };
  // A per-user set of mode 0666 with `slots` free slots, made by this process.
  auto make_open_set = [this](short slots) {
    int set = semget(UserKey(kProjectID), 2, IPC_CREAT | IPC_EXCL | 0666);
    sembuf change{0, slots, 0};
    return set >= 0 && semop(set, &change, 1) == 0;
  };
  auto another_user_takes_a_slot = [] {
    return RunInChild([] {
             OstrelSemaphoreLock other(kProjectID, 1, kPerUser);
             return other.AcquireLock() ? 1 : 0;
           }) != 0;
  };
  {
    OstrelSemaphoreLock per_user(kProjectID, 1, kPerUser);
    OstrelSemaphoreLock machine_wide(kProjectID, 1, kMachineWide);
    EXPECT_EQ(mode_of(UserKey(kProjectID)), 0600u);
    EXPECT_EQ(mode_of(MachineKey(kProjectID)), 0666u);
    EXPECT_FALSE(another_user_takes_a_slot());
    EXPECT_EQ(per_user.getCurrentLockCount(), 1);
  }
  // A per-user set that another user made is not used.
  ASSERT_EQ(RunInChild([&] { return make_open_set(5) ? 0 : 1; }), 0);
  {
    OstrelSemaphoreLock refused(kProjectID, 1, kPerUser);
    EXPECT_FALSE(refused.AcquireLock());
    EXPECT_EQ(refused.getCurrentLockCount(), 0);
  }
  RemoveSet(UserKey(kProjectID));
  // A set of the console user that is open to everybody is narrowed to the
  // user's own before it is used.
  {
    ASSERT_TRUE(make_open_set(1));
    OstrelSemaphoreLock narrowed(kProjectID, 1, kPerUser);
    EXPECT_EQ(mode_of(UserKey(kProjectID)), 0600u);
    EXPECT_FALSE(another_user_takes_a_slot());
    EXPECT_EQ(narrowed.getCurrentLockCount(), 1);
  }
  RemoveSet(UserKey(kProjectID));
}

// One use of a per-user set from making it to removing it: true when every
// step succeeded.
bool UseLogFileFlag() {
  OstrelLoggingFileOperationFlag flag;
  bool used = flag.createFlag() && flag.startFileOperation() && flag.endFileOperation();
  return flag.finalizeFlag() && used;
}

bool UsePerUserLock() {
  OstrelSemaphoreLock lock(kProjectID, 255, kPerUser);
  return lock.AcquireLock() && lock.releaseLock();
}

// Root processes (a root host) and processes of the console user that make,
// use and remove the user's sets at the same moment: nobody is refused a
// set that the other one made.
TEST_F(OstrelLocksTest, RootAndTheConsoleUserShareTheUsersSets) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run beside another user";
  ASSERT_TRUE(machine_.SetConsoleUser(kUnprivilegedUid));
  ASSERT_EQ(chown(machine_.home().c_str(), kUnprivilegedUid, kelvu::test::kUnprivilegedGid), 0);
  constexpr int kRounds = 1500;
  const std::vector<uid_t> users = {0, kUnprivilegedUid, 0, kUnprivilegedUid};
  const struct {
    const char* name;
    bool (*use)();
  } cases[] = {{"log file flag", UseLogFileFlag}, {"per-user counting lock", UsePerUserLock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedCounters failures(users.size());
    ASSERT_TRUE(failures.ok());
    const std::vector<int> statuses = RunAsUsersAtOnce(users, [&](int p) {
      for (int round = 0; round < kRounds; ++round) {
        if (!c.use()) ++failures[static_cast<size_t>(p)];
      }
      return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(users.size(), 0));
    EXPECT_EQ(failures.Sum(), 0) << "failures in " << users.size() * kRounds << " uses";
  }
}

// The last other user of a flag's set removed it just as this object
// attached: the flag makes the set anew within the operation, and closes
// without fault on a set that went.
TEST_F(OstrelLocksTest, LoggingFlagsRideOutAVanishingSet) {
  OstrelLoggingFileOperationFlag file_flag;
  ASSERT_TRUE(file_flag.createFlag());
  RemoveSet(UserKey(kFileFlagProjectID));
  EXPECT_TRUE(file_flag.startFileOperation());
  EXPECT_EQ(Value(UserKey(kFileFlagProjectID), 1), 0);  // taken, on the new set
  EXPECT_TRUE(file_flag.endFileOperation());
  RemoveSet(UserKey(kFileFlagProjectID));
  EXPECT_TRUE(file_flag.finalizeFlag());
  EXPECT_FALSE(SetExists(UserKey(kFileFlagProjectID)));
}

// Another user who makes the machine-wide set anew, without first values,
// before each wait for them ends: the constructor waits for one set's first
// values at most, then gives them itself, and a slot can be taken.
TEST_F(OstrelLocksTest, MachineWideLockWaitsBoundedForASetMadeAgainAndAgain) {
  const key_t key = MachineKey(kProjectID);
  int made[2];
  int stop[2];
  ASSERT_EQ(pipe(made), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t remaker = fork();
  ASSERT_GE(remaker, 0);
  if (remaker == 0) {
    close(made[0]);
    close(stop[1]);
    if (!kelvu::test::BecomeUser(geteuid() == 0 ? kUnprivilegedUid : 0)) _exit(126);
    for (bool first = true;; first = false) {
      int set = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
      if (first) (void)write(made[1], "x", 1);
      pollfd stopped{stop[0], POLLIN, 0};
      bool stopping = poll(&stopped, 1, 1500) != 0;
      if (set >= 0) semctl(set, 0, IPC_RMID);
      if (stopping) _exit(0);
    }
  }
  close(made[1]);
  close(stop[0]);
  char byte;
  ASSERT_EQ(read(made[0], &byte, 1), 1);
  close(made[0]);
  {
    const auto start = std::chrono::steady_clock::now();
    OstrelSemaphoreLock lock(kProjectID, 255, kMachineWide);
    const bool acquired = lock.AcquireLock();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(acquired);
    EXPECT_LT(waited.count(), 10.0);
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(remaker, &status, 0), remaker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  RemoveSet(key);
}

TEST_F(OstrelLocksTest, DeploymentLockIsExclusive) {
  {
    OstrelSystemLevelDeploymentLock first(kProjectID);
    OstrelSystemLevelDeploymentLock second(kProjectID);
    EXPECT_FALSE(first.isLocked());  // free, and left free
    EXPECT_EQ(Value(MachineKey(kProjectID), 0), 1);
    ASSERT_TRUE(first.AcquireLock());
    EXPECT_TRUE(first.AcquireLock());  // held already
    EXPECT_TRUE(first.isLocked());
    EXPECT_FALSE(second.AcquireLock());
    EXPECT_TRUE(second.isLocked());
    EXPECT_TRUE(second.releaseLock());  // holds nothing
    EXPECT_EQ(RunInChild(
                  [] {
                    OstrelSystemLevelDeploymentLock other(kProjectID);
                    return other.isLocked() ? 0 : 1;
                  },
                  false),
              0);
    ASSERT_TRUE(first.releaseLock());
    EXPECT_FALSE(second.isLocked());

    // A process that ends while it holds the lock frees it.
    EXPECT_EQ(RunInChild(
                  [] {
                    static auto* leaked = new OstrelSystemLevelDeploymentLock(kProjectID);
                    return leaked->AcquireLock() ? 0 : 1;
                  },
                  false),
              0);
    EXPECT_TRUE(second.AcquireLock());
  }
  // The destructor gave the lock back; the set stays in the system.
  EXPECT_EQ(Value(MachineKey(kProjectID), 0), 1);
  RemoveSet(MachineKey(kProjectID));
}

// A deployment lock that does not hold the lock looks its set up anew, so a
// set removed from the system is made again.
TEST_F(OstrelLocksTest, DeploymentLockFindsItsSetAgain) {
  OstrelSystemLevelDeploymentLock holder(kProjectID);
  OstrelSystemLevelDeploymentLock waiter(kProjectID);
  ASSERT_TRUE(holder.AcquireLock());
  EXPECT_FALSE(waiter.AcquireLock());
  RemoveSet(MachineKey(kProjectID));
  EXPECT_TRUE(waiter.AcquireLock());
  EXPECT_EQ(Value(MachineKey(kProjectID), 0), 0);
  EXPECT_TRUE(waiter.releaseLock());
  RemoveSet(MachineKey(kProjectID));
}

TEST_F(OstrelLocksTest, BinarySemaphoreTakesAndGivesBack) {
  const std::string key_path = machine_.home();
  const key_t key = UserKey(kProjectID);
  OstrelBinarySemaphore first;
  OstrelBinarySemaphore second;
  EXPECT_TRUE(first.release());  // not held: nothing to do
  ASSERT_TRUE(first.create(key_path.c_str(), kProjectID));
  ASSERT_TRUE(first.create(key_path.c_str(), kProjectID));  // attaches once
  EXPECT_EQ(Value(key, 0), 1);
  ASSERT_TRUE(second.create(key_path.c_str(), kProjectID));
  EXPECT_EQ(Value(key, 0), 2);

  EXPECT_EQ(first.getCount(), 1);
  ASSERT_TRUE(first.signal());
  EXPECT_EQ(second.getCount(), 0);
  EXPECT_FALSE(second.signal());
  EXPECT_TRUE(second.release());  // second holds nothing
  EXPECT_EQ(first.getCount(), 0);
  ASSERT_TRUE(first.release());
  ASSERT_TRUE(second.tryWait());
  ASSERT_TRUE(second.release());
  EXPECT_EQ(first.getCount(), 1);

  // A process that ends while it holds the semaphore frees it.
  EXPECT_EQ(RunInChild(
                [&] {
                  static auto* leaked = new OstrelBinarySemaphore;
                  return leaked->create(key_path.c_str(), kProjectID) && leaked->tryWait() ? 0 : 1;
                },
                false),
            0);
  EXPECT_EQ(first.getCount(), 1);
  EXPECT_EQ(Value(key, 0), 2);

  ASSERT_TRUE(first.finalize());
  EXPECT_TRUE(SetExists(key));  // second is still attached
  ASSERT_TRUE(first.finalize());  // closed already
  ASSERT_TRUE(second.finalize());
  EXPECT_FALSE(SetExists(key));
}

TEST_F(OstrelLocksTest, BinarySemaphoreWithoutKeyFails) {
  OstrelBinarySemaphore semaphore;
  EXPECT_FALSE(semaphore.create(nullptr, kProjectID));
  EXPECT_FALSE(semaphore.create((machine_.home() + "/missing").c_str(), kProjectID));
  EXPECT_FALSE(semaphore.tryWait());
  EXPECT_FALSE(semaphore.signal());
  EXPECT_EQ(semaphore.getCount(), -1);
  EXPECT_TRUE(semaphore.finalize());
}

// Processes that create the same set at the same moment: one of them makes
// it and makes the semaphore free once, so it is never free twice over.
TEST_F(OstrelLocksTest, SetIsCreatedOnceByRacingProcesses) {
  const std::string key_path = machine_.home();
  constexpr int kProcesses = 16;
  const std::vector<int> statuses = kelvu::test::RunInChildrenAtOnce(kProcesses, [&](int) {
    OstrelBinarySemaphore semaphore;
    bool ok = semaphore.create(key_path.c_str(), kProjectID) && semaphore.getCount() <= 1;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  EXPECT_EQ(Value(UserKey(kProjectID), 1), 1);
  EXPECT_EQ(Value(UserKey(kProjectID), 0), 0);  // every child's attach undone
  RemoveSet(UserKey(kProjectID));
}

TEST_F(OstrelLocksTest, LoggingFlagsUseSetsOfTheirOwn) {
  OstrelLoggingFileOperationFlag file_flag;
  OstrelLoggingBufferOperationFlag buffer_flag;
  OstrelBinarySemaphore reserved;
  ASSERT_TRUE(file_flag.createFlag());
  ASSERT_TRUE(buffer_flag.createFlag());
  ASSERT_TRUE(reserved.create(machine_.home().c_str(), kReservedProjectID));
  EXPECT_TRUE(SetExists(UserKey(kFileFlagProjectID)));

  ASSERT_TRUE(file_flag.startFileOperation());
  ASSERT_TRUE(reserved.signal());
  EXPECT_EQ(file_flag.getCount(), 0);
  EXPECT_EQ(buffer_flag.getCount(), 1);
  ASSERT_TRUE(buffer_flag.startBufferOperation());
  EXPECT_TRUE(buffer_flag.endBufferOperation());
  EXPECT_TRUE(file_flag.endFileOperation());
  EXPECT_TRUE(reserved.release());

  EXPECT_TRUE(file_flag.finalizeFlag());
  EXPECT_TRUE(buffer_flag.finalizeFlag());
  EXPECT_TRUE(reserved.finalize());
}

TEST_F(OstrelLocksTest, LoggingFlagsFailWithoutAHomeFolder) {
  // Below a file, so that the home folder lookup cannot make it.
  ASSERT_TRUE(kelvu::test::WriteFileText(machine_.home() + "/file", ""));
  setenv("KELVU_HOME", (machine_.home() + "/file/missing").c_str(), 1);
  OstrelLoggingFileOperationFlag file_flag;
  OstrelLoggingBufferOperationFlag buffer_flag;
  EXPECT_FALSE(file_flag.createFlag());
  EXPECT_FALSE(buffer_flag.createFlag());
  EXPECT_FALSE(file_flag.startFileOperation());
  EXPECT_TRUE(file_flag.endFileOperation());
  EXPECT_TRUE(buffer_flag.finalizeFlag());
  setenv("KELVU_HOME", machine_.home().c_str(), 1);
}

}  // namespace
