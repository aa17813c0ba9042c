#ifndef KELVU_PLATFORM_UUID_H_
#define KELVU_PLATFORM_UUID_H_

#include <string>

namespace kelvu::platform {

// A new random (version 4, RFC 9562) UUID in its standard text form: 36
// characters, groups of 8-4-4-4-12 upper-case hexadecimal digits. False when
// the system's random source fails.
bool NewUuidString(std::string* out);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_UUID_H_
