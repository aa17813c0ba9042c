#include "kelvunative/ostrel_locks.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace {

using kelvu::test::RunInChild;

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
