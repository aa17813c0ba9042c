#ifndef KELVU_SERVICEMGR_LAUNCHER_API_H_
#define KELVU_SERVICEMGR_LAUNCHER_API_H_

// The service manager's launcher library as the client sees it: the names
// under which its entries are looked up, their types and the records they
// fill or return.
//
// Every text is a NUL-terminated byte string; a null pointer stands for an
// empty text. Record rules, kept by both sides:
// - A record handed over by address for the launcher to fill is the caller's
//   storage and is zeroed in full before the call.
// - A record returned by value, and the one filled, point to texts that the
//   launcher owns. The caller copies what it needs and then passes the
//   record's address once to the matching Free entry, which frees what the
//   pointers own and nothing else: the record's own words stay readable
//   (`fatal` is read after the release).
// - Texts and records that the caller passes in are valid only during the
//   call; the launcher copies what it keeps.
// - An EventData_ that the launcher passes to the event callback stays the
//   launcher's; the callback copies it and releases it with FreeEventData
//   before it returns.
//
// The layouts are those of the 32-bit x86 build, checked below; a 64-bit
// build keeps the field order and types with its ordinary alignment.

#include <stddef.h>
#include <stdint.h>

namespace sarn::servicemgr::api {

// The outcome of most entries.
struct Status_ {
  int32_t code;         // 0 success; otherwise the service manager's code
  const char* message;  // its message; after GetPreference with code 0, the value
  uint32_t reserved;    // never read; zero in a record the caller supplies
};

// The signed-in user's information.
struct UserInfo_ {
  const char* userName;
  const char* secondText;
  const char* sessionInfo;
  uint8_t firstFlag;  // 8-bit booleans written by the launcher: any value
  uint8_t secondFlag;  // other than 0 counts as true
  int32_t status;  // 0 success; otherwise a failure code
  const char* message;
  int32_t fatal;  // non-zero: the launcher reports a fatal internal error
};

// One event; the client gives its content no meaning of its own.
struct EventData_ {
  const char* text1;
  int32_t number1;
  const char* text2;
  const char* text3;
  const char* text4;
  int32_t number2;
  const char* text5;
  int32_t fatal;  // non-zero in a record from the launcher: a fatal internal error
};

// The answer to an update check.
struct UpdateExtensionsData_ {
  const char* text1;
  int32_t number;
  const char* text2;
};

#if defined(__i386__)
static_assert(sizeof(Status_) == 12);
static_assert(offsetof(Status_, code) == 0 && offsetof(Status_, message) == 4 &&
              offsetof(Status_, reserved) == 8);
static_assert(sizeof(UserInfo_) == 28);
static_assert(offsetof(UserInfo_, userName) == 0 && offsetof(UserInfo_, secondText) == 4 &&
              offsetof(UserInfo_, sessionInfo) == 8 && offsetof(UserInfo_, firstFlag) == 12 &&
              offsetof(UserInfo_, secondFlag) == 13 && offsetof(UserInfo_, status) == 16 &&
              offsetof(UserInfo_, message) == 20 && offsetof(UserInfo_, fatal) == 24);
static_assert(sizeof(EventData_) == 32);
static_assert(offsetof(EventData_, text1) == 0 && offsetof(EventData_, number1) == 4 &&
              offsetof(EventData_, text2) == 8 && offsetof(EventData_, text3) == 12 &&
              offsetof(EventData_, text4) == 16 && offsetof(EventData_, number2) == 20 &&
              offsetof(EventData_, text5) == 24 && offsetof(EventData_, fatal) == 28);
static_assert(sizeof(UpdateExtensionsData_) == 12);
static_assert(offsetof(UpdateExtensionsData_, text1) == 0 &&
              offsetof(UpdateExtensionsData_, number) == 4 &&
              offsetof(UpdateExtensionsData_, text2) == 8);
#endif

// The entries' names. An entry ending in "2" takes the release flag (true
// for a release product) and is preferred; its plain twin is the fallback.
inline constexpr char kLogin2Entry[] = "Login2";
inline constexpr char kLoginEntry[] = "Login";
inline constexpr char kLogout2Entry[] = "Logout2";
inline constexpr char kLogoutEntry[] = "Logout";
inline constexpr char kGetUserInfo2Entry[] = "GetUserInfo2";
inline constexpr char kGetUserInfoEntry[] = "GetUserInfo";
inline constexpr char kTerminate2Entry[] = "Terminate2";
inline constexpr char kRegisterForEventsEntry[] = "RegisterForEvents";
inline constexpr char kDispatchEventEntry[] = "DispatchEvent";
inline constexpr char kCheckForUpdatesEntry[] = "CheckForUpdates";
inline constexpr char kStorePreferenceEntry[] = "StorePreference";
inline constexpr char kGetPreferenceEntry[] = "GetPreference";
inline constexpr char kFreeStatusDataEntry[] = "FreeStatusData";
inline constexpr char kFreeUserInfoDataEntry[] = "FreeUserInfoData";
inline constexpr char kFreeEventDataEntry[] = "FreeEventData";
inline constexpr char kFreeUpdateExtensionsDataEntry[] = "FreeUpdateExtensionsData";

// The event callback handed to RegisterForEvents: the context given at
// registration and one event.
using LauncherEventCallback = void (*)(void* context, EventData_* event);

// The entries' types, in the order of the names above.
using Login2Fn = Status_ (*)(const char* applicationId, const char* userId, const char* password,
                             bool persist, bool release);
using LoginFn = Status_ (*)(const char* applicationId, const char* userId, const char* password,
                            bool persist);
using Logout2Fn = Status_ (*)(const char* applicationId, bool clearCredentials, bool release);
using LogoutFn = Status_ (*)(const char* applicationId, bool clearCredentials);
using GetUserInfo2Fn = UserInfo_ (*)(const char* applicationId, bool release);
using GetUserInfoFn = UserInfo_ (*)(const char* applicationId);
using Terminate2Fn = void (*)();
using RegisterForEventsFn = void (*)(const char* applicationId, LauncherEventCallback callback,
                                     void* context, Status_* status);
using DispatchEventFn = void (*)(const char* applicationId, EventData_* event, Status_* status);
using CheckForUpdatesFn = void (*)(const char* applicationId, const char* productCode,
                                   const char* productVersion, UpdateExtensionsData_* answer);
// `value` null: an empty value.
using StorePreferenceFn = void (*)(const char* domain, const char* key, const char* value,
                                   bool machineWide, Status_* status);
using GetPreferenceFn = void (*)(const char* domain, const char* key, bool machineWide,
                                 Status_* status);
using FreeStatusDataFn = void (*)(Status_* status);
using FreeUserInfoDataFn = void (*)(UserInfo_* info);
using FreeEventDataFn = void (*)(EventData_* event);
using FreeUpdateExtensionsDataFn = void (*)(UpdateExtensionsData_* answer);

}  // namespace sarn::servicemgr::api

#endif  // KELVU_SERVICEMGR_LAUNCHER_API_H_
