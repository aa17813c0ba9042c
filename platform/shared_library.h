#ifndef KELVU_PLATFORM_SHARED_LIBRARY_H_
#define KELVU_PLATFORM_SHARED_LIBRARY_H_

#include <string>

namespace kelvu::platform {

// Loads the shared library at `path` with dlopen and `mode` (RTLD_NOW,
// RTLD_LAZY | RTLD_LOCAL, ...); the loader's handle, or null when it cannot
// be loaded. An empty path loads nothing.
//
// A process whose effective user is root loads only code that nobody but
// root can change, judged on the whole path: every folder from "/" down to
// the file, with every link resolved, belongs to root and is writable by
// neither group nor others (a sticky folder of root's, such as /tmp, may be
// writable by everyone), and the file is a regular file of root's that
// neither group nor others can write. A link on the way to the file, the
// file's own name included, is followed when it is root's and lies in such a
// folder. On a file system that is read-only itself (not merely mounted
// read-only) the owner does not count; the mode bits still do. Otherwise
// nothing is loaded. The file is loaded by its path with every link
// resolved, so $ORIGIN names the folder that holds it.
void* OpenSharedLibrary(const std::string& path, int mode);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_SHARED_LIBRARY_H_
