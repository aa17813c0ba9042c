// A stand-in for the platform's program starts (platform/process.cc), linked
// into the fuzz targets in its place: a fuzzed message may name any program
// with any arguments, so nothing is ever started, found or seen running.

#include <cerrno>

#include "platform/process.h"

namespace kelvu::platform {

int StartDetachedProgram(const std::string&, const std::vector<std::string>&, bool, pid_t*,
                         StandardStreams) {
  return EPERM;
}

bool FindProgram(const std::string&, const std::string&, std::string*) { return false; }

bool ProcessIsRunning(pid_t) { return false; }

bool BringProcessToFront(pid_t) { return false; }

}  // namespace kelvu::platform
