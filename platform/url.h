#ifndef KELVU_PLATFORM_URL_H_
#define KELVU_PLATFORM_URL_H_

#include <string>

// URLs and the desktop's default handler for them.
namespace kelvu::platform {

// Whether `text` is an absolute URL of RFC 3986: a scheme (a letter, then
// letters, digits, "+", "-" or "."), a ":", then only characters that a URL
// may hold (letters, digits, "-._~", ":/?#[]@", "!$&'()*+,;=") and "%"
// followed by two hexadecimal digits. Blanks, control characters, other
// bytes, and relative references (no scheme) are refused.
bool IsAbsoluteUrl(const std::string& text);

// Hands the URL to the desktop's default handler: runs "xdg-open" (found on
// PATH; "/usr/bin/xdg-open" when PATH is unset or the environment is not to
// be trusted, as in a set-user-id program) with the URL as its one argument,
// never through a shell, and waits for it. True when it exits with status 0,
// which xdg-open gives once a handler has taken the URL; false for a text
// that IsAbsoluteUrl refuses (such a text could be taken for a file name or
// an option), when xdg-open cannot be run, or when it reports a failure.
bool OpenUrlWithDefaultHandler(const std::string& url);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_URL_H_
