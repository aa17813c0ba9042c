// Base64 on any bytes: the encoding of the input decodes back to the input
// and has the length and characters of RFC 4648; the input read as base64
// text decodes without fault, and what it decodes to survives another
// encoding and decoding.

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <string>

#include "framework/base64.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::string Encoded(const std::string& bytes) {
  std::string text;
  Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

std::string Decoded(const std::string& text, bool* ok) {
  std::string bytes;
  Base64Decode(text.begin(), text.end(), std::back_inserter(bytes), *ok);
  return bytes;
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string text = Encoded(input);
  KELVU_FUZZ_CHECK(text.size() == (size + 2) / 3 * 4);
  const size_t pad = size % 3 == 0 ? 0 : 3 - size % 3;
  for (size_t i = 0; i < text.size(); ++i) {
    KELVU_FUZZ_CHECK(i + pad >= text.size() ? text[i] == '=' : IsBase64Character(text[i]));
  }
  bool ok = false;
  KELVU_FUZZ_CHECK(Decoded(text, &ok) == input);
  KELVU_FUZZ_CHECK(ok);

  const std::string lenient = Decoded(input, &ok);
  bool again_ok = false;
  KELVU_FUZZ_CHECK(Decoded(Encoded(lenient), &again_ok) == lenient);
  KELVU_FUZZ_CHECK(again_ok);
  return 0;
}
