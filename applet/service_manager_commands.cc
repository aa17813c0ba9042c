/*
 * Signs a user in and fetches the signed-in user's information through the outside service
 * manager, answering with small XML strings. Both handlers check their arguments first, so a
 * missing required one is answered before the manager is made or asked. They then turn the leid
 * into a product cycle and pass it to signIn or userInfoResult, which take the shared manager from
 * serviceManagerFor, query it and build the result with appendElement. Exceptions from the manager
 * end in those two functions and become error answers.
 */
#include "applet/service_manager_commands.h"

#include <optional>

#include "applet/command_support.h"
#include "applet/xml_text.h"
#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/external_gateway.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"

namespace api = sarn::servicemgr::api;

namespace {

constexpr char kSarnError[] = "<error>SARN Error</error>";
constexpr char kLoginError[] = "<error>Error in Login</error>";

// The applet's service-manager object, made for `cycle` when there is none
// yet; null, logged, when none could be made. Throws what Create throws (the
// field then stays null, so the next command tries again).
api::IServiceManagerAPI* serviceManagerFor(api::LixorProductCycleInfo cycle) {
  ZemraApplet* applet = ZemraApplet::getInstance();
  // The cycle counts only while the field is null. If the first command's leid ends in "PR", a
  // later command with a release leid still gets the manager made for pre-release.
  if (applet->serviceManager == nullptr) {
    applet->serviceManager.reset(api::IServiceManagerAPI::Create(cycle));
  }
  if (applet->serviceManager == nullptr) {
    logger()->logError(kAppletCategory, "Error in creating IServiceManagerAPI");
  }
  return applet->serviceManager.get();
}

// The signed-in user; nullopt, logged, when the service manager reports a
// failure. The session information itself is never logged.
std::optional<api::UserInfoResult> signedInUser(api::IServiceManagerAPI& manager) {
  api::UserInfoResult info = manager.GetUserInfo(kHostApplicationID);
  if (info.status != 0) {
    logger()->logError(kAppletCategory, "Error in GetUserInfo: '%d' return message string: '%s'",
                       info.status, info.message.c_str());
    return std::nullopt;
  }
  logger()->logInfo(kAppletCategory, "Received the session information from SARN");
  return info;
}

// Appends "<name>", `text` as XML character data and "</name>"; false,
// logged, when XML cannot hold the text.
bool appendElement(std::string& out, const char* name, const std::string& text) {
  // Built apart from `out`, so that a refused text does not leave an opening tag without its end
  // in the caller's result.
  std::string element = std::string("<") + name + ">";
  if (!appendXmlText(element, text)) {
    logger()->logError(kAppletCategory, "The %s from SARN is not valid XML text", name);
    return false;
  }
  out += element + "</" + name + ">";
  return true;
}

// The sign-in's result, from the service-manager stage.
std::string signIn(api::LixorProductCycleInfo cycle, const std::string& userID,
                   const std::string& password, bool persist) {
  try {
    api::IServiceManagerAPI* manager = serviceManagerFor(cycle);
    if (manager == nullptr) return kSarnError;
    api::StatusResult login = manager->Login(kHostApplicationID, userID, password, persist);
    // Only a refused sign-in gets kLoginError. When the sign-in succeeds but the user information
    // cannot be had, the answer is kSarnError, although Login has already taken effect.
    if (login.code != 0) {
      logger()->logError(kAppletCategory, "Error in Login: '%d' return message string: '%s'",
                         login.code, login.message.c_str());
      return kLoginError;
    }
    std::optional<api::UserInfoResult> info = signedInUser(*manager);
    std::string result = "<result>";
    // `info` is tested first, so its fields are read only when it holds a value. The half-built
    // result is dropped on failure.
    if (!info || !appendElement(result, "sessionInfo", info->sessionInfo)) return kSarnError;
    return result + "</result>";
  } catch (...) {
    // Covers a throw from making the manager as well as from its calls; the host gets the same
    // answer as for a reported failure.
    logger()->logError(kAppletCategory, "Some error occured in Login");
    return kSarnError;
  }
}

// The user-information result, from the service-manager stage; nullopt on
// any failure.
std::optional<std::string> userInfoResult(api::LixorProductCycleInfo cycle) {
  try {
    api::IServiceManagerAPI* manager = serviceManagerFor(cycle);
    if (manager == nullptr) return std::nullopt;
    std::optional<api::UserInfoResult> info = signedInUser(*manager);
    std::string result = "<result>";
    if (!info || !appendElement(result, "sessionInfo", info->sessionInfo) ||
        !appendElement(result, "userName", info->userName)) {
      return std::nullopt;
    }
    return result + "</result>";
  } catch (...) {
    logger()->logError(kAppletCategory, "Some error occured in Getting User Info");
    return std::nullopt;
  }
}

// Reads the argument "//zemraArgs/<name>"; false, logged, when it is missing.
bool requiredArgument(XMLParser& parser, const char* name, std::string& value) {
  // For "leid" the query is "//zemraArgs/leid". The failure line logs the argument's name and not
  // its value, which matters since the password is read here too.
  if (parser.stringValueForXQuery(std::string("//zemraArgs/") + name, value)) return true;
  logger()->logError(kAppletCategory, "Cannot find the %s in the data", name);
  return false;
}

// The asynchronous answer to `request`, addressed to its screen.
MessageObject replyTo(const MessageObject& request) {
  const ZemraApplet* applet = ZemraApplet::getInstance();
  MessageObject reply;
  reply.targetType = "UI";
  // Source and target swap: the screen that sent the request becomes the target, and the applet
  // becomes the source.
  reply.targetID = request.sourceID;
  reply.targetVersion = request.sourceVersion;
  reply.windowID = request.windowID;
  reply.sourceID = applet->appletID;
  reply.sourceVersion = applet->appletVersion;
  reply.message = "zemraui_sarnInfo";
  reply.isAsync = true;
  reply.enableLog = false;
  return reply;
}

}  // namespace

api::LixorProductCycleInfo getLixorProductCycleInfoFromLeid(std::string& leid) {
  logger()->logDebug(kAppletCategory, "Comparing leid : %s", leid.c_str());
  // The size is unsigned, so for a one-character leid size() - 2 would wrap round to a huge index.
  // Short leids therefore count as release.
  if (leid.size() < 2) return api::RELEASE_PRODUCT;
  // Compares with the capital and its small letter: 'P' - 'A' + 'a' is 80 - 65 + 97 = 112, which
  // is 'p'. So "x1pR" is pre-release and "PRx" is release.
  auto is = [](char c, char upper) { return c == upper || c == upper - 'A' + 'a'; };
  if (!is(leid[leid.size() - 2], 'P') || !is(leid.back(), 'R')) return api::RELEASE_PRODUCT;
  logger()->logDebug(kAppletCategory, "Given leid is PRERELEASE leid");
  return api::PRERELEASE_PRODUCT;
}

char* zemra_sarnLogin(const MessageObject& message) {
  XMLParser parser;
  std::string userID;
  std::string password;
  if (!parseArguments(message, parser) || !requiredArgument(parser, "userID", userID) ||
      !requiredArgument(parser, "password", password)) {
    return newAppletString(kInvalidParameters);
  }
  std::string persistText;
  bool persist = false;
  if (parser.stringValueForXQuery("//zemraArgs/persistCredentials", persistText)) {
    // Only the exact text "1" persists; "true" does not. A missing flag is no error and leaves
    // `persist` false.
    persist = persistText == "1";
  } else {
    logger()->logWarn(kAppletCategory, "Cannot find the persistCredentials flag key in the data");
  }
  std::string leid;
  if (!requiredArgument(parser, "leid", leid)) return newAppletString(kInvalidParameters);
  api::LixorProductCycleInfo cycle = getLixorProductCycleInfoFromLeid(leid);
  return newAppletString(signIn(cycle, userID, password, persist).c_str());
}

char* zemra_sarnRetrieveInfo(const MessageObject& message) {
  MessageObject reply = replyTo(message);
  XMLParser parser;
  std::string leid;
  if (!parseArguments(message, parser) || !requiredArgument(parser, "leid", leid)) {
    return newAppletString(kInvalidParameters);
  }
  api::LixorProductCycleInfo cycle = getLixorProductCycleInfoFromLeid(leid);
  // A missing value becomes the error text here, so the message and the returned string below
  // carry the same answer.
  const std::string result = userInfoResult(cycle).value_or(kSarnError);
  // The message comes on top of the returned string, not in its place. Invalid parameters have
  // returned by now, so they are answered by the return value alone.
  if (message.isAsync) {
    reply.xmlData = result;
    ExternalGateway::getInstance()->CallAppletSwf_Async(reply);
  }
  return newAppletString(result.c_str());
}
