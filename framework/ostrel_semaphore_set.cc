#include "framework/ostrel_semaphore_set.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/console_user.h"

namespace kelvu::framework {
namespace {

// The fourth argument of semctl, which the caller has to declare.
union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

constexpr mode_t kMachineWideMode = 0666;
constexpr mode_t kPerUserMode = 0600;
constexpr int kOpenAttempts = 16;
constexpr int kAttachAttempts = 16;
constexpr auto kReadyWait = std::chrono::seconds(2);
constexpr auto kReadyPollInterval = std::chrono::milliseconds(1);

enum class Readiness { kReady, kGone, kFailed };

bool Status(int set, semid_ds* status) {
  SemaphoreArgument argument;
  argument.status = status;
  return semctl(set, 0, IPC_STAT, argument) == 0;
}

// Whether a per-user set may be used: both its owner and its creator are
// the user or root. (A creator may give its set to another owner, so the
// owner alone proves nothing.)
bool IsAllowed(const ipc_perm& permissions, const SetAccess& access) {
  if (!access.per_user) return true;
  auto allowed = [&](uid_t uid) { return uid == access.owner || uid == 0; };
  return allowed(permissions.uid) && allowed(permissions.cuid);
}

bool SetStatus(int set, semid_ds* status) {
  SemaphoreArgument argument;
  argument.status = status;
  return semctl(set, 0, IPC_SET, argument) == 0;
}

// Makes the set of `key` (IPC_EXCL). A per-user set is made as its owner,
// so that it is the owner's alone from the moment it exists.
int CreateSet(key_t key, int count, const SetAccess& access) {
  if (!access.per_user) return semget(key, count, IPC_CREAT | IPC_EXCL | kMachineWideMode);
  ActingAsUser owner(access.owner, access.group);
  if (!owner.acting()) {
    errno = EPERM;
    return -1;
  }
  return semget(key, count, IPC_CREAT | IPC_EXCL | kPerUserMode);
}

// Makes an allowed per-user set the owner's alone, when it is of a wider mode
// or owned by root and this process may change it (it is root or the set's
// owner): mode 0600, owned by the owner and the owner's primary group, in
// one change, so that no set is ever narrowed without being handed over.
// The status is the set's own, as IPC_STAT gave it.
bool Claim(int set, semid_ds* status, const SetAccess& access) {
  if (!access.per_user) return true;
  ipc_perm& permissions = status->sem_perm;
  if ((permissions.mode & 0777 & ~kPerUserMode) == 0 && permissions.uid == access.owner) {
    return true;
  }
  const uid_t self = geteuid();
  if (self != 0 && self != permissions.uid) return true;
  permissions.uid = access.owner;
  if (access.group != static_cast<gid_t>(-1)) permissions.gid = access.group;
  permissions.mode = kPerUserMode;
  return SetStatus(set, status);
}

// Gives `set` its first values with one semop that applies only while its
// first `count` semaphores are all 0. True when the values are there now:
// given by this call, or found given already (by another process, or by a
// creator that set them without a semop).
bool GiveFirstValues(int set, int count, FirstValue first) {
  std::vector<sembuf> operations;
  for (int number = 0; number < count; ++number) {
    operations.push_back(sembuf{static_cast<unsigned short>(number), 0, IPC_NOWAIT});
  }
  operations.push_back(sembuf{first.number, static_cast<short>(first.value), IPC_NOWAIT});
  if (semop(set, operations.data(), operations.size()) == 0) return true;
  return errno == EAGAIN;
}

// Waits until `set` has its first values, and gives them itself when the
// creator has not by `ready_by`.
Readiness AwaitFirstValues(int set, int count, FirstValue first, const SetAccess& access,
                           ReadyDeadline ready_by) {
  for (;;) {
    semid_ds status{};
    if (!Status(set, &status)) return SetIsGone(errno) ? Readiness::kGone : Readiness::kFailed;
    if (status.sem_nsems < static_cast<unsigned long>(count)) return Readiness::kFailed;
    if (!IsAllowed(status.sem_perm, access)) {
      errno = EACCES;
      return Readiness::kFailed;
    }
    if (!Claim(set, &status, access)) {
      return SetIsGone(errno) ? Readiness::kGone : Readiness::kFailed;
    }
    if (status.sem_otime != 0) return Readiness::kReady;
    if (std::chrono::steady_clock::now() >= ready_by) break;
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  if (GiveFirstValues(set, count, first)) return Readiness::kReady;
  return SetIsGone(errno) ? Readiness::kGone : Readiness::kFailed;
}

}  // namespace

SetAccess SetAccess::OwnedBy(uid_t owner) {
  return SetAccess{true, owner, PrimaryGroupOf(owner)};
}

ReadyDeadline NewReadyDeadline() { return std::chrono::steady_clock::now() + kReadyWait; }

bool ChangeSemaphore(int set, unsigned short number, int change, short flags) {
  if (change < -kMaxSemaphoreValue || change > kMaxSemaphoreValue) {
    errno = ERANGE;
    return false;
  }
  sembuf operation{number, static_cast<short>(change), flags};
  int result;
  do {
    result = semop(set, &operation, 1);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

int SemaphoreValue(int set, unsigned short number) {
  return semctl(set, number, GETVAL);
}

bool RemoveSemaphoreSet(int set) { return semctl(set, 0, IPC_RMID) == 0; }

bool SetIsGone(int error) { return error == EIDRM || error == EINVAL; }

int OpenOrCreateSemaphoreSet(key_t key, int count, FirstValue first, SetAccess access,
                             ReadyDeadline ready_by) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int set = semget(key, 0, 0);
    if (set >= 0) {
      switch (AwaitFirstValues(set, count, first, access, ready_by)) {
        case Readiness::kReady:
          return set;
        case Readiness::kGone:
          continue;  // removed meanwhile: look again
        case Readiness::kFailed:
          return -1;
      }
    }
    if (errno != ENOENT) return -1;
    if (first.value < 0 || first.value > kMaxSemaphoreValue) return -1;
    set = CreateSet(key, count, access);
    if (set < 0) {
      if (errno == EEXIST) continue;  // another process made it first
      return -1;
    }
    if (GiveFirstValues(set, count, first)) return set;
    if (SetIsGone(errno)) continue;
    RemoveSemaphoreSet(set);
    return -1;
  }
  return -1;
}

int AttachSemaphoreSet(key_t key, int count, FirstValue first, SetAccess access,
                       unsigned short attach, ReadyDeadline ready_by) {
  for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
    int set = OpenOrCreateSemaphoreSet(key, count, first, access, ready_by);
    if (set < 0) return -1;
    if (ChangeSemaphore(set, attach, +1, SEM_UNDO)) return set;
    if (!SetIsGone(errno)) return -1;
  }
  return -1;
}

}  // namespace kelvu::framework
