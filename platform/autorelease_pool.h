#ifndef KELVU_PLATFORM_AUTORELEASE_POOL_H_
#define KELVU_PLATFORM_AUTORELEASE_POOL_H_

// An autorelease pool marks the scope in which objects that the platform
// hands out for later release live; releasing the pool releases them. This
// platform layer hands out no such objects, so a pool is only a token of its
// scope. The number of pools alive in the process can be asked, so that
// callers can check that work runs inside a pool.
namespace kelvu::platform {

class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();

  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

// The number of AutoreleasePool objects alive in the process.
int LiveAutoreleasePools();

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_AUTORELEASE_POOL_H_
