#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "framework/ostrel_key_files.h"
#include "framework/ostrel_semaphore_set.h"
#include "kelvunative/ostrel_locks.h"

using kelvu::framework::ChangeSemaphore;
using kelvu::framework::SemaphoreValue;
using kelvu::framework::SetAccess;
using kelvu::framework::SetIsGone;

namespace {

// Semaphores of a binary semaphore's set.
constexpr unsigned short kAttachedObjects = 0;
constexpr unsigned short kSemaphore = 1;  // 1 when free
constexpr int kSemaphoreCount = 2;

// Project ids on the console user's home folder.
constexpr int kLogFileFlagProjectID = 0x7fffff9b;
constexpr int kReservedProjectID = 0x036C8C53;

// ftok keeps only the low 8 bits of a project id, so at most three ids are
// tried before one gives a free key; the search stops here in any case.
constexpr int kProjectIDSearchLimit = 256;

// Times a flag's set is made anew when it goes away under the flag.
constexpr int kReopenAttempts = 16;

// The set of ftok(keyPath, projectID) with this object attached; -1 when
// there is none.
int AttachedSet(const char* keyPath, int projectID, SetAccess access) {
  if (keyPath == nullptr) return -1;
  key_t key = ftok(keyPath, projectID);
  if (key == -1) return -1;
  // No SEM_UNDO on the first value: the free semaphore outlives its creator.
  return kelvu::framework::AttachSemaphoreSet(key, kSemaphoreCount, {kSemaphore, 1}, access,
                                              kAttachedObjects,
                                              kelvu::framework::NewReadyDeadline());
}

}  // namespace

bool OstrelBinarySemaphore::create(const char* keyPath, int projectID) {
  if (semID_ == -1) semID_ = AttachedSet(keyPath, projectID, SetAccess::MachineWide());
  return semID_ != -1;
}

bool OstrelBinarySemaphore::createOwned(const char* keyPath, int projectID, uid_t owner) {
  if (semID_ == -1) semID_ = AttachedSet(keyPath, projectID, SetAccess::OwnedBy(owner));
  return semID_ != -1;
}

bool OstrelBinarySemaphore::tryWait() {
  if (!ChangeSemaphore(semID_, kSemaphore, -1, SEM_UNDO)) return false;
  held_ = true;
  return true;
}

bool OstrelBinarySemaphore::tryWaitReopening(bool (*reopen)(OstrelBinarySemaphore& semaphore)) {
  for (int attempt = 0;; ++attempt) {
    if (tryWait()) return true;
    if (semID_ == -1 || !SetIsGone(errno) || attempt == kReopenAttempts) return false;
    semID_ = -1;
    if (!reopen(*this)) return false;
  }
}

bool OstrelBinarySemaphore::signal() {
  if (!ChangeSemaphore(semID_, kSemaphore, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  held_ = true;
  return true;
}

bool OstrelBinarySemaphore::release() {
  if (!held_) return true;
  held_ = false;
  // The semaphore of a set that was removed meanwhile went with the set.
  if (!ChangeSemaphore(semID_, kSemaphore, +1, SEM_UNDO) && !SetIsGone(errno)) {
    held_ = true;
    return false;
  }
  return true;
}

bool OstrelBinarySemaphore::finalize() {
  if (semID_ == -1) return true;
  // A set removed meanwhile took this object's attachment with it.
  if (!ChangeSemaphore(semID_, kAttachedObjects, -1, SEM_UNDO)) {
    if (!SetIsGone(errno)) return false;
  } else if (SemaphoreValue(semID_, kAttachedObjects) == 0 &&
             !kelvu::framework::RemoveSemaphoreSet(semID_) && !SetIsGone(errno)) {
    return false;
  }
  semID_ = -1;
  return true;
}

int OstrelBinarySemaphore::getCount() { return SemaphoreValue(semID_, kSemaphore); }

bool OstrelLoggingFileOperationFlag::createFlag() {
  // Attached already: the key file is not looked up again.
  if (attached()) return true;
  std::string home;
  uid_t owner;
  return kelvu::framework::UserKeyFile(&home, &owner) &&
         createOwned(home.c_str(), kLogFileFlagProjectID, owner);
}

bool OstrelLoggingFileOperationFlag::startFileOperation() {
  return tryWaitReopening([](OstrelBinarySemaphore& flag) {
    return static_cast<OstrelLoggingFileOperationFlag&>(flag).createFlag();
  });
}

bool OstrelLoggingFileOperationFlag::endFileOperation() { return release(); }

bool OstrelLoggingFileOperationFlag::finalizeFlag() { return finalize(); }

bool OstrelLoggingBufferOperationFlag::createFlag() {
  std::string home;
  uid_t owner;
  if (!kelvu::framework::UserKeyFile(&home, &owner)) return false;
  key_t file_flag_key = ftok(home.c_str(), kLogFileFlagProjectID);
  key_t reserved_key = ftok(home.c_str(), kReservedProjectID);
  if (file_flag_key == -1 || reserved_key == -1) return false;
  unsigned int candidate = static_cast<unsigned int>(getpid());
  for (int tried = 0; tried < kProjectIDSearchLimit; ++tried, ++candidate) {
    int projectID = static_cast<int>(candidate & INT_MAX);
    key_t key = ftok(home.c_str(), projectID);
    if (key == -1) return false;
    if (key != file_flag_key && key != reserved_key) {
      return createOwned(home.c_str(), projectID, owner);
    }
  }
  return false;
}

bool OstrelLoggingBufferOperationFlag::startBufferOperation() {
  return tryWaitReopening([](OstrelBinarySemaphore& flag) {
    return static_cast<OstrelLoggingBufferOperationFlag&>(flag).createFlag();
  });
}

bool OstrelLoggingBufferOperationFlag::endBufferOperation() { return release(); }

bool OstrelLoggingBufferOperationFlag::finalizeFlag() { return finalize(); }
