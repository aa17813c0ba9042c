#ifndef KELVU_PLATFORM_LAUNCH_SERVICES_H_
#define KELVU_PLATFORM_LAUNCH_SERVICES_H_

#include <string>
#include <vector>

// Launching applications the way the desktop launches them. An application
// is either a bundle, a folder whose name ends in ".app" and whose program
// is "Contents/MacOS/" followed by the bundle's name without ".app"
// ("Tool.app/Contents/MacOS/Tool"), or an executable file.
namespace kelvu::platform {

// A reference to the existing file or folder at `path`: its absolute path
// with every symbolic link, "." and ".." resolved, so that it keeps naming
// the same object. Answers 0 with the reference, or the error number of the
// resolution (ENOENT, EACCES, ENAMETOOLONG when the resolved path is longer
// than PATH_MAX although the path given is not, ...).
int MakeFileReference(const std::string& path, std::string* reference);

// Launches the application at `reference` as a new instance, with
// `arguments` after argv[0] (the program's path), and makes it the active
// application: it is started detached, in a session of its own
// (StartDetachedProgram). There is no window server in this system's scope,
// so a started instance is active as it is; no activation event is sent.
// Answers 0 once the program runs; ENOEXEC for a folder that is no bundle
// or a bundle named only ".app"; otherwise the error number of the start
// (ENOENT for a bundle without its program, EACCES for a file that is not
// executable, ...).
int OpenApplication(const std::string& reference, const std::vector<std::string>& arguments);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_LAUNCH_SERVICES_H_
