#ifndef KELVU_TOOLS_WEXALIB_WEXALIB_CONTROL_H_
#define KELVU_TOOLS_WEXALIB_WEXALIB_CONTROL_H_

// Control of the stand-in workflow library "tavrin_wexalib.dylib", which
// answers the five calls of applet/wexalib_api.h the way the real library
// does, keeps what it is given and can be told to fail.
//
// Besides the five calls it exports the functions below. A test reaches them
// with dlsym on the handle of its own dlopen of the same file: a second
// dlopen of one path answers the handle of the copy the applet loaded, so
// both see one state. The state lives as long as the library stays loaded.
//
// What the five calls do:
// - Tavrin_WexaLib_CreateRef makes a live reference with the next id: 1, 2,
//   3, ... since loading or the last reset.
// - Tavrin_WexaLib_GetRefID answers the id of a live reference, -1 for any
//   other pointer.
// - Tavrin_WexaLib_ReleaseRef ends a live reference (0) and notes commit.
// - Tavrin_WexaLib_Set_Eula keeps copies of the locale and the leid (0);
//   a null text gets KELVU_WEXALIB_BAD_ARGUMENT.
// - Tavrin_WexaLib_SetCredentialsForProxy keeps a copy of the user name,
//   saveOnDisk, and of the password only its length (0); the password is
//   never stored or written anywhere. A null record, or an array without a
//   NUL, gets KELVU_WEXALIB_BAD_ARGUMENT.
// The last four answer KELVU_WEXALIB_UNKNOWN_REFERENCE (GetRefID: -1) for a
// pointer that is not a live reference, and keep nothing then.
//
// Failure switches: an armed call does no work and answers the switch's code
// instead: CreateRef answers null (the code is not used), GetRefID answers
// the code as the id (-1 is the failure the applet checks; any other value
// drives its handling of odd ids), the three others answer the code.
//
// The environment setting KELVU_WEXALIB_FAIL, read once when the library is
// loaded, arms switches for every call, for runs of a whole host:
//   KELVU_WEXALIB_FAIL="CreateRef=0,ReleaseRef=5"
// Entries are "call=code" separated by commas; an entry that cannot be read
// is reported on standard error and ignored.
//
// Call names: "CreateRef", "GetRefID", "ReleaseRef", "Set_Eula" and
// "SetCredentialsForProxy", also with the "Tavrin_WexaLib_" prefix (the names
// of applet/wexalib_api.h).
//
// Not thread-safe: like the applet, use it from one thread.

#ifdef __cplusplus
extern "C" {
#endif

#define KELVU_WEXALIB_CONTROL_EXPORT __attribute__((visibility("default")))

// Codes of the stand-in's own refusals.
#define KELVU_WEXALIB_UNKNOWN_REFERENCE 90
#define KELVU_WEXALIB_BAD_ARGUMENT 91

// `times` for a switch that stays armed until the next reset.
#define KELVU_WEXALIB_EVERY_CALL (-1)

// Arms the switch of `call`: its next `times` calls (every call for
// KELVU_WEXALIB_EVERY_CALL, none for 0) fail with `code`. Replaces the
// switch's earlier setting. Returns 0, or -1 for an unknown call name or for
// arming a call that answers a code with 0 (which is its success).
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibFail(const char* call, long code, int times);

// Disarms every switch, ends every reference, restarts the ids at 1 and
// forgets everything kept and counted.
KELVU_WEXALIB_CONTROL_EXPORT void kelvuWexalibReset(void);

// Calls of `call` since loading or the last reset, failed ones included;
// -1 for an unknown call name.
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibCallCount(const char* call);

// The id of the reference named by the latest call of `call` (the one made
// for CreateRef), -1 when it named no live reference or there was none.
KELVU_WEXALIB_CONTROL_EXPORT long kelvuWexalibLastRefID(const char* call);

// References made and not yet ended.
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibLiveRefCount(void);

// The commit argument of the latest Tavrin_WexaLib_ReleaseRef call, failed
// ones included; -1 when there was none.
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibLastCommit(void);

// The latest acceptance taken by Tavrin_WexaLib_Set_Eula; null when none was.
// Valid until the next acceptance or reset.
KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibEulaLocale(void);
KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibEulaLeid(void);

// The latest proxy credentials taken: the user name (null when none were,
// valid until the next credentials or reset), the password's length in bytes
// and the byte of saveOnDisk as given, normally 0 or 1 (both -1 when none
// were).
KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibProxyUserName(void);
KELVU_WEXALIB_CONTROL_EXPORT long kelvuWexalibProxyPasswordLength(void);
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibProxySaveOnDisk(void);

// Types for dlsym.
typedef int (*KelvuWexalibFailFn)(const char* call, long code, int times);
typedef void (*KelvuWexalibResetFn)(void);
typedef int (*KelvuWexalibCallCountFn)(const char* call);
typedef long (*KelvuWexalibLastRefIDFn)(const char* call);
typedef int (*KelvuWexalibIntFn)(void);
typedef long (*KelvuWexalibLongFn)(void);
typedef const char* (*KelvuWexalibTextFn)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELVU_TOOLS_WEXALIB_WEXALIB_CONTROL_H_
