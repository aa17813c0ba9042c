#include <sys/ipc.h>
#include <sys/sem.h>

#include "framework/ostrel_key_files.h"
#include "framework/ostrel_semaphore_set.h"
#include "kelvunative/ostrel_locks.h"

using kelvu::framework::ChangeSemaphore;

namespace {

constexpr unsigned short kLock = 0;  // 1 when free

}  // namespace

OstrelSystemLevelDeploymentLock::OstrelSystemLevelDeploymentLock(int projectID)
    : OstrelLockClass(projectID) {}

OstrelSystemLevelDeploymentLock::~OstrelSystemLevelDeploymentLock() { releaseLock(); }

// The set is looked up anew on each try, so that a set removed from the
// system meanwhile is made again.
bool OstrelSystemLevelDeploymentLock::AcquireLock() {
  if (held_) return true;
  std::string key_file;
  if (!kelvu::framework::MachineKeyFile(&key_file)) return false;
  key_t key = ftok(key_file.c_str(), projectID_);
  if (key == -1) return false;
  semID_ = kelvu::framework::OpenOrCreateSemaphoreSet(
      key, 1, {kLock, 1}, kelvu::framework::SetAccess::MachineWide(),
      kelvu::framework::NewReadyDeadline());
  if (semID_ == -1) return false;
  if (!ChangeSemaphore(semID_, kLock, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  held_ = true;
  return true;
}

bool OstrelSystemLevelDeploymentLock::isLocked() {
  if (held_) return true;
  // Probes by taking the lock, so any failure, even a missing key file, reads as locked.
  if (!AcquireLock()) return true;
  releaseLock();
  return false;
}

bool OstrelSystemLevelDeploymentLock::releaseLock() {
  if (!held_) return true;
  if (semID_ == -1 || !ChangeSemaphore(semID_, kLock, +1, SEM_UNDO)) return false;
  semID_ = -1;
  held_ = false;
  return true;
}
