#ifndef KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_
#define KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_

#include <sys/types.h>

#include <chrono>

// The System V semaphore calls under the Ostrel locks. Nothing here logs.
namespace kelvu::framework {

// The largest value a semaphore can hold (SEMVMX).
constexpr int kMaxSemaphoreValue = 32767;

// Who may use a set.
struct SetAccess {
  // A machine-wide set: mode 0666, whoever made it.
  static SetAccess MachineWide() { return SetAccess{false, 0, 0}; }
  // A set of `owner` alone: made by `owner` (a root creator acts as
  // `owner` to make it) with mode 0600; a set owned or made by anyone but
  // `owner` or root is refused, and an allowed one that is of a wider mode
  // or owned by root is narrowed to 0600 and handed to `owner` together, by
  // an opener that is its owner or root.
  static SetAccess OwnedBy(uid_t owner);

  bool per_user;
  // Only for a per-user set: the owner and the owner's primary group (-1
  // when unknown), the group of the sets made or handed over.
  uid_t owner;
  gid_t group;
};

// The first value of a new set: `value` (0 to kMaxSemaphoreValue) added to
// semaphore `number`, every other semaphore staying 0.
struct FirstValue {
  unsigned short number;
  int value;
};

// The moment until which one operation (a constructor, an acquisition)
// waits for the first values of the sets it meets, all of them together.
using ReadyDeadline = std::chrono::steady_clock::time_point;

// The deadline of an operation that starts now: about two seconds on.
ReadyDeadline NewReadyDeadline();

// One semop of `change` on semaphore `number` of `set` with `flags`
// (SEM_UNDO, IPC_NOWAIT). An operation that waits is resumed when a signal
// interrupts it. True when the change was made; otherwise errno tells why.
bool ChangeSemaphore(int set, unsigned short number, int change, short flags);

// The value of semaphore `number` of `set` (GETVAL); -1 on failure.
int SemaphoreValue(int set, unsigned short number);

// Removes `set` from the system (IPC_RMID).
bool RemoveSemaphoreSet(int set);

// True when a failed call on a set failed because the set is gone (removed
// from the system, so its id no longer names it).
bool SetIsGone(int error);

// Opens the set of `key` (which must hold at least `count` semaphores) or,
// when there is none, creates it with `count` semaphores as `access` says.
// Answers the set id, or -1.
//
// A set is used only once it has its first values (its sem_otime is no
// longer 0). The first values are given by one semop that applies only
// while every semaphore of the set is still 0, so they are given once
// across processes: by the creator at once, or by an opener that still
// finds none at `ready_by` (the creator may have been killed in between),
// which gives them itself, at once for every set it meets after that. A set
// refused by `access` is answered -1 at once, without waiting for it.
int OpenOrCreateSemaphoreSet(key_t key, int count, FirstValue first, SetAccess access,
                             ReadyDeadline ready_by);

// OpenOrCreateSemaphoreSet, then attaches to the set: +1 with SEM_UNDO on
// semaphore `attach`. When the set is removed by its last user between the
// two, it is looked up again (a bounded number of times). Answers the set
// id, or -1.
int AttachSemaphoreSet(key_t key, int count, FirstValue first, SetAccess access,
                       unsigned short attach, ReadyDeadline ready_by);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_
