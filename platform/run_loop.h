#ifndef KELVU_PLATFORM_RUN_LOOP_H_
#define KELVU_PLATFORM_RUN_LOOP_H_

#include <chrono>

// The run loop of the calling thread: the loop that serves the thread's
// event sources while it waits. This platform gives threads no event
// sources, so running the loop is waiting.
namespace kelvu::platform {

// Runs the calling thread's run loop until `until` (at once when it lies in
// the past).
void RunCurrentRunLoopUntil(std::chrono::steady_clock::time_point until);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_RUN_LOOP_H_
