/*
 * Fills 16 bytes from the kernel's random source, sets the version and variant bits, and prints
 * them in hexadecimal with hyphens; `out` is written only once all that has succeeded.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace kelvu::platform {

bool NewUuidString(std::string* out) {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  *out = std::move(text);
  return true;
}

}  // namespace kelvu::platform
