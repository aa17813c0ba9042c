// A stand-in for the platform's program starts (platform/process.cc), linked
// into the fuzz targets in its place: a fuzzed message may name any program
// with any arguments, so nothing is ever started and no process is ever
// found running.

#include <cerrno>

#include "platform/process.h"

namespace kelvu::platform {

int StartDetachedProgram(const std::string&, const std::vector<std::string>&, bool, pid_t*) {
  return EPERM;
}

bool RunProgramAndWait(const std::string&, const std::vector<std::string>&, int*) {
  return false;
}

bool ProcessIsRunning(pid_t) { return false; }

bool BringProcessToFront(pid_t) { return false; }

}  // namespace kelvu::platform
