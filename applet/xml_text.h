#ifndef KELVU_APPLET_XML_TEXT_H_
#define KELVU_APPLET_XML_TEXT_H_

#include <string>
#include <string_view>

// Appends `text` to `out` as the character data of an XML element, with "&",
// "<", ">" and carriage returns written as references, so that a parser
// reads `text` back unchanged. False, appending nothing, when `text`
// cannot stand in an XML document at all: bytes that are not UTF-8, or
// characters that XML 1.0 does not allow (NUL, most control characters,
// U+FFFE, U+FFFF).
bool appendXmlText(std::string& out, std::string_view text);

#endif  // KELVU_APPLET_XML_TEXT_H_
