#ifndef KELVU_PLATFORM_SHARED_LIBRARY_H_
#define KELVU_PLATFORM_SHARED_LIBRARY_H_

#include <string>

namespace kelvu::platform {

// Loads the shared library at `path` with dlopen and `mode` (RTLD_NOW,
// RTLD_LAZY | RTLD_LOCAL, ...); the loader's handle, or null when it cannot
// be loaded. An empty path loads nothing.
//
// A process whose effective user is root loads only code that nobody but
// root can change. The folder that holds the file and the file itself must
// be a folder and a regular file (not a link), neither may be writable by
// group or others, and each must belong to root or lie on a read-only file
// system; otherwise nothing is loaded. The file checked is the one loaded,
// by its path with every link resolved.
void* OpenSharedLibrary(const std::string& path, int mode);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_SHARED_LIBRARY_H_
