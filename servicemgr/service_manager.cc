// The service-manager interface over the launcher's entries: the wrappers
// that resolve and call them, and the conversions of the launcher's records
// into results.

#include "servicemgr/service_manager.h"

#include <cxxabi.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace sarn::servicemgr::api {
namespace {

bool isRelease(LixorProductCycleInfo cycle) { return cycle == RELEASE_PRODUCT; }

// A record for the launcher to fill, padding included.
template <typename Record>
void zero(Record& record) {
  std::memset(&record, 0, sizeof(record));
}

// `cache` holding the entry `name`, or the resolve error.
template <typename Function>
Function entry(const char* name, Function& cache) {
  // The callers pass a function-local static as `cache`, so the pointer outlives the call. An
  // entry that cannot be resolved leaves here by exception, before a null pointer could be called.
  resolveOrThrow(name, cache);
  return cache;
}

// What `preferred` (a call of an entry ending in "2") answers; when it
// throws anything at all (normally the resolve error of a launcher without
// that entry), what `fallback` (its plain twin) answers, whose own errors
// propagate. A thread's cancellation is let through.
template <typename Preferred, typename Fallback>
auto preferringTwo(Preferred preferred, Fallback fallback) -> decltype(fallback()) {
  try {
    return preferred();
  } catch (abi::__forced_unwind&) {
    // glibc carries out a thread's cancellation as this exception and aborts the process when a
    // handler swallows it, so this clause must stand before the catch-all.
    throw;
  } catch (...) {
  }
  // Stands outside the try block, which is why errors of the plain entry reach the caller.
  return fallback();
}

// Building a std::string from a null pointer is undefined, so the launcher's texts must pass
// through here before they are copied.
std::string textOf(const char* text) { return text != nullptr ? text : EMPTY_STRING; }

// Copies the launcher's record into a result, then hands the record once to
// its release entry, also when copying failed.
template <typename Result, typename Record>
Result copyThenRelease(Record& record, void (*release)(Record*), Result (*copy)(const Record&)) {
  // The optional lets the result be built inside the try block and still be there after the
  // release.
  std::optional<Result> result;
  try {
    result.emplace(copy(record));
  } catch (...) {
    release(&record);
    throw;
  }
  // Kept out of the try block: the release throws when its Free entry cannot be resolved, and
  // inside the block the handler would then release the record a second time. In that case the
  // copied result is lost and the caller gets the error.
  release(&record);
  return std::move(*result);
}

StatusResult copyStatus(const Status_& status) {
  return StatusResult{status.code, textOf(status.message)};
}

// `fatal` is not carried over; convertUserInfo checks it in the record itself.
UserInfoResult copyUserInfo(const UserInfo_& info) {
  UserInfoResult result;
  result.userName = textOf(info.userName);
  result.secondText = textOf(info.secondText);
  result.sessionInfo = textOf(info.sessionInfo);
  // The comparison turns any non-zero byte into true: 2 and 255 both give true, 0 gives false.
  result.firstFlag = info.firstFlag != 0;
  result.secondFlag = info.secondFlag != 0;
  result.status = info.status;
  result.message = textOf(info.message);
  return result;
}

EventData copyEvent(const EventData_& record) {
  EventData event;
  event.text1 = textOf(record.text1);
  event.text2 = textOf(record.text2);
  event.number1 = record.number1;
  event.text3 = textOf(record.text3);
  event.text4 = textOf(record.text4);
  event.number2 = record.number2;
  event.text5 = textOf(record.text5);
  return event;
}

UpdateExtensionsResult copyUpdate(const UpdateExtensionsData_& answer) {
  return UpdateExtensionsResult{textOf(answer.text1), answer.number, textOf(answer.text2)};
}

// Takes the record by reference because the release entry needs its address; the record's pointers
// must not be used afterwards.
StatusResult convertStatus(Status_& status) {
  return copyThenRelease(status, ServiceManager::DoFreeStatusData, copyStatus);
}

void throwIfFatal(int32_t fatal) {
  if (fatal != 0) throw std::runtime_error(FATAL_ERROR);
}

UserInfoResult convertUserInfo(UserInfo_& info) {
  UserInfoResult result = copyThenRelease(info, ServiceManager::DoFreeUserInfo, copyUserInfo);
  // Checked after the release, so that a fatal record has its texts freed before the exception
  // leaves. This relies on the Free entry leaving the record's own words alone.
  throwIfFatal(info.fatal);
  return result;
}

EventData convertEvent(EventData_& record) {
  EventData event = copyThenRelease(record, ServiceManager::DoFreeEventData, copyEvent);
  throwIfFatal(record.fatal);
  return event;
}

// What the launcher calls for each event of a registration; `context` is the
// listener, if any. The record is released in every case. Nothing may
// travel back into the launcher: an event that cannot be converted (a fatal
// one above all) or that the listener fails on is dropped.
void eventDataCallback(void* context, EventData_* record) noexcept {
  if (record == nullptr) return;
  try {
    // Done even without a listener, since this conversion is what releases the record.
    EventData event = convertEvent(*record);
    // The listener gets a copy that no longer depends on the launcher's record, so it may throw
    // without leaking the record. The reference itself is good only during OnEvent.
    if (context != nullptr) static_cast<IEventDataListener*>(context)->OnEvent(event);
  } catch (...) {
  }
}

}  // namespace

// Nothing here keeps the pointer, so the caller owns the object. It is never null: a missing
// launcher shows as an exception from the constructor.
IServiceManagerAPI* IServiceManagerAPI::Create(LixorProductCycleInfo cycle) {
  return new ServiceManager(cycle);
}

IServiceManagerAPI* IServiceManagerAPI::Create() { return new ServiceManager(); }

// Tests only that the library's file is there; loading waits for the first Resolve, so a library
// that fails to load shows up later, as a resolve error. When this throws, the destructor does not
// run and Terminate2 is not called.
ServiceManager::ServiceManager(LixorProductCycleInfo productCycle) : cycle(productCycle) {
  if (!isServiceManagerInstalled()) throw std::runtime_error(SARN_NOT_INSTALLED);
}

ServiceManager::ServiceManager() : ServiceManager(RELEASE_PRODUCT) {}

// Runs after an explicit Terminate as well, so Terminate2 can be called more than once for one
// object.
ServiceManager::~ServiceManager() { DoTerminate(); }

void ServiceManager::SetProductCycleInfo(LixorProductCycleInfo productCycle) {
  // Takes effect with the next Login, Logout or GetUserInfo, which read `cycle` at the time of the
  // call; the other calls do not use it.
  cycle = productCycle;
}

StatusResult ServiceManager::Login(const std::string& applicationId, const std::string& userId,
                                   const std::string& password, bool persist) {
  // The c_str pointers are valid only until this method returns. A refused login comes back as a
  // non-zero code in the result; exceptions are for entries that cannot be resolved.
  Status_ status = DoLogin(applicationId.c_str(), userId.c_str(), password.c_str(), persist, cycle);
  return convertStatus(status);
}

StatusResult ServiceManager::Logout(const std::string& applicationId, bool clearCredentials) {
  Status_ status = DoLogout(applicationId.c_str(), clearCredentials, cycle);
  return convertStatus(status);
}

UserInfoResult ServiceManager::GetUserInfo(const std::string& applicationId) {
  UserInfo_ info = DoGetUserInfo(applicationId.c_str(), cycle);
  return convertUserInfo(info);
}

// The launcher receives the raw `listener` pointer and hands it back with each event, so the
// listener must stay alive for as long as events can arrive. Null is accepted: events are then
// released and dropped.
StatusResult ServiceManager::RegisterForEvents(const std::string& applicationId,
                                               IEventDataListener* listener) {
  Status_ status;
  // With the record zeroed, an entry that writes nothing yields code 0 and an empty message rather
  // than stray pointers passed to the release.
  zero(status);
  DoRegisterForEvents(applicationId.c_str(), listener, &status);
  return convertStatus(status);
}

StatusResult ServiceManager::DispatchEvent(const std::string& applicationId,
                                           const EventData& event) {
  // number2, text5 and fatal are not passed: they stay zero.
  EventData_ record;
  zero(record);
  // The record borrows the texts of `event`, which outlives the call. It must not go to
  // DoFreeEventData, which is for texts that the launcher owns; only `status` is released.
  record.text1 = event.text1.c_str();
  record.number1 = event.number1;
  record.text2 = event.text2.c_str();
  record.text3 = event.text3.c_str();
  record.text4 = event.text4.c_str();
  Status_ status;
  zero(status);
  DoDispatchEvent(applicationId.c_str(), &record, &status);
  return convertStatus(status);
}

UpdateExtensionsResult ServiceManager::CheckForUpdates(const std::string& applicationId,
                                                       const std::string& productCode,
                                                       const std::string& productVersion) {
  UpdateExtensionsData_ answer;
  zero(answer);
  DoCheckForUpdates(applicationId.c_str(), productCode.c_str(), productVersion.c_str(), &answer);
  // This answer has no code and no fatal word: if the launcher leaves it untouched, the caller
  // sees empty texts and the number 0.
  return copyThenRelease(answer, DoFreeUpdateExtensionsData, copyUpdate);
}

void ServiceManager::Terminate() { DoTerminate(); }

StatusResult ServiceManager::StorePreference(const std::string& domain, const std::string& key,
                                             const std::string& value, bool machineWide) {
  Status_ status;
  zero(status);
  // An empty value travels as a null pointer, the form that the entry's type names for it; "abc"
  // travels as its text.
  DoStorePreference(domain.c_str(), key.c_str(), value.empty() ? nullptr : value.c_str(),
                    machineWide, &status);
  return convertStatus(status);
}

StatusResult ServiceManager::GetPreference(const std::string& domain, const std::string& key,
                                           std::string& value, bool machineWide) {
  Status_ status;
  zero(status);
  DoGetPreference(domain.c_str(), key.c_str(), machineWide, &status);
  StatusResult result = convertStatus(status);
  // On success the launcher returns the value in the message field. Code 0 with message "dark"
  // gives `value` "dark" and an empty message; code 5 with message "no key" empties `value` and
  // keeps the message. An exception before this point leaves `value` as it was.
  if (result.code == 0) {
    value = std::move(result.message);
    // A moved-from string has an unspecified content, so it is emptied explicitly.
    result.message.clear();
  } else {
    value.clear();
  }
  return result;
}

Status_ ServiceManager::DoLogin(const char* applicationId, const char* userId, const char* password,
                                bool persist, LixorProductCycleInfo productCycle) {
  // One cache per entry, shared by all ServiceManager objects in the process, as is the library
  // handle behind them.
  static Login2Fn login2 = nullptr;
  static LoginFn login = nullptr;
  return preferringTwo(
      [&] {
        // The flag is computed from the cycle on each call: RELEASE_PRODUCT passes true, any other
        // value false. The plain twin below has no such parameter, so the cycle is lost there.
        return entry(kLogin2Entry, login2)(applicationId, userId, password, persist,
                                           isRelease(productCycle));
      },
      [&] { return entry(kLoginEntry, login)(applicationId, userId, password, persist); });
}

Status_ ServiceManager::DoLogout(const char* applicationId, bool clearCredentials,
                                 LixorProductCycleInfo productCycle) {
  static Logout2Fn logout2 = nullptr;
  static LogoutFn logout = nullptr;
  return preferringTwo(
      [&] {
        return entry(kLogout2Entry, logout2)(applicationId, clearCredentials,
                                             isRelease(productCycle));
      },
      [&] { return entry(kLogoutEntry, logout)(applicationId, clearCredentials); });
}

UserInfo_ ServiceManager::DoGetUserInfo(const char* applicationId,
                                        LixorProductCycleInfo productCycle) {
  static GetUserInfo2Fn getUserInfo2 = nullptr;
  static GetUserInfoFn getUserInfo = nullptr;
  // Both lambdas must answer the same record type, because the result type is taken from the
  // fallback.
  return preferringTwo(
      [&] { return entry(kGetUserInfo2Entry, getUserInfo2)(applicationId, isRelease(productCycle)); },
      [&] { return entry(kGetUserInfoEntry, getUserInfo)(applicationId); });
}

void ServiceManager::DoRegisterForEvents(const char* applicationId, IEventDataListener* listener,
                                         Status_* status) {
  static RegisterForEventsFn registerForEvents = nullptr;
  // `listener` turns into the void pointer from exactly IEventDataListener*, the type that
  // eventDataCallback casts back to; passing a derived type's pointer here could give a wrong
  // address.
  entry(kRegisterForEventsEntry, registerForEvents)(applicationId, eventDataCallback, listener,
                                                    status);
}

void ServiceManager::DoDispatchEvent(const char* applicationId, EventData_* event,
                                     Status_* status) {
  static DispatchEventFn dispatchEvent = nullptr;
  entry(kDispatchEventEntry, dispatchEvent)(applicationId, event, status);
}

void ServiceManager::DoCheckForUpdates(const char* applicationId, const char* productCode,
                                       const char* productVersion, UpdateExtensionsData_* answer) {
  static CheckForUpdatesFn checkForUpdates = nullptr;
  entry(kCheckForUpdatesEntry, checkForUpdates)(applicationId, productCode, productVersion, answer);
}

void ServiceManager::DoTerminate() {
  // Optional, and looked up afresh each time: a launcher without it is no error.
  auto terminate = reinterpret_cast<Terminate2Fn>(Resolve(kTerminate2Entry));
  if (terminate != nullptr) terminate();
}

void ServiceManager::DoStorePreference(const char* domain, const char* key, const char* value,
                                       bool machineWide, Status_* status) {
  static StorePreferenceFn storePreference = nullptr;
  entry(kStorePreferenceEntry, storePreference)(domain, key, value, machineWide, status);
}

void ServiceManager::DoGetPreference(const char* domain, const char* key, bool machineWide,
                                     Status_* status) {
  static GetPreferenceFn getPreference = nullptr;
  entry(kGetPreferenceEntry, getPreference)(domain, key, machineWide, status);
}

// This and the three release functions below are handed to copyThenRelease as plain function
// pointers, so they must stay static members that take just the record.
void ServiceManager::DoFreeStatusData(Status_* status) {
  static FreeStatusDataFn freeStatusData = nullptr;
  entry(kFreeStatusDataEntry, freeStatusData)(status);
}

void ServiceManager::DoFreeUserInfo(UserInfo_* info) {
  static FreeUserInfoDataFn freeUserInfoData = nullptr;
  entry(kFreeUserInfoDataEntry, freeUserInfoData)(info);
}

void ServiceManager::DoFreeEventData(EventData_* event) {
  static FreeEventDataFn freeEventData = nullptr;
  // When this entry cannot be resolved, the error ends in eventDataCallback and the listener does
  // not get the event.
  entry(kFreeEventDataEntry, freeEventData)(event);
}

void ServiceManager::DoFreeUpdateExtensionsData(UpdateExtensionsData_* answer) {
  static FreeUpdateExtensionsDataFn freeUpdateExtensionsData = nullptr;
  entry(kFreeUpdateExtensionsDataEntry, freeUpdateExtensionsData)(answer);
}

}  // namespace sarn::servicemgr::api
