/*
 * Runs one table of texts through appendXmlText and checks both its answer and the string it
 * appends to. Accepted texts arrive escaped; refused ones must add nothing.
 */
#include "applet/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlTextTest, EscapesMarkupAndRefusesWhatXmlCannotHold) {
  struct Case {
    std::string text;
    bool written;
    std::string escaped;
  };
  // A carriage return becomes &#13; because an XML parser would turn a bare "\r\n" into "\n". The
  // literals are split after \xa7, since the hex escape would otherwise take in the "a" of "ais".
  const Case cases[] = {
      {"en_US", true, "en_US"},
      {"", true, ""},
      {"<a&b>", true, "&lt;a&amp;b&gt;"},
      {"\"'", true, "\"'"},
      {"tab\there\nline", true, "tab\there\nline"},
      {"cr\r\nlf", true, "cr&#13;\nlf"},
      {"Fran\xc3\xa7" "ais \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true,
       "Fran\xc3\xa7" "ais \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"\xff", false, ""},
      {"caf\xe9", false, ""},
      {"\xc3", false, ""},                // cut short
      {"\xe2\x82", false, ""},            // cut short
      {"\xc0\xaf", false, ""},            // overlong "/"
      {"\xe0\x80\xaf", false, ""},        // overlong "/"
      {"\xed\xa0\x80", false, ""},        // surrogate
      {"\xf4\x90\x80\x80", false, ""},    // beyond U+10FFFF
      {"\xef\xbf\xbe", false, ""},        // U+FFFE
      {std::string("a\0b", 3), false, ""},
      {"bell\x07", false, ""},
  };
  for (const Case& c : cases) {
    // The prefix shows that the text is appended and that a refusal leaves earlier content alone.
    std::string out = "<x>";
    EXPECT_EQ(appendXmlText(out, c.text), c.written) << c.text;
    EXPECT_EQ(out, "<x>" + c.escaped) << c.text;
  }
}

}  // namespace
