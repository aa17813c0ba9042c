#ifndef KELVU_FRAMEWORK_BASE64_H_
#define KELVU_FRAMEWORK_BASE64_H_

// Base64 of RFC 4648, section 4: the standard alphabet, "=" as the pad
// character, no line breaks.
//
// Both templates read characters from [first, last) and write characters one
// at a time through `out`; used with a std::back_inserter, the result goes
// behind whatever the target string already holds.

#include <array>
#include <cstdint>

namespace kelvu::base64_internal {

inline constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each alphabet character, indexed by character code;
// every other entry, "=" included, is 0.
inline constexpr std::array<uint8_t, 128> kCode = [] {
  std::array<uint8_t, 128> code{};
  for (uint8_t value = 0; value < 64; ++value) {
    code[static_cast<uint8_t>(kAlphabet[value])] = value;
  }
  return code;
}();

// The characters the decoder reads: "+", "/" and everything from "0" to "z",
// which besides the letters and digits takes in "=" and ":;<>?@[\]^_`".
// Every other byte, from 0x80 up included, is skipped.
constexpr bool IsAccepted(uint8_t c) {
  return c == '+' || c == '/' || (c >= '0' && c <= 'z');
}

}  // namespace kelvu::base64_internal

template <typename InputIterator, typename OutputIterator>
OutputIterator Base64Encode(InputIterator first, InputIterator last,
                            OutputIterator out) {
  using kelvu::base64_internal::kAlphabet;
  uint8_t held[3];
  int count = 0;
  for (; first != last; ++first) {
    held[count++] = static_cast<uint8_t>(*first);
    if (count < 3) continue;
    const uint32_t bits = (uint32_t{held[0]} << 16) | (uint32_t{held[1]} << 8) |
                          uint32_t{held[2]};
    *out++ = kAlphabet[(bits >> 18) & 0x3F];
    *out++ = kAlphabet[(bits >> 12) & 0x3F];
    *out++ = kAlphabet[(bits >> 6) & 0x3F];
    *out++ = kAlphabet[bits & 0x3F];
    count = 0;
  }
  if (count > 0) {
    const uint32_t bits = (uint32_t{held[0]} << 16) |
                          (count == 2 ? uint32_t{held[1]} << 8 : 0);
    *out++ = kAlphabet[(bits >> 18) & 0x3F];
    *out++ = kAlphabet[(bits >> 12) & 0x3F];
    *out++ = count == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return out;
}

// Lenient decoding: bytes outside the accepted set are skipped, accepted
// characters outside the alphabet count as 0, and groups behind a padded one
// are decoded too. `ok` becomes false when the text is malformed: a last group
// of one to three characters, "=" in a group's first or second place, or "="
// in its third place followed by anything but "=". Decoding stops there;
// what earlier groups gave stays written.
template <typename InputIterator, typename OutputIterator>
OutputIterator Base64Decode(InputIterator first, InputIterator last,
                            OutputIterator out, bool& ok) {
  using kelvu::base64_internal::IsAccepted;
  using kelvu::base64_internal::kCode;
  ok = true;
  for (;;) {
    uint8_t group[4];
    int count = 0;
    for (; count < 4 && first != last; ++first) {
      const uint8_t c = static_cast<uint8_t>(*first);
      if (IsAccepted(c)) group[count++] = c;
    }
    if (count == 0) return out;
    if (count < 4 || group[0] == '=' || group[1] == '=' ||
        (group[2] == '=' && group[3] != '=')) {
      ok = false;
      return out;
    }
    const int bytes = group[2] == '=' ? 1 : group[3] == '=' ? 2 : 3;
    const uint32_t bits = (uint32_t{kCode[group[0]]} << 18) |
                          (uint32_t{kCode[group[1]]} << 12) |
                          (uint32_t{kCode[group[2]]} << 6) |
                          uint32_t{kCode[group[3]]};
    *out++ = static_cast<char>(bits >> 16);
    if (bytes > 1) *out++ = static_cast<char>((bits >> 8) & 0xFF);
    if (bytes > 2) *out++ = static_cast<char>(bits & 0xFF);
  }
}

#endif  // KELVU_FRAMEWORK_BASE64_H_
