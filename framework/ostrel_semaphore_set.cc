#include "framework/ostrel_semaphore_set.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kelvu::framework {
namespace {

// The fourth argument of semctl, which the caller has to declare.
union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

constexpr int kOpenAttempts = 16;
constexpr int kReadyPolls = 2000;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(1);

enum class Readiness { kReady, kGone, kFailed };

// Waits until the creator of `set` has given it its first values.
Readiness AwaitFirstValues(int set, int count) {
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    semid_ds status{};
    SemaphoreArgument argument;
    argument.status = &status;
    if (semctl(set, 0, IPC_STAT, argument) != 0) {
      return errno == EINVAL || errno == EIDRM ? Readiness::kGone : Readiness::kFailed;
    }
    if (status.sem_nsems < static_cast<unsigned long>(count)) return Readiness::kFailed;
    if (status.sem_otime != 0) return Readiness::kReady;
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  return Readiness::kFailed;
}

}  // namespace

bool ChangeSemaphore(int set, unsigned short number, int change, short flags) {
  if (change < -kMaxSemaphoreValue || change > kMaxSemaphoreValue) return false;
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

int OpenOrCreateSemaphoreSet(key_t key, int count,
                             const std::function<bool(int set)>& initialise) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int set = semget(key, 0, 0);
    if (set >= 0) {
      switch (AwaitFirstValues(set, count)) {
        case Readiness::kReady:
          return set;
        case Readiness::kGone:
          continue;  // removed meanwhile: look again
        case Readiness::kFailed:
          return -1;
      }
    }
    if (errno != ENOENT) return -1;
    set = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
    if (set < 0) {
      if (errno == EEXIST) continue;  // another process made it first
      return -1;
    }
    if (initialise(set)) return set;
    RemoveSemaphoreSet(set);
    return -1;
  }
  return -1;
}

}  // namespace kelvu::framework
