#ifndef KELVU_FRAMEWORK_UTIL_PROCESS_INTERNAL_H_
#define KELVU_FRAMEWORK_UTIL_PROCESS_INTERNAL_H_

#include <chrono>

#include "kelvunative/ostrel_locks.h"

// What utilCloseAllNotificationWorkflows is made of, for the library's own
// tests.
namespace kelvu::framework {

// GlobalNonDeploymentWorkflowLock: the machine-wide counting lock whose
// slots the host's non-deployment workflows hold while they run.
inline constexpr int kNonDeploymentWorkflowLockProjectID = 0x049DB953;
inline constexpr int kNonDeploymentWorkflowLockSlots = 255;
inline constexpr LockType kNonDeploymentWorkflowLockType = 0;

// How long utilCloseAllNotificationWorkflows waits for the workflows.
inline constexpr std::chrono::milliseconds kNonDeploymentWorkflowsWait{30000};

// utilCloseAllNotificationWorkflows, waiting up to `wait` after the
// notification.
bool CloseAllNotificationWorkflows(std::chrono::milliseconds wait);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_UTIL_PROCESS_INTERNAL_H_
