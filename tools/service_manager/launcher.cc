// The stand-in service-manager launcher: the entries of the real launcher
// over an in-memory service manager, with failure switches and read-backs
// for tests (tools/service_manager/launcher_control.h).

#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "servicemgr/launcher_api.h"
#include "tools/service_manager/launcher_control.h"

#define KELVU_LAUNCHER_ENTRY extern "C" __attribute__((visibility("default")))

namespace api = sarn::servicemgr::api;
using api::EventData_;
using api::LauncherEventCallback;
using api::Status_;
using api::UpdateExtensionsData_;
using api::UserInfo_;

namespace {

enum Entry {
  kLogin2,
  kLogin,
  kLogout2,
  kLogout,
  kGetUserInfo2,
  kGetUserInfo,
  kTerminate2,
  kRegisterForEvents,
  kDispatchEvent,
  kCheckForUpdates,
  kStorePreference,
  kGetPreference,
  kFreeStatusData,
  kFreeUserInfoData,
  kFreeEventData,
  kFreeUpdateExtensionsData,
  kEntries
};

constexpr std::array<std::string_view, kEntries> kEntryNames = {
    api::kLogin2Entry,          api::kLoginEntry,
    api::kLogout2Entry,         api::kLogoutEntry,
    api::kGetUserInfo2Entry,    api::kGetUserInfoEntry,
    api::kTerminate2Entry,      api::kRegisterForEventsEntry,
    api::kDispatchEventEntry,   api::kCheckForUpdatesEntry,
    api::kStorePreferenceEntry, api::kGetPreferenceEntry,
    api::kFreeStatusDataEntry,  api::kFreeUserInfoDataEntry,
    api::kFreeEventDataEntry,   api::kFreeUpdateExtensionsDataEntry};

constexpr char kSuccess[] = "Success";

std::optional<Entry> EntryNamed(const char* name) {
  if (name == nullptr) return std::nullopt;
  for (size_t i = 0; i < kEntryNames.size(); ++i) {
    if (kEntryNames[i] == name) return static_cast<Entry>(i);
  }
  return std::nullopt;
}

bool AnswersStatus(Entry entry) {
  switch (entry) {
    case kLogin2:
    case kLogin:
    case kLogout2:
    case kLogout:
    case kGetUserInfo2:
    case kGetUserInfo:
    case kRegisterForEvents:
    case kDispatchEvent:
    case kStorePreference:
    case kGetPreference:
      return true;
    default:
      return false;
  }
}

using Text = std::optional<std::string>;

Text Copy(const char* text) { return text != nullptr ? Text(text) : std::nullopt; }

struct Refusal {
  int code = 0;
  Text message;
  int times = 0;  // KELVU_LAUNCHER_EVERY_CALL: until reset
};

// Uses up one call of an armed switch; whether it was armed.
bool Trip(int& times) {
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

struct Arguments {
  std::vector<Text> texts;
  std::vector<long> numbers;
};

struct User {
  Text userName;
  Text secondText;
  Text sessionInfo;
  bool firstFlag = false;
  bool secondFlag = false;
};

struct Registration {
  LauncherEventCallback callback;
  void* context;
};

struct State {
  std::array<Refusal, kEntries> refusals{};
  std::array<int, kEntries> fatal_times{};
  std::array<int, kEntries> throw_times{};
  std::array<int, kEntries> call_counts{};
  std::array<Arguments, kEntries> arguments{};
  long password_length = -1;
  std::optional<User> user;
  int sign_ins = 0;
  std::map<std::pair<std::string, std::string>, Text> preferences;
  Text update_text1;
  int update_number = 0;
  Text update_text2;
  std::vector<Registration> registrations;
  int unzeroed_records = 0;
};

State& TheState() {
  static State state;
  return state;
}

// Outlives resets, so that texts handed out before a reset are still
// released, and the process: texts that a client never releases stay
// reachable instead of showing as leaks of the client.
struct TextLedger {
  std::set<const void*> live;
  int bad_releases = 0;
};

TextLedger& Ledger() {
  static TextLedger* const ledger = new TextLedger;
  return *ledger;
}

// A text for a record, from malloc and counted as live; null for none.
const char* HandOut(const Text& text) {
  if (!text) return nullptr;
  char* copy = strdup(text->c_str());
  if (copy != nullptr) Ledger().live.insert(copy);
  return copy;
}

void Release(const char* text) {
  if (text == nullptr) return;
  TextLedger& ledger = Ledger();
  if (ledger.live.erase(text) == 0) {
    ++ledger.bad_releases;
    return;
  }
  free(const_cast<char*>(text));
}

// What an entry armed with kelvuLauncherThrow throws: no std::exception.
struct Thrown {};

// Counts the call and keeps its arguments; then throws when the entry is
// armed to.
void Enter(Entry entry, std::initializer_list<const char*> texts = {},
           std::initializer_list<long> numbers = {}) {
  State& state = TheState();
  ++state.call_counts[entry];
  Arguments& kept = state.arguments[entry];
  kept.texts.clear();
  for (const char* text : texts) kept.texts.push_back(Copy(text));
  kept.numbers.assign(numbers);
  if (Trip(state.throw_times[entry])) throw Thrown{};
}

// The code and message of an armed switch of `entry`, used up by one call.
std::optional<std::pair<int, const char*>> Refused(Entry entry) {
  Refusal& refusal = TheState().refusals[entry];
  if (!Trip(refusal.times)) return std::nullopt;
  return std::make_pair(refusal.code, HandOut(refusal.message));
}

Status_ StatusOf(int code, const char* message) { return Status_{code, message, 0}; }

Status_ Answer(Entry entry, const Text& success_message = Text(kSuccess)) {
  if (auto refused = Refused(entry)) return StatusOf(refused->first, refused->second);
  return StatusOf(0, HandOut(success_message));
}

// Notes a record to fill that was not zeroed in full.
template <typename Record>
void CheckZeroed(const Record* record) {
  if (record == nullptr) return;
  const unsigned char zero[sizeof(Record)] = {};
  if (memcmp(record, zero, sizeof(Record)) != 0) ++TheState().unzeroed_records;
}

// Fills `status` with the answer `answer` unless there is nowhere to put it.
void Fill(Status_* status, Status_ answer) {
  if (status != nullptr) {
    *status = answer;
  } else {
    Release(answer.message);
  }
}

Status_ SignIn(Entry entry, const char* applicationId, const char* userId, const char* password,
               bool persist, bool release) {
  TheState().password_length = password != nullptr ? static_cast<long>(strlen(password)) : -1;
  if (auto refused = Refused(entry)) return StatusOf(refused->first, refused->second);
  State& state = TheState();
  state.user = User{Copy(userId), Copy(applicationId),
                    "session-" + std::to_string(++state.sign_ins), persist, release};
  return StatusOf(0, HandOut(Text(kSuccess)));
}

Status_ SignOut(Entry entry) {
  Status_ answer = Answer(entry);
  if (answer.code == 0) TheState().user.reset();
  return answer;
}

UserInfo_ UserInfo(Entry entry) {
  UserInfo_ info{};
  if (auto refused = Refused(entry)) {
    info.status = refused->first;
    info.message = refused->second;
    return info;
  }
  State& state = TheState();
  if (!state.user) {
    info.status = KELVU_LAUNCHER_NOT_SIGNED_IN;
    info.message = HandOut(Text("No user is signed in"));
  } else {
    info.userName = HandOut(state.user->userName);
    info.secondText = HandOut(state.user->secondText);
    info.sessionInfo = HandOut(state.user->sessionInfo);
    info.firstFlag = state.user->firstFlag;
    info.secondFlag = state.user->secondFlag;
    info.message = HandOut(Text(kSuccess));
  }
  if (Trip(state.fatal_times[entry])) info.fatal = 1;
  return info;
}

const Arguments* LatestArguments(const char* entry) {
  std::optional<Entry> named = EntryNamed(entry);
  return named ? &TheState().arguments[*named] : nullptr;
}

}  // namespace

KELVU_LAUNCHER_ENTRY Status_ Login2(const char* applicationId, const char* userId,
                                    const char* password, bool persist, bool release) {
  Enter(kLogin2, {applicationId, userId}, {persist, release});
  return SignIn(kLogin2, applicationId, userId, password, persist, release);
}

KELVU_LAUNCHER_ENTRY Status_ Login(const char* applicationId, const char* userId,
                                   const char* password, bool persist) {
  Enter(kLogin, {applicationId, userId}, {persist});
  return SignIn(kLogin, applicationId, userId, password, persist, false);
}

KELVU_LAUNCHER_ENTRY Status_ Logout2(const char* applicationId, bool clearCredentials,
                                     bool release) {
  Enter(kLogout2, {applicationId}, {clearCredentials, release});
  return SignOut(kLogout2);
}

KELVU_LAUNCHER_ENTRY Status_ Logout(const char* applicationId, bool clearCredentials) {
  Enter(kLogout, {applicationId}, {clearCredentials});
  return SignOut(kLogout);
}

KELVU_LAUNCHER_ENTRY UserInfo_ GetUserInfo2(const char* applicationId, bool release) {
  Enter(kGetUserInfo2, {applicationId}, {release});
  return UserInfo(kGetUserInfo2);
}

KELVU_LAUNCHER_ENTRY UserInfo_ GetUserInfo(const char* applicationId) {
  Enter(kGetUserInfo, {applicationId});
  return UserInfo(kGetUserInfo);
}

KELVU_LAUNCHER_ENTRY void Terminate2() { Enter(kTerminate2); }

KELVU_LAUNCHER_ENTRY void RegisterForEvents(const char* applicationId,
                                            LauncherEventCallback callback, void* context,
                                            Status_* status) {
  CheckZeroed(status);
  Enter(kRegisterForEvents, {applicationId});
  if (callback == nullptr) {
    Fill(status, StatusOf(KELVU_LAUNCHER_BAD_ARGUMENT, nullptr));
    return;
  }
  Status_ answer = Answer(kRegisterForEvents);
  if (answer.code == 0) TheState().registrations.push_back(Registration{callback, context});
  Fill(status, answer);
}

KELVU_LAUNCHER_ENTRY void DispatchEvent(const char* applicationId, EventData_* event,
                                        Status_* status) {
  CheckZeroed(status);
  if (event == nullptr) {
    Enter(kDispatchEvent, {applicationId});
    Fill(status, StatusOf(KELVU_LAUNCHER_BAD_ARGUMENT, nullptr));
    return;
  }
  Enter(kDispatchEvent,
        {applicationId, event->text1, event->text2, event->text3, event->text4, event->text5},
        {event->number1, event->number2, event->fatal});
  Fill(status, Answer(kDispatchEvent));
}

KELVU_LAUNCHER_ENTRY void CheckForUpdates(const char* applicationId, const char* productCode,
                                          const char* productVersion,
                                          UpdateExtensionsData_* answer) {
  CheckZeroed(answer);
  Enter(kCheckForUpdates, {applicationId, productCode, productVersion});
  if (answer == nullptr) return;
  const State& state = TheState();
  *answer = UpdateExtensionsData_{HandOut(state.update_text1), state.update_number,
                                  HandOut(state.update_text2)};
}

KELVU_LAUNCHER_ENTRY void StorePreference(const char* domain, const char* key, const char* value,
                                          bool machineWide, Status_* status) {
  CheckZeroed(status);
  Enter(kStorePreference, {domain, key, value}, {machineWide});
  if (domain == nullptr || key == nullptr) {
    Fill(status, StatusOf(KELVU_LAUNCHER_BAD_ARGUMENT, nullptr));
    return;
  }
  Status_ answer = Answer(kStorePreference);
  if (answer.code == 0) TheState().preferences[{domain, key}] = Copy(value);
  Fill(status, answer);
}

KELVU_LAUNCHER_ENTRY void GetPreference(const char* domain, const char* key, bool machineWide,
                                        Status_* status) {
  CheckZeroed(status);
  Enter(kGetPreference, {domain, key}, {machineWide});
  if (domain == nullptr || key == nullptr) {
    Fill(status, StatusOf(KELVU_LAUNCHER_BAD_ARGUMENT, nullptr));
    return;
  }
  if (auto refused = Refused(kGetPreference)) {
    Fill(status, StatusOf(refused->first, refused->second));
    return;
  }
  const auto& preferences = TheState().preferences;
  auto found = preferences.find({domain, key});
  if (found == preferences.end()) {
    Fill(status, StatusOf(KELVU_LAUNCHER_NO_PREFERENCE, HandOut(Text("No such preference"))));
  } else {
    Fill(status, StatusOf(0, HandOut(found->second)));
  }
}

KELVU_LAUNCHER_ENTRY void FreeStatusData(Status_* status) {
  Enter(kFreeStatusData);
  if (status != nullptr) Release(status->message);
}

KELVU_LAUNCHER_ENTRY void FreeUserInfoData(UserInfo_* info) {
  Enter(kFreeUserInfoData);
  if (info == nullptr) return;
  for (const char* text : {info->userName, info->secondText, info->sessionInfo, info->message}) {
    Release(text);
  }
}

KELVU_LAUNCHER_ENTRY void FreeEventData(EventData_* event) {
  Enter(kFreeEventData);
  if (event == nullptr) return;
  for (const char* text : {event->text1, event->text2, event->text3, event->text4, event->text5}) {
    Release(text);
  }
}

KELVU_LAUNCHER_ENTRY void FreeUpdateExtensionsData(UpdateExtensionsData_* answer) {
  Enter(kFreeUpdateExtensionsData);
  if (answer == nullptr) return;
  Release(answer->text1);
  Release(answer->text2);
}

#ifdef KELVU_LAUNCHER_UNRESOLVED
// Defined by no library: the launcher cannot be loaded with every reference
// resolved.
extern "C" int kelvuLauncherNowhere(void);
KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherCallNowhere(void) { return kelvuLauncherNowhere(); }
#endif

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFail(const char* entry, int code,
                                                    const char* message, int times) {
  std::optional<Entry> named = EntryNamed(entry);
  if (!named || !AnswersStatus(*named) || (times != 0 && code == 0)) return -1;
  TheState().refusals[*named] = Refusal{code, Copy(message), times};
  return 0;
}

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherThrow(const char* entry, int times) {
  std::optional<Entry> named = EntryNamed(entry);
  if (!named) return -1;
  TheState().throw_times[*named] = times;
  return 0;
}

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFailFatally(const char* entry, int times) {
  std::optional<Entry> named = EntryNamed(entry);
  if (!named || (*named != kGetUserInfo2 && *named != kGetUserInfo)) return -1;
  TheState().fatal_times[*named] = times;
  return 0;
}

KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherSignIn(const char* userName, const char* secondText,
                                                       const char* sessionInfo, int firstFlag,
                                                       int secondFlag) {
  TheState().user =
      User{Copy(userName), Copy(secondText), Copy(sessionInfo), firstFlag != 0, secondFlag != 0};
}

KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherSetUpdate(const char* text1, int number,
                                                          const char* text2) {
  State& state = TheState();
  state.update_text1 = Copy(text1);
  state.update_number = number;
  state.update_text2 = Copy(text2);
}

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherFireEvent(const EventData_* event) {
  if (event == nullptr) return -1;
  // A callback may register again; only those registered before are called.
  const std::vector<Registration> registrations = TheState().registrations;
  for (const Registration& registration : registrations) {
    EventData_ record{HandOut(Copy(event->text1)), event->number1,
                      HandOut(Copy(event->text2)), HandOut(Copy(event->text3)),
                      HandOut(Copy(event->text4)), event->number2,
                      HandOut(Copy(event->text5)), event->fatal};
    registration.callback(registration.context, &record);
  }
  return static_cast<int>(registrations.size());
}

KELVU_LAUNCHER_CONTROL_EXPORT void kelvuLauncherReset(void) { TheState() = State(); }

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherCallCount(const char* entry) {
  std::optional<Entry> named = EntryNamed(entry);
  return named ? TheState().call_counts[*named] : -1;
}

KELVU_LAUNCHER_CONTROL_EXPORT const char* kelvuLauncherArgText(const char* entry, int index) {
  const Arguments* arguments = LatestArguments(entry);
  if (arguments == nullptr || index < 0 || static_cast<size_t>(index) >= arguments->texts.size()) {
    return nullptr;
  }
  const Text& text = arguments->texts[index];
  return text ? text->c_str() : nullptr;
}

KELVU_LAUNCHER_CONTROL_EXPORT long kelvuLauncherArgNumber(const char* entry, int index) {
  const Arguments* arguments = LatestArguments(entry);
  if (arguments == nullptr || index < 0 ||
      static_cast<size_t>(index) >= arguments->numbers.size()) {
    return KELVU_LAUNCHER_NO_NUMBER;
  }
  return arguments->numbers[index];
}

KELVU_LAUNCHER_CONTROL_EXPORT long kelvuLauncherPasswordLength(void) {
  return TheState().password_length;
}

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherLiveTexts(void) {
  return static_cast<int>(Ledger().live.size());
}

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherBadReleases(void) { return Ledger().bad_releases; }

KELVU_LAUNCHER_CONTROL_EXPORT int kelvuLauncherUnzeroedRecords(void) {
  return TheState().unzeroed_records;
}

// The entries must have the types the client looks them up with.
static_assert(std::is_same_v<decltype(&Login2), api::Login2Fn>);
static_assert(std::is_same_v<decltype(&Login), api::LoginFn>);
static_assert(std::is_same_v<decltype(&Logout2), api::Logout2Fn>);
static_assert(std::is_same_v<decltype(&Logout), api::LogoutFn>);
static_assert(std::is_same_v<decltype(&GetUserInfo2), api::GetUserInfo2Fn>);
static_assert(std::is_same_v<decltype(&GetUserInfo), api::GetUserInfoFn>);
static_assert(std::is_same_v<decltype(&Terminate2), api::Terminate2Fn>);
static_assert(std::is_same_v<decltype(&RegisterForEvents), api::RegisterForEventsFn>);
static_assert(std::is_same_v<decltype(&DispatchEvent), api::DispatchEventFn>);
static_assert(std::is_same_v<decltype(&CheckForUpdates), api::CheckForUpdatesFn>);
static_assert(std::is_same_v<decltype(&StorePreference), api::StorePreferenceFn>);
static_assert(std::is_same_v<decltype(&GetPreference), api::GetPreferenceFn>);
static_assert(std::is_same_v<decltype(&FreeStatusData), api::FreeStatusDataFn>);
static_assert(std::is_same_v<decltype(&FreeUserInfoData), api::FreeUserInfoDataFn>);
static_assert(std::is_same_v<decltype(&FreeEventData), api::FreeEventDataFn>);
static_assert(std::is_same_v<decltype(&FreeUpdateExtensionsData), api::FreeUpdateExtensionsDataFn>);
