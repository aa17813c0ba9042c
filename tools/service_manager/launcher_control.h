#ifndef KELVU_TOOLS_SERVICE_MANAGER_LAUNCHER_CONTROL_H_
#define KELVU_TOOLS_SERVICE_MANAGER_LAUNCHER_CONTROL_H_

// Control of the stand-in service-manager launcher
// "ServiceManager-Launcher.dylib", which answers the entries of
// servicemgr/launcher_api.h over an in-memory service manager, keeps what it
// is given and can be told to fail.
//
// Besides the entries it exports the functions below. A test reaches them
// with dlsym on the handle of its own dlopen of the file that the client
// loaded (a second dlopen of one path answers the same copy, so both see one
// state). The state lives as long as the library stays loaded.
//
// Variants, built from the same source, lack entries (the entry names are
// simply not exported), so that a client's fallbacks can be driven:
// - the full launcher has every entry;
// - "plain" lacks Login2, Logout2, GetUserInfo2 and Terminate2, as an older
//   launcher does;
// - "bare" has only GetUserInfo2 and GetPreference, without any Free entry;
// - "unresolved" has every entry but refers to a function that no library
//   defines, so that it loads only lazily.
//
// What the entries do:
// - Login2 / Login sign the user in: GetUserInfo then answers userName = the
//   user ID, secondText = the application identifier, sessionInfo =
//   "session-N" (N counts the sign-ins since loading or reset), firstFlag =
//   persist, secondFlag = Login2's release flag, status 0. Of the password
//   only its length is kept; it is never stored or written anywhere.
// - Logout2 / Logout sign the user out.
// - GetUserInfo2 / GetUserInfo answer the signed-in user, or status
//   KELVU_LAUNCHER_NOT_SIGNED_IN with the message "No user is signed in".
// - Terminate2 is counted.
// - RegisterForEvents keeps the callback and context; kelvuLauncherFireEvent
//   calls them.
// - DispatchEvent and CheckForUpdates keep their arguments; CheckForUpdates
//   answers what kelvuLauncherSetUpdate set (null, 0, null by default).
// - StorePreference keeps the value (null as given) under domain and key;
//   GetPreference answers it with code 0, or KELVU_LAUNCHER_NO_PREFERENCE and
//   "No such preference".
// - Successful Status_ answers carry the message "Success".
// - The Free entries release the texts of a record and leave its words as
//   they are.
// Every text in a record comes from malloc and is counted as live until its
// release. Releasing a text that is not live (twice, or never handed out) is
// counted as a bad release and frees nothing.
//
// Not thread-safe: like the client, use it from one thread. C++ only, since
// the records live in the client's namespace.

#include <limits.h>

#include "servicemgr/launcher_api.h"

extern "C" {

#define KELVU_LAUNCHER_CONTROL_EXPORT __attribute__((visibility("default")))

// Codes of the stand-in's own answers.
#define KELVU_LAUNCHER_NOT_SIGNED_IN 2
#define KELVU_LAUNCHER_NO_PREFERENCE 3
#define KELVU_LAUNCHER_BAD_ARGUMENT 4

// `times` for a switch that stays armed until the next reset.
#define KELVU_LAUNCHER_EVERY_CALL (-1)
// kelvuLauncherArgNumber for an argument that was not given.
#define KELVU_LAUNCHER_NO_NUMBER LONG_MIN

// The next `times` calls of `entry` (every call for KELVU_LAUNCHER_EVERY_CALL,
// none for 0) do no work and answer `code` with `message` (null: a null
// message): `code` in a Status_, or `status` in a UserInfo_ with null texts.
// Returns 0, or -1 for an entry that answers no status, an unknown name, or
// a code of 0 (which is success).
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFail(const char* entry, int code,
                                                    const char* message, int times);

// The next `times` calls of GetUserInfo2 or GetUserInfo answer their usual
// record with `fatal` set. Returns 0, or -1 for another entry.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFailFatally(const char* entry, int times);

// The next `times` calls of `entry` (every call for KELVU_LAUNCHER_EVERY_CALL)
// are counted and their arguments kept, and then throw a C++ exception that
// is no std::exception, out of the entry. Returns 0, or -1 for an unknown
// name.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherThrow(const char* entry, int times);

// Signs in a user with exactly these fields (null texts stay null).
KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherSignIn(const char* userName, const char* secondText,
                                                       const char* sessionInfo, int firstFlag,
                                                       int secondFlag);

// What CheckForUpdates answers from now on (null texts stay null).
KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherSetUpdate(const char* text1, int number,
                                                          const char* text2);

// Calls every registered callback, in the order of registration, with its
// context and a launcher record holding copies of `event`'s texts, its
// numbers and its `fatal`. Answers the number of callbacks called; -1 for a
// null event.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFireEvent(
    const sarn::servicemgr::api::EventData_* event);

// Disarms every switch, signs the user out, forgets the registrations,
// preferences, arguments and counts. Live texts stay counted.
KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherReset(void);

// Calls of `entry` since loading or the last reset; -1 for an unknown name.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherCallCount(const char* entry);

// The arguments of the latest call of `entry`: its texts in order, and its
// flags and numbers in order. Login2 and Login keep [applicationId, userId]
// and [persist(, release)]; DispatchEvent keeps [applicationId, text1 ...
// text5] and [number1, number2, fatal] of the record it was given. Null for a
// null text, a missing index or no call (valid until the next call of the
// entry or reset); KELVU_LAUNCHER_NO_NUMBER for a missing number.
KELVU_LAUNCHER_CONTROL_EXPORT const char* kelvuLauncherArgText(const char* entry, int index);
KELVU_LAUNCHER_CONTROL_EXPORT long kelvuLauncherArgNumber(const char* entry, int index);

// The length in bytes of the password of the latest Login2 or Login; -1
// when none was given.
KELVU_LAUNCHER_CONTROL_EXPORT long kelvuLauncherPasswordLength(void);

// Texts handed out in records and not yet released.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherLiveTexts(void);
// Releases of texts that were not live.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherBadReleases(void);
// Records given to be filled that were not zeroed in full.
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherUnzeroedRecords(void);

// Types for dlsym.
typedef int (*KelvuLauncherFailFn)(const char* entry, int code, const char* message, int times);
typedef int (*KelvuLauncherFailFatallyFn)(const char* entry, int times);
typedef int (*KelvuLauncherThrowFn)(const char* entry, int times);
typedef void (*KelvuLauncherSignInFn)(const char* userName, const char* secondText,
                                      const char* sessionInfo, int firstFlag, int secondFlag);
typedef void (*KelvuLauncherSetUpdateFn)(const char* text1, int number, const char* text2);
typedef int (*KelvuLauncherFireEventFn)(const sarn::servicemgr::api::EventData_* event);
typedef void (*KelvuLauncherResetFn)(void);
typedef int (*KelvuLauncherCallCountFn)(const char* entry);
typedef const char* (*KelvuLauncherArgTextFn)(const char* entry, int index);
typedef long (*KelvuLauncherArgNumberFn)(const char* entry, int index);
typedef long (*KelvuLauncherLongFn)(void);
typedef int (*KelvuLauncherIntFn)(void);

}  // extern "C"

#endif  // KELVU_TOOLS_SERVICE_MANAGER_LAUNCHER_CONTROL_H_
