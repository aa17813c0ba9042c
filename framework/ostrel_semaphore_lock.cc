#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <string>

#include "framework/ostrel_key_files.h"
#include "framework/ostrel_semaphore_set.h"
#include "kelvunative/ostrel_locks.h"

using kelvu::framework::ChangeSemaphore;
using kelvu::framework::SetAccess;
using kelvu::framework::SemaphoreValue;

namespace {

// Semaphores of a counting lock's set.
constexpr unsigned short kFreeSlots = 0;
constexpr unsigned short kAttachedObjects = 1;
constexpr int kSemaphoreCount = 2;

constexpr LockType kPerUserLock = 1;
constexpr int kReattachAttempts = 16;

// The set of the lock's key with one more object attached; -1 when there is
// none.
int AttachedSet(int projectID, int count, bool per_user,
                kelvu::framework::ReadyDeadline ready_by) {
  std::string key_file;
  uid_t owner;
  bool found = per_user ? kelvu::framework::UserKeyFile(&key_file, &owner)
                        : kelvu::framework::MachineKeyFile(&key_file);
  if (!found) return -1;
  key_t key = ftok(key_file.c_str(), projectID);
  if (key == -1) return -1;
  return kelvu::framework::AttachSemaphoreSet(
      key, kSemaphoreCount, {kFreeSlots, count},
      per_user ? SetAccess::OwnedBy(owner) : SetAccess::MachineWide(), kAttachedObjects,
      ready_by);
}

}  // namespace

OstrelLockClass::~OstrelLockClass() = default;

bool OstrelLockClass::open() { return false; }

OstrelSemaphoreLock::OstrelSemaphoreLock(int projectID, int count, LockType type)
    : OstrelLockClass(projectID), perUser_(type == kPerUserLock), count_(count) {
  semID_ = AttachedSet(projectID, count, perUser_, kelvu::framework::NewReadyDeadline());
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
  if (semID_ == -1) return false;
  const kelvu::framework::ReadyDeadline ready_by = kelvu::framework::NewReadyDeadline();
  for (int attempt = 0;; ++attempt) {
    if (ChangeSemaphore(semID_, kFreeSlots, -1, SEM_UNDO | IPC_NOWAIT)) break;
    // The last other object removed the set just as this one attached to
    // it, and the slots went with it: attach to the set of the key anew.
    if (!kelvu::framework::SetIsGone(errno) || attempt == kReattachAttempts) return false;
    held_ = false;
    semID_ = AttachedSet(projectID_, count_, perUser_, ready_by);
    if (semID_ == -1) return false;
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
  if (semID_ == -1) return false;
  // A slot of a set that was removed meanwhile went with the set.
  if (!ChangeSemaphore(semID_, kFreeSlots, +1, SEM_UNDO) &&
      !kelvu::framework::SetIsGone(errno)) {
    return false;
  }
  held_ = false;
  return true;
}

int OstrelSemaphoreLock::getCurrentLockCount() {
  if (semID_ == -1) return 0;
  return SemaphoreValue(semID_, kFreeSlots);
}
