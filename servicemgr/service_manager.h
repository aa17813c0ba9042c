#ifndef KELVU_SERVICEMGR_SERVICE_MANAGER_H_
#define KELVU_SERVICEMGR_SERVICE_MANAGER_H_

#include <string>

#include "servicemgr/launcher_api.h"
#include "servicemgr/service_manager_api.h"

namespace sarn::servicemgr::api {

// The one implementation of IServiceManagerAPI, over the launcher's entries.
//
// Each Do wrapper calls one entry and keeps the entry's address in a cache
// word of its own, filled by the first successful lookup and kept for the
// life of the process; a missing entry is looked up again at each attempt.
// The wrappers with a fallback call the entry ending in "2" first and its
// plain twin when anything is thrown there, the resolve error above all.
class ServiceManager : public IServiceManagerAPI {
 public:
  // Throw std::runtime_error (SARN_NOT_INSTALLED) without the launcher file.
  explicit ServiceManager(LixorProductCycleInfo cycle);
  ServiceManager();
  // Announces the end to the launcher (DoTerminate).
  ~ServiceManager() override;

  void SetProductCycleInfo(LixorProductCycleInfo cycle) override;
  StatusResult Login(const std::string& applicationId, const std::string& userId,
                     const std::string& password, bool persist) override;
  StatusResult Logout(const std::string& applicationId, bool clearCredentials) override;
  UserInfoResult GetUserInfo(const std::string& applicationId) override;
  StatusResult RegisterForEvents(const std::string& applicationId,
                                 IEventDataListener* listener) override;
  StatusResult DispatchEvent(const std::string& applicationId, const EventData& event) override;
  UpdateExtensionsResult CheckForUpdates(const std::string& applicationId,
                                         const std::string& productCode,
                                         const std::string& productVersion) override;
  void Terminate() override;
  StatusResult StorePreference(const std::string& domain, const std::string& key,
                               const std::string& value, bool machineWide) override;
  StatusResult GetPreference(const std::string& domain, const std::string& key, std::string& value,
                             bool machineWide) override;

  // The address of the launcher's entry `name`; null when the library did
  // not load or has no such entry. The first call of the process loads the
  // library (RTLD_LAZY | RTLD_LOCAL; as root, only when nobody but root can
  // change it); a failed load is final, and the library is never closed.
  // Never throws.
  static void* Resolve(const char* name);

  static Status_ DoLogin(const char* applicationId, const char* userId, const char* password,
                         bool persist, LixorProductCycleInfo cycle);
  static Status_ DoLogout(const char* applicationId, bool clearCredentials,
                          LixorProductCycleInfo cycle);
  static UserInfo_ DoGetUserInfo(const char* applicationId, LixorProductCycleInfo cycle);
  static void DoRegisterForEvents(const char* applicationId, IEventDataListener* listener,
                                  Status_* status);
  static void DoDispatchEvent(const char* applicationId, EventData_* event, Status_* status);
  static void DoCheckForUpdates(const char* applicationId, const char* productCode,
                                const char* productVersion, UpdateExtensionsData_* answer);
  // Calls Terminate2 when the launcher has it; looked up at every call.
  static void DoTerminate();
  static void DoStorePreference(const char* domain, const char* key, const char* value,
                                bool machineWide, Status_* status);
  static void DoGetPreference(const char* domain, const char* key, bool machineWide,
                              Status_* status);
  static void DoFreeStatusData(Status_* status);
  static void DoFreeUserInfo(UserInfo_* info);
  static void DoFreeEventData(EventData_* event);
  static void DoFreeUpdateExtensionsData(UpdateExtensionsData_* answer);

 private:
  LixorProductCycleInfo cycle = RELEASE_PRODUCT;
};

// Throws the resolve error for the entry `name`: std::runtime_error
// "SARN Lib resolve error. Function not found:  " followed by the name.
[[noreturn]] void throwResolveError(const char* name);

// Makes sure that `cache` holds the address of the launcher's entry `name`:
// an address already there is kept without a lookup; otherwise the entry is
// resolved into it, and the resolve error thrown when it cannot be.
template <typename Function>
void resolveOrThrow(const char* name, Function& cache) {
  if (cache != nullptr) return;
  cache = reinterpret_cast<Function>(ServiceManager::Resolve(name));
  if (cache == nullptr) throwResolveError(name);
}

}  // namespace sarn::servicemgr::api

#endif  // KELVU_SERVICEMGR_SERVICE_MANAGER_H_
