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

// Hands the URL to the desktop's default handler and returns: starts
// "xdg-open" (found on PATH; "/usr/bin/xdg-open" when PATH is unset or the
// environment is not to be trusted, as in a set-user-id program) with the
// URL as its one argument, never through a shell, detached as
// StartDetachedProgram starts programs: in a session of its own, with
// /dev/null as its standard input, output and error, so that a handler that
// runs a browser in the foreground neither holds up the caller nor takes
// over its terminal. True when xdg-open started; false for a text that
// IsAbsoluteUrl refuses (such a text could be taken for a file name or an
// option) and when xdg-open cannot be found or started. Whether a handler
// then takes the URL is xdg-open's affair.
bool OpenUrlWithDefaultHandler(const std::string& url);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_URL_H_
