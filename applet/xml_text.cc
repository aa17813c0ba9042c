#include "applet/xml_text.h"

#include <cstdint>

namespace {

// The code point of the UTF-8 sequence at text[*at], moving *at past it;
// -1 for a malformed, overlong or surrogate sequence or one beyond U+10FFFF.
long decodeCodePoint(std::string_view text, size_t* at) {
  const uint8_t lead = static_cast<uint8_t>(text[*at]);
  if (lead < 0x80) {
    ++*at;
    return lead;
  }
  const size_t length = (lead & 0xE0) == 0xC0   ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
  if (length == 0 || text.size() - *at < length) return -1;
  long value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  // The smallest code point that needs `length` bytes.
  static constexpr long kShortestForm[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortestForm[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return -1;
  }
  *at += length;
  return value;
}

// The Char production of XML 1.0.
bool isXmlChar(long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool appendXmlText(std::string& out, std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t start = at;
    long c = decodeCodePoint(text, &at);
    if (c < 0 || !isXmlChar(c)) return false;
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // A parser turns a literal carriage return into a line feed.
      case '\r': escaped += "&#13;"; break;
      default: escaped.append(text.substr(start, at - start));
    }
  }
  out += escaped;
  return true;
}
