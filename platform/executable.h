#ifndef KELVU_PLATFORM_EXECUTABLE_H_
#define KELVU_PLATFORM_EXECUTABLE_H_

#include <string>

// The running executable and the bundle that it belongs to.
//
// A bundle is a folder that holds an application. The bundle of an
// executable is the folder "<name>.app" when the executable lies directly
// in its "Contents/MacOS" (as in "Tool.app/Contents/MacOS/tool"); any other
// executable, wherever it lies below a ".app" folder, has the folder that
// holds it as its bundle.
namespace kelvu::platform {

// The absolute path of the running executable (/proc/self/exe), with
// symbolic links resolved. False when the system does not tell it.
bool ExecutablePath(std::string* path);

// The bundle path of the executable at the absolute path `executable_path`,
// by the rule above.
std::string BundlePathOfExecutable(const std::string& executable_path);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_EXECUTABLE_H_
