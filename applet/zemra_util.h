#ifndef KELVU_APPLET_ZEMRA_UTIL_H_
#define KELVU_APPLET_ZEMRA_UTIL_H_

#include <string>

// The number that the leading digits of `text` give (after blanks and a
// sign; 0 when it starts with no digits), held to the range of int; true
// with it in *out. False, with an ERROR line, for an empty text or a null
// out.
bool zemraUtilGetIntFromString(std::string& text, int* out);

// Prepares the calling thread for the applet's platform calls; this
// platform needs nothing.
void zemraUtilCoInit();

#endif  // KELVU_APPLET_ZEMRA_UTIL_H_
