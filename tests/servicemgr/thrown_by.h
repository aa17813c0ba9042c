#ifndef KELVU_TESTS_SERVICEMGR_THROWN_BY_H_
#define KELVU_TESTS_SERVICEMGR_THROWN_BY_H_

#include <stdexcept>
#include <string>

namespace kelvu::test {

// The text of the resolve error, which the missing entry's name follows.
inline constexpr char kResolveError[] = "SARN Lib resolve error. Function not found:  ";

// What `body` throws as std::runtime_error; "" when it throws nothing.
template <typename Body>
std::string ThrownBy(const Body& body) {
  try {
    body();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SERVICEMGR_THROWN_BY_H_
