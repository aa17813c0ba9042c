#ifndef KELVUNATIVE_APPLET_H_
#define KELVUNATIVE_APPLET_H_

// The four entry points through which a host drives the workflow applet.
// All run on the host's calling thread; none lets an exception escape.

#include "kelvunative/export.h"

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Receives every message the applet sends on its own, as the XML text of one
// "command" element, valid only during the call. Its result is not used.
typedef bool (*KelvuHostCallback)(const char* message);

// Sets up the log, registers the host callback and creates the applet object,
// then reads appletID, appletVersion and appletDIR from the load data
// (elements under "CommandLineArguments"). Returns 1.
KELVU_EXPORT int initializeApplet(KelvuHostCallback hostCallback,
                                  const char* loadData);

// Runs the command in the text of a "command" element and returns its XML
// result, a block the host gives back through freeMemory. A null text counts
// as the empty text.
KELVU_EXPORT char* processMessage(const char* message);

// Frees a result of processMessage. Returns 0 for null, else 1.
KELVU_EXPORT int freeMemory(void* block);

// Destroys the applet object and closes the log. Returns 0.
KELVU_EXPORT int finalizeApplet(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELVUNATIVE_APPLET_H_
