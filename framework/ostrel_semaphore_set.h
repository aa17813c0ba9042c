#ifndef KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_
#define KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_

#include <sys/types.h>

#include <functional>

// The System V semaphore calls under the Ostrel locks. Nothing here logs.
namespace kelvu::framework {

// The largest value a semaphore can hold (SEMVMX).
constexpr int kMaxSemaphoreValue = 32767;

// One semop of `change` on semaphore `number` of `set` with `flags`
// (SEM_UNDO, IPC_NOWAIT). An operation that waits is resumed when a signal
// interrupts it. True when the change was made.
bool ChangeSemaphore(int set, unsigned short number, int change, short flags);

// The value of semaphore `number` of `set` (GETVAL); -1 on failure.
int SemaphoreValue(int set, unsigned short number);

// Removes `set` from the system (IPC_RMID).
bool RemoveSemaphoreSet(int set);

// Opens the set of `key` (which must hold at least `count` semaphores) or,
// when there is none, creates it with `count` semaphores and mode 0666.
//
// Creation is exclusive between processes: one process creates the set
// (IPC_CREAT | IPC_EXCL) and gives it its first values with `initialise`,
// which must make at least one semop on it; a process that finds the set
// waits, at most two seconds, until that first semop has been made (the
// set's sem_otime is no longer 0), so it never sees the set before its
// values. When `initialise` fails the creator removes the set again.
// Answers the set id, or -1.
int OpenOrCreateSemaphoreSet(key_t key, int count,
                             const std::function<bool(int set)>& initialise);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_OSTREL_SEMAPHORE_SET_H_
