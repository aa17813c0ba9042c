/*
 * Blocks the calling thread until a steady-clock deadline, dispatching no events.
 */
#include "platform/run_loop.h"

#include <thread>

namespace kelvu::platform {

void RunCurrentRunLoopUntil(std::chrono::steady_clock::time_point until) {
  std::this_thread::sleep_until(until);
}

}  // namespace kelvu::platform
