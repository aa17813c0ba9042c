#include <sys/ipc.h>
#include <sys/sem.h>

#include "framework/ostrel_key_files.h"
#include "framework/ostrel_semaphore_set.h"
#include "kelvunative/ostrel_locks.h"

using kelvu::framework::ChangeSemaphore;
using kelvu::framework::SemaphoreValue;

namespace {

// Semaphores of a counting lock's set.
constexpr unsigned short kFreeSlots = 0;
constexpr unsigned short kAttachedObjects = 1;
constexpr int kSemaphoreCount = 2;

constexpr LockType kPerUserLock = 1;

}  // namespace

OstrelLockClass::~OstrelLockClass() = default;

bool OstrelLockClass::open() { return false; }

OstrelSemaphoreLock::OstrelSemaphoreLock(int projectID, int count, LockType type)
    : OstrelLockClass(projectID), count_(count) {
  std::string key_file;
  bool found = type == kPerUserLock ? kelvu::framework::UserKeyFile(&key_file)
                                    : kelvu::framework::MachineKeyFile(&key_file);
  if (!found) return;
  key_t key = ftok(key_file.c_str(), projectID);
  if (key == -1) return;
  int set = kelvu::framework::OpenOrCreateSemaphoreSet(
      key, kSemaphoreCount, [count](int new_set) {
        return count >= 0 && ChangeSemaphore(new_set, kFreeSlots, count, IPC_NOWAIT);
      });
  if (set < 0 || !ChangeSemaphore(set, kAttachedObjects, +1, SEM_UNDO)) return;
  semID_ = set;
}

OstrelSemaphoreLock::~OstrelSemaphoreLock() {
  if (semID_ == -1) return;
  if (ChangeSemaphore(semID_, kAttachedObjects, -1, SEM_UNDO | IPC_NOWAIT) &&
      SemaphoreValue(semID_, kAttachedObjects) == 0) {
    kelvu::framework::RemoveSemaphoreSet(semID_);
  }
  semID_ = -1;
}

bool OstrelSemaphoreLock::AcquireLock() {
  if (semID_ == -1 || !ChangeSemaphore(semID_, kFreeSlots, -1, SEM_UNDO | IPC_NOWAIT)) {
    return false;
  }
  held_ = true;
  return true;
}

bool OstrelSemaphoreLock::isLocked() {
  if (semID_ == -1) return false;
  int free_slots = SemaphoreValue(semID_, kFreeSlots);
  return free_slots >= 0 && free_slots < count_;
}

bool OstrelSemaphoreLock::releaseLock() {
  if (!held_) return true;
  if (semID_ == -1 || !ChangeSemaphore(semID_, kFreeSlots, +1, SEM_UNDO)) return false;
  held_ = false;
  return true;
}

int OstrelSemaphoreLock::getCurrentLockCount() {
  if (semID_ == -1) return 0;
  return SemaphoreValue(semID_, kFreeSlots);
}
