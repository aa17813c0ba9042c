#include "platform/url.h"

#include <stdlib.h>

#include <cstring>

#include "platform/process.h"

namespace kelvu::platform {
namespace {

constexpr char kDefaultHandler[] = "xdg-open";
// Where the system installs the handler.
constexpr char kDefaultHandlerPath[] = "/usr/bin/xdg-open";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsSchemeCharacter(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// Unreserved, general and sub-delimiter characters of RFC 3986.
bool IsUrlCharacter(char c) {
  return c != '\0' && (IsAsciiLetter(c) || IsAsciiDigit(c) || strchr("-._~:/?#[]@!$&'()*+,;=", c));
}

// The handler to run: looked for on PATH when the environment may be
// trusted, else at its fixed place. In a set-user-id or set-group-id program
// (where secure_getenv hides PATH) the caller's PATH would choose the program
// that runs with the program's privileges.
bool FindDefaultHandler(std::string* path) {
  const char* search_path = secure_getenv("PATH");
  if (search_path == nullptr) {
    *path = kDefaultHandlerPath;
    return true;
  }
  return FindProgram(kDefaultHandler, search_path, path);
}

}  // namespace

bool IsAbsoluteUrl(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !IsAsciiLetter(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!IsSchemeCharacter(text[i])) return false;
  }
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!IsUrlCharacter(text[i])) {
      return false;
    }
  }
  return true;
}

bool OpenUrlWithDefaultHandler(const std::string& url) {
  std::string handler;
  pid_t pid;
  return IsAbsoluteUrl(url) && FindDefaultHandler(&handler) &&
         StartDetachedProgram(handler, {url}, /*own_session=*/true, &pid,
                              StandardStreams::kNull) == 0;
}

}  // namespace kelvu::platform
