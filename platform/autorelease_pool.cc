/*
 * Counts live pools in one process-wide atomic that constructors raise and destructors lower,
 * whichever thread they run on.
 */
#include "platform/autorelease_pool.h"

#include <atomic>

namespace kelvu::platform {
namespace {

std::atomic<int> live_pools{0};

}  // namespace

AutoreleasePool::AutoreleasePool() { ++live_pools; }

AutoreleasePool::~AutoreleasePool() { --live_pools; }

int LiveAutoreleasePools() { return live_pools.load(); }

}  // namespace kelvu::platform
