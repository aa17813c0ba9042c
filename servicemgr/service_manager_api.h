#ifndef KELVU_SERVICEMGR_SERVICE_MANAGER_API_H_
#define KELVU_SERVICEMGR_SERVICE_MANAGER_API_H_

// The client of the outside service manager, which signs users in and out,
// reports on the signed-in user, carries events, checks for updates and keeps
// preferences. It reaches the service manager only through its launcher
// library, installed machine-wide at kLauncherLibraryPath below the machine
// root and loaded by the first operation that needs one of its entries.
//
// Failures of the component itself (launcher not installed or not loadable,
// an entry missing, a fatal internal error) are thrown as std::runtime_error;
// outcomes that the service manager reports come back as a code and a
// message. Nothing here logs.
//
//   std::unique_ptr<IServiceManagerAPI> manager(IServiceManagerAPI::Create(RELEASE_PRODUCT));
//   StatusResult signedIn = manager->Login(appId, user, password, false);
//   if (signedIn.code == 0) info = manager->GetUserInfo(appId);

#include <string>

namespace sarn::servicemgr::api {

inline constexpr char kLauncherLibraryPath[] =
    "/Library/Application Support/Tavrin/LumoServiceManager/lib/ServiceManager-Launcher.dylib";

// Stands for a null text from the launcher.
inline constexpr const char* EMPTY_STRING = "";
// The text of the exception for a fatal internal error of the launcher.
inline constexpr const char* FATAL_ERROR = "A fatal internal error occured";
// The text of the exception for a launcher that is not installed.
inline constexpr const char* SARN_NOT_INSTALLED = "SARN is not installed";

// The launcher library's path below the machine root (KELVU_ROOT). Throws
// std::runtime_error (SARN_NOT_INSTALLED) when the machine root is unusable.
std::string GetLibraryPath();

// Whether something is at `path`: false only when stat reports ENOENT, so a
// path that cannot be examined (a folder on the way denies access) and a
// folder count as existing.
bool fileExists(const std::string& path);

// fileExists of the launcher library's path; false when the machine root is
// unusable.
bool isServiceManagerInstalled();

// Which kind of product the service manager is asked for.
enum LixorProductCycleInfo : int {
  RELEASE_PRODUCT = 0,
  PRERELEASE_PRODUCT = 1,
};

// Texts are never null: a null text of the launcher becomes "".
struct StatusResult {
  int code = 0;  // 0 success
  std::string message;
};

struct UserInfoResult {
  std::string userName;
  std::string secondText;
  std::string sessionInfo;
  bool firstFlag = false;
  bool secondFlag = false;
  int status = 0;  // 0: the texts describe the signed-in user
  std::string message;
};

struct EventData {
  std::string text1;
  std::string text2;
  int number1 = 0;
  std::string text3;
  std::string text4;
  int number2 = 0;
  std::string text5;
};

struct UpdateExtensionsResult {
  std::string text1;
  int number = 0;
  std::string text2;
};

// Receives the events of a registration, on whatever thread the launcher
// calls from. An exception thrown by OnEvent is dropped with the event.
class IEventDataListener {
 public:
  virtual ~IEventDataListener() = 0;
  virtual void OnEvent(const EventData& event) = 0;
};
inline IEventDataListener::~IEventDataListener() = default;

// The service manager's interface. Texts go to the launcher as their
// NUL-terminated contents; what they name beyond the application identifier
// is the launcher's own business. An object holds nothing but its product
// cycle; its end (Terminate or destruction) is announced to the launcher.
// Used from one thread at a time.
class IServiceManagerAPI {
 public:
  // A new object for `cycle`, owned by the caller. Throws std::runtime_error
  // (SARN_NOT_INSTALLED) when the launcher library is not installed; never
  // answers null. Creating does not load the library.
  static IServiceManagerAPI* Create(LixorProductCycleInfo cycle);
  // The same for a release product.
  static IServiceManagerAPI* Create();

  virtual ~IServiceManagerAPI() = 0;

  // The cycle that the entries ending in "2" are told.
  virtual void SetProductCycleInfo(LixorProductCycleInfo cycle) = 0;

  // Signs the user in; code 0 when signed in.
  virtual StatusResult Login(const std::string& applicationId, const std::string& userId,
                             const std::string& password, bool persist) = 0;
  virtual StatusResult Logout(const std::string& applicationId, bool clearCredentials) = 0;
  // The signed-in user; status 0 when the texts describe one. Throws
  // std::runtime_error (FATAL_ERROR) on a fatal internal error.
  virtual UserInfoResult GetUserInfo(const std::string& applicationId) = 0;

  // `listener` stays the caller's and must outlive the registration; events
  // that the launcher reports as fatal do not reach it.
  virtual StatusResult RegisterForEvents(const std::string& applicationId,
                                         IEventDataListener* listener) = 0;
  // Passes text1, number1, text2, text3 and text4 of `event`.
  virtual StatusResult DispatchEvent(const std::string& applicationId, const EventData& event) = 0;
  virtual UpdateExtensionsResult CheckForUpdates(const std::string& applicationId,
                                                 const std::string& productCode,
                                                 const std::string& productVersion) = 0;
  // Announces the end of this object to the launcher, when it has a way to
  // hear it; destruction announces it again.
  virtual void Terminate() = 0;

  // An empty value is passed as none.
  virtual StatusResult StorePreference(const std::string& domain, const std::string& key,
                                       const std::string& value, bool machineWide) = 0;
  // Code 0: `value` receives the preference and the message is empty.
  // Otherwise `value` is emptied and the message tells why.
  virtual StatusResult GetPreference(const std::string& domain, const std::string& key,
                                     std::string& value, bool machineWide) = 0;
};
inline IServiceManagerAPI::~IServiceManagerAPI() = default;

}  // namespace sarn::servicemgr::api

#endif  // KELVU_SERVICEMGR_SERVICE_MANAGER_API_H_
