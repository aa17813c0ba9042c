#ifndef KELVUNATIVE_INSTALLED_PAYLOADS_H_
#define KELVUNATIVE_INSTALLED_PAYLOADS_H_

// The identifiers of the payloads that the payload database records as
// installed, as a list of the caller's own.
//
// A list is an array of NUL-terminated texts ended by a null entry; the array
// and each text are separate blocks allocated with malloc, owned by the
// caller and freed with freeNullTerminatedList. Failures are logged under
// "KelvuNative" (once the applet has set up its log).

#include "kelvunative/export.h"

// True with `out` a new list of the installed payloads, the earliest
// installed first. False, with `out` untouched, when the payload database
// cannot be opened or records no installed payload; false with `out` null,
// or holding the identifiers copied so far, when memory runs out (such a
// list is freed like a full one).
KELVU_EXPORT bool getInstalledTavrinCodeList(char**& out);

// Frees a list made by getInstalledTavrinCodeList: each entry up to the
// first null one, then the array. A null list is ignored.
KELVU_EXPORT void freeNullTerminatedList(char** list);

#endif  // KELVUNATIVE_INSTALLED_PAYLOADS_H_
