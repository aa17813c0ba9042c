#ifndef KELVUNATIVE_OSTREL_LOCKS_H_
#define KELVUNATIVE_OSTREL_LOCKS_H_

// Locks and flags shared by the processes of one machine, on System V
// semaphore sets found by ftok of a key file and a project id. Every take is
// made with SEM_UNDO, so the system gives back what a process still holds
// when it ends. A set is created by one process only, and nobody uses it
// before it has its first values; when its creator ends before giving them,
// the first process that still finds none after a short wait gives them.
// One constructor or acquisition waits that short while once in all: a set
// that it meets after the wait gets its first values from it at once.
// Nothing here throws or logs; failures answer false.
//
// The sets keyed on the console user's home folder (the logging flags and a
// per-user OstrelSemaphoreLock) are that user's alone from the moment they
// exist: made by the user (a root process acts as the user to make one)
// with the mode 0600. A set under such a key that any other user than the
// console user or root made or owns is refused, so that nobody else can
// take or hold it; one of a wider mode, or owned by root, is narrowed to
// 0600 and handed to the console user together, when its owner or root
// opens it. The other sets get the mode 0666.

#include <sys/types.h>

#include "kelvunative/export.h"

// Where OstrelSemaphoreLock takes its key file: 1, the console user's home
// folder (a lock per user); any other value, the temporary folder (one lock
// for the machine).
typedef int LockType;

// Base of the two lock classes.
class KELVU_EXPORT OstrelLockClass {
 public:
  virtual ~OstrelLockClass();
  virtual bool AcquireLock() = 0;
  virtual bool isLocked() = 0;
  virtual bool releaseLock() = 0;
  // Does nothing; answers false.
  bool open();

 protected:
  explicit OstrelLockClass(int projectID) : projectID_(projectID) {}

  int semID_ = -1;  // the semaphore set; -1 when none is open
  int projectID_;
  bool held_ = false;
};

// A counting lock: `count` slots shared by the lock objects of all processes.
// Semaphore 0 counts the free slots, semaphore 1 the attached objects; the
// last object to detach removes the set.
class KELVU_EXPORT OstrelSemaphoreLock : public OstrelLockClass {
 public:
  // Opens the set of the key file and `projectID`, or creates it with
  // `count` free slots, and attaches. The count of an existing set is kept.
  // On failure (no key file, no key, a count outside 0..32767, semaphores
  // refused) every later operation fails harmlessly.
  OstrelSemaphoreLock(int projectID, int count, LockType type);
  ~OstrelSemaphoreLock() override;
  OstrelSemaphoreLock(const OstrelSemaphoreLock&) = delete;
  OstrelSemaphoreLock& operator=(const OstrelSemaphoreLock&) = delete;

  // Takes one slot without waiting; each success takes another slot. When
  // the set was removed under the object, it attaches anew first.
  bool AcquireLock() override;
  // True when any object in any process holds a slot.
  bool isLocked() override;
  // Gives one slot back; true at once when this object holds none, and
  // when the set was removed meanwhile (the slot went with it).
  bool releaseLock() override;
  // The number of free slots; 0 without a set.
  int getCurrentLockCount();

 private:
  bool perUser_;  // keyed on the console user's home folder
  int count_;
};

// An exclusive machine-wide lock on a one-semaphore set keyed on the
// temporary folder, opened by the first AcquireLock. The set outlives every
// object; the destructor gives a held lock back.
class KELVU_EXPORT OstrelSystemLevelDeploymentLock : public OstrelLockClass {
 public:
  explicit OstrelSystemLevelDeploymentLock(int projectID);
  ~OstrelSystemLevelDeploymentLock() override;
  OstrelSystemLevelDeploymentLock(const OstrelSystemLevelDeploymentLock&) = delete;
  OstrelSystemLevelDeploymentLock& operator=(const OstrelSystemLevelDeploymentLock&) = delete;

  bool AcquireLock() override;
  bool isLocked() override;
  bool releaseLock() override;
};

// A binary semaphore shared by processes. Semaphore 0 counts the attached
// objects, semaphore 1 is the semaphore itself (1 when free).
class KELVU_EXPORT OstrelBinarySemaphore {
 public:
  OstrelBinarySemaphore() = default;
  OstrelBinarySemaphore(const OstrelBinarySemaphore&) = delete;
  OstrelBinarySemaphore& operator=(const OstrelBinarySemaphore&) = delete;

  // Opens or creates the set of ftok(keyPath, projectID) (mode 0666) and
  // attaches to it; true at once when this object is attached already. On
  // failure the object stays closed, so a later call tries again.
  bool create(const char* keyPath, int projectID);
  // Takes the semaphore, waiting until it is free.
  bool tryWait();
  // Takes the semaphore only when it is free.
  bool signal();
  // Gives the semaphore back; true at once when not held, and when the set
  // was removed meanwhile (the semaphore went with it).
  bool release();
  // Detaches; the last object attached anywhere removes the set. A set that
  // was removed meanwhile is closed without detaching.
  bool finalize();
  // 1 when free, 0 when taken.
  int getCount();

 protected:
  // Whether this object is attached to its set.
  bool attached() const { return semID_ != -1; }
  // As create, for a set of `owner` alone (see above).
  bool createOwned(const char* keyPath, int projectID, uid_t owner);
  // As tryWait; when the set was removed from the system under this object
  // (its last other user removed it just as this one attached), the object
  // closes and `reopen` opens it anew, a bounded number of times.
  bool tryWaitReopening(bool (*reopen)(OstrelBinarySemaphore& semaphore));

 private:
  int semID_ = -1;
  bool held_ = false;
};

// The per-user flag that serialises writes to the console user's log file:
// the set of the console user's home folder and project id 0x7fffff9b.
// createFlag answers true at once while the flag is attached, without
// looking the home folder up; startFileOperation makes the set anew when it
// was removed under the flag.
class KELVU_EXPORT OstrelLoggingFileOperationFlag : public OstrelBinarySemaphore {
 public:
  bool createFlag();
  bool startFileOperation();
  bool endFileOperation();
  bool finalizeFlag();
};

// A per-user flag on the console user's home folder whose project id, the
// first from the process id up, gives a key that differs from the log file
// flag's and from that of the reserved project id 0x036C8C53. createFlag
// fails when no key can be made for the home folder. startBufferOperation
// makes the set anew when it was removed under the flag.
class KELVU_EXPORT OstrelLoggingBufferOperationFlag : public OstrelBinarySemaphore {
 public:
  bool createFlag();
  bool startBufferOperation();
  bool endBufferOperation();
  bool finalizeFlag();
};

#endif  // KELVUNATIVE_OSTREL_LOCKS_H_
