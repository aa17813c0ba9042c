/*
 * Checks the Base64 encoder and decoder through two wrappers that turn the iterator calls into
 * plain string calls. Fixed tables cover padding, lenient reading and malformed texts, where both
 * the bytes and the success flag are compared. A last test encodes generated bytes of 0 to 300 in
 * length and decodes them again, first as one line and then wrapped.
 */
#include "framework/base64.h"

#include <iterator>
#include <string>

#include "gtest/gtest.h"

namespace {

std::string Encode(const std::string& bytes, std::string out = "") {
  Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

std::string Decode(const std::string& text, bool* ok, std::string out = "") {
  Base64Decode(text.begin(), text.end(), std::back_inserter(out), *ok);
  return out;
}

TEST(Base64EncodeTest, PadsTheLastGroup) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"ABC", "QUJD"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xef", "++8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
  }
}

TEST(Base64EncodeTest, AppendsBehindWhatTheStringHolds) {
  EXPECT_EQ(Encode("ABC", "held:"), "held:QUJD");
}

// A failing text still yields the groups completed before the fault: "Zm9vYg" gives "foo" and
// false, since "Yg" lacks its padding. Padding closes a group, not the text, so "Zg==Zm8=" reads
// on.
TEST(Base64DecodeTest, LenientAndMalformedTexts) {
  const struct {
    std::string text;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", "", true},
      {" \r\n\t \n", "", true},
      {"Zm9vYmFy", "foobar", true},
      {"Zm9v\r\nYmFy\n", "foobar", true},
      {" Zm 9v Ym Fy ", "foobar", true},
      {"Zm9v,Ym.Fy-", "foobar", true},
      {"{Zm9v}~|", "foo", true},
      {std::string("Zm\x80\xff\xc3\xa9" "9v", 8), "foo", true},
      {"Zg==Zm8=", "ffo", true},
      {"Zh==", "f", true},                     // low bits of "h" dropped
      {"Zm9=", "fo", true},                    // low bits of "9" dropped
      {":AAA", std::string(3, '\0'), true},    // ":" counts as 0
      {"Q_JD", "@\x02" "C", true},             // so does "_"
      {"Zm9vYg", "foo", false},
      {"Zm9vY", "foo", false},
      {"Zm9vYmE", "foo", false},
      {"Zm9vYmFy=", "foobar", false},
      {"=m9v", "", false},
      {"Z=9v", "", false},
      {"Zm=v", "", false},
      {"Zm9v=AAAZm9v", "foo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected result, so the case fails if the decoder leaves the
    // flag unwritten.
    bool ok = !c.ok;
    EXPECT_EQ(Decode(c.text, &ok), c.bytes);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(Base64DecodeTest, AppendsBehindWhatTheStringHolds) {
  bool ok = false;
  EXPECT_EQ(Decode("QUJD", &ok, "held:"), "held:ABC");
  EXPECT_TRUE(ok);
}

TEST(Base64RoundTripTest, EveryLengthDecodesBack) {
  for (size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      // The factor 151 is odd, so 256 positions in a row give 256 different bytes; the length
      // shifts where the sequence starts.
      bytes.push_back(static_cast<char>((i * 151 + length) & 0xFF));
    }
    const std::string text = Encode(bytes);
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    bool ok = false;
    EXPECT_EQ(Decode(text, &ok), bytes);
    EXPECT_TRUE(ok);

    std::string wrapped;
    // An 80-character text becomes lines of 76 and 4, with a line break after the last one too.
    for (size_t at = 0; at < text.size(); at += 76) {
      wrapped += text.substr(at, 76) + "\r\n";
    }
    ok = false;
    EXPECT_EQ(Decode(wrapped, &ok), bytes);
    EXPECT_TRUE(ok);
  }
}

}  // namespace
