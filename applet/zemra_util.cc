#include "applet/zemra_util.h"

#include <climits>
#include <cstdlib>

#include "applet/zemra_applet.h"
#include "framework/logger.h"

bool zemraUtilGetIntFromString(std::string& text, int* out) {
  if (text.empty() || out == nullptr) {
    logger()->logError(kAppletCategory, "Invalid arguments to convert string to int");
    return false;
  }
  // strtoll clamps where atoi's overflow is undefined; long long is wide
  // enough on every target for the clamp to int below.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  *out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return true;
}

void zemraUtilCoInit() {}
