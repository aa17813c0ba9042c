/*
 * Starts programs and applications, opens URLs, and asks notification workflows to end.
 * utilCreateProcess checks its input, tries the application route only when the result should come
 * to the front, and otherwise starts a detached program. Both waits poll by running the current
 * run loop in short steps up to a deadline, so other work of that loop may run before the call
 * returns.
 */
#include "kelvunative/util_process.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <optional>

#include "framework/logger.h"
#include "framework/util_process_internal.h"
#include "platform/autorelease_pool.h"
#include "platform/distributed_notifications.h"
#include "platform/file_manager.h"
#include "platform/launch_services.h"
#include "platform/process.h"
#include "platform/run_loop.h"
#include "platform/url.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kCategory[] = "Native-Utils";
constexpr char kTerminateNotificationSuffix[] = ".TerminateInstance_Notification";
constexpr std::chrono::milliseconds kFrontProcessWait{10000};
constexpr std::chrono::milliseconds kFrontProcessStep{100};
constexpr std::chrono::milliseconds kWorkflowsStep{500};

Logger* logger() { return Logger::getInstance(); }

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A file or a folder, links followed. A path that holds a NUL names nothing:
// the system would see only the part before it.
bool SomethingExistsAt(const std::string& path) {
  struct stat info;
  return !path.empty() && !HoldsNul(path) && stat(path.c_str(), &info) == 0;
}

// Launches the path as an application; nullopt when it cannot be resolved
// for the launch, which leaves the path to be started as a program.
std::optional<bool> LaunchAsApplication(const std::string& path,
                                        const std::vector<std::string>& arguments) {
  std::string reference;
  if (int error = kelvu::platform::MakeFileReference(path, &reference)) {
    logger()->logWarn(kCategory, "Launch Process get FSRef  ErrorString (%s:%s), For file %s",
                      kelvu::platform::ErrorName(error).c_str(),
                      kelvu::platform::ErrorDescription(error).c_str(), path.c_str());
    return std::nullopt;
  }
  // A launch that was tried and failed answers false, not nullopt, so the caller does not start
  // the path a second time as a program.
  return kelvu::platform::OpenApplication(reference, arguments) == 0;
}

// Waits for the started program to show up, then brings it to the front.
// Only logs: the program has started whatever happens here.
void BringToFront(pid_t pid, const std::string& path) {
  logger()->logInfo(kCategory, "Launching process .... %d", static_cast<int>(pid));
  // Taken from the steady clock, so a change of the system time neither shortens nor stretches the
  // wait.
  const Clock::time_point deadline = Clock::now() + kFrontProcessWait;
  bool found;
  for (;;) {
    // Checked before the first step, so a program already running costs no wait. Full 100 ms steps
    // give about 100 checks in the 10 seconds.
    found = kelvu::platform::ProcessIsRunning(pid);
    if (found) break;
    kelvu::platform::RunCurrentRunLoopUntil(Clock::now() + kFrontProcessStep);
    if (Clock::now() > deadline) break;
  }
  bool in_front = false;
  if (found) {
    in_front = kelvu::platform::BringProcessToFront(pid);
    logger()->logInfo(kCategory, "Bring to front process .... %d", static_cast<int>(pid));
  }
  // Covers both a program that never showed up and one that was found but could not be raised.
  if (!in_front) {
    logger()->logWarn(kCategory, "Failed bring front... took much time to Launch Process %s",
                      path.c_str());
  }
}

}  // namespace

bool utilCreateProcess(const std::string& path, const std::vector<std::string>& arguments,
                       bool bringToFront) {
  kelvu::platform::AutoreleasePool pool;
  if (!SomethingExistsAt(path)) return false;
  for (const std::string& argument : arguments) {
    // Program arguments are NUL-terminated strings, so one with a NUL inside would arrive cut
    // short. The whole call is refused before anything starts.
    if (HoldsNul(argument)) return false;
  }
  logger()->logDebug(kCategory, "Launch Process at path %s", path.c_str());
  for (size_t i = 0; i < arguments.size(); ++i) {
    logger()->logDebug(kCategory, "Launch Process With Arg %d : %s", static_cast<int>(i),
                       arguments[i].c_str());
  }
  if (bringToFront) {
    // Any value, false included, is final; only nullopt goes on to the program start below.
    if (std::optional<bool> launched = LaunchAsApplication(path, arguments)) return *launched;
  }
  logger()->logInfo(kCategory, "Launch Process With Task ");
  pid_t pid;
  if (kelvu::platform::StartDetachedProgram(path, arguments, /*own_session=*/false, &pid) != 0) {
    return false;
  }
  if (bringToFront) BringToFront(pid, path);
  return true;
}

// Goes straight to the program start with no arguments, without the application route or the wait
// for the front that utilCreateProcess has.
bool utilLaunchApplication(const std::string& path) {
  kelvu::platform::AutoreleasePool pool;
  pid_t pid;
  return SomethingExistsAt(path) &&
         kelvu::platform::StartDetachedProgram(path, {}, /*own_session=*/false, &pid) == 0;
}

bool utilOpenURL(const std::string& url) {
  kelvu::platform::AutoreleasePool pool;
  return kelvu::platform::OpenUrlWithDefaultHandler(url);
}

bool utilCloseAllNotificationWorkflows() {
  return kelvu::framework::CloseAllNotificationWorkflows(
      kelvu::framework::kNonDeploymentWorkflowsWait);
}

namespace kelvu::framework {

bool CloseAllNotificationWorkflows(std::chrono::milliseconds wait) {
  // The nothrow form answers null when memory runs out, which the check below turns into a logged
  // failure instead of an exception.
  std::unique_ptr<OstrelSemaphoreLock> lock(new (std::nothrow) OstrelSemaphoreLock(
      kNonDeploymentWorkflowLockProjectID, kNonDeploymentWorkflowLockSlots,
      kNonDeploymentWorkflowLockType));
  if (lock == nullptr) {
    logger()->logFatal(kCategory,
                       "Error Failed to Create GlobalNonDeploymentWorkflowLock Object ...");
    return false;
  }
  // A lock that is not held is taken to mean that nothing is left to close, so no notification is
  // posted.
  if (!lock->isLocked()) return true;
  platform::PostDistributedNotification(
      std::string(kHostNotifierIdentifier) + kTerminateNotificationSuffix,
      kHostNotifierIdentifier);
  const Clock::time_point deadline = Clock::now() + wait;
  // The deadline is tested after each step, so the wait can overrun by up to one step: with full
  // 500 ms steps, a wait of 1200 ms ends after the third, at about 1500 ms. Even a wait of 0 gets
  // one step.
  while (lock->isLocked()) {
    platform::RunCurrentRunLoopUntil(Clock::now() + kWorkflowsStep);
    if (Clock::now() > deadline) break;
  }
  // Asked again because the lock may have come free during the last step, after which the loop
  // left by its deadline. The answer is kept since the lock object is destroyed next.
  const bool free = !lock->isLocked();
  lock.reset();
  if (!free) {
    logger()->logFatal(kCategory, "Error Failed to close all Non Deployment Workflows ...");
  }
  return free;
}

}  // namespace kelvu::framework
