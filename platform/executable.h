#ifndef KELVU_PLATFORM_EXECUTABLE_H_
#define KELVU_PLATFORM_EXECUTABLE_H_

#include <string>

// The running executable and the bundle that it belongs to.
//
// A bundle is a folder that holds an application. On this platform the
// bundle of an executable is the innermost folder on the executable's path
// whose name ends in ".app" (as in "Tool.app/Contents/MacOS/tool"); an
// executable with no such folder on its path has the folder that holds it as
// its bundle.
namespace kelvu::platform {

// The absolute path of the running executable (/proc/self/exe), with
// symbolic links resolved. False when the system does not tell it.
bool ExecutablePath(std::string* path);

// The bundle path of the executable at the absolute path `executable_path`,
// by the rule above.
std::string BundlePathOfExecutable(const std::string& executable_path);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_EXECUTABLE_H_
