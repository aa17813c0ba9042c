#ifndef KELVUNATIVE_UTIL_PROCESS_H_
#define KELVUNATIVE_UTIL_PROCESS_H_

// Starting programs and applications, opening URLs, and asking the host's
// notifier to end.
//
// Every function answers true on success. Messages are logged under the
// category "Native-Utils". Programs are started from their path with the
// arguments as their argv, never through a shell; a path or an argument
// that holds a NUL byte is refused (false, nothing logged).

#include <string>
#include <vector>

#include "kelvunative/export.h"

// The reverse-DNS identifier of the host's notifier. Its terminate
// notification is named by the identifier followed by
// ".TerminateInstance_Notification" and carries the identifier as its
// object.
inline constexpr char kHostNotifierIdentifier[] = "com.tavrin.dexlo.notifier";

// Starts the program or application at `path` with `arguments`. False for
// an empty path or one where nothing exists.
//
// With bringToFront the path is launched as an application: a new instance
// of it, in a session of its own (a ".app" bundle starts its program
// "Contents/MacOS/<name>"); the answer is whether it started. When the path
// cannot be resolved for the launch, it is started as a program instead
// (below), then looked for every 0.1 s for up to 10 s and brought to the
// front, as far as the system has a front.
//
// Without bringToFront the file at `path` is started as a program; the
// answer is whether it started. Started programs are detached: the caller
// need not, and cannot, wait for them.
KELVU_EXPORT bool utilCreateProcess(const std::string& path,
                                    const std::vector<std::string>& arguments,
                                    bool bringToFront);

// Starts the program at `path` without arguments. False when nothing exists
// at the path or it cannot be started. Logs nothing.
KELVU_EXPORT bool utilLaunchApplication(const std::string& path);

// Hands the URL to the desktop's default handler (xdg-open, as its one
// argument; found on PATH, but at "/usr/bin/xdg-open" in a set-user-id or
// set-group-id process, whose caller's PATH is not to be trusted), waits
// until xdg-open returns and answers whether it took the URL. False for a
// text that is not an absolute URL (a scheme, ":", and only characters that
// a URL may hold), which never reaches the handler. Logs nothing.
KELVU_EXPORT bool utilOpenURL(const std::string& url);

// Asks every running instance of the host's notifier to end and waits,
// for up to 30 s, until no non-deployment workflow holds a slot of the
// machine-wide GlobalNonDeploymentWorkflowLock. True when none holds one,
// at once or within the wait; the notification is posted only when one does.
KELVU_EXPORT bool utilCloseAllNotificationWorkflows();

#endif  // KELVUNATIVE_UTIL_PROCESS_H_
