#include "applet/proxy_commands.h"

#include <string.h>

#include <string>

#include "applet/command_support.h"
#include "applet/wexalib_api.h"
#include "applet/zemra_applet.h"
#include "applet/zemra_session.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"

namespace {

// A text whose bytes are cleared when it goes.
struct ClearedText {
  // explicit_bzero is used because a plain memset just before destruction may be optimised away.
  // The destructor body runs before the member is destroyed, so the buffer is still owned here.
  ~ClearedText() { explicit_bzero(text.data(), text.size()); }
  std::string text;
};

// A record that starts all zero, so that no stray byte reaches the library,
// and whose password bytes are cleared when it goes.
struct ClearedCredentials {
  ~ClearedCredentials() { explicit_bzero(record.userPassword, sizeof(record.userPassword)); }
  ProxyCredentials record{};
};

// Copies `text` with its NUL into the array; false, copying nothing, when
// it is longer than KELVU_PROXY_CREDENTIALS_TEXT_MAX bytes.
bool copyText(char (&array)[KELVU_PROXY_CREDENTIALS_TEXT_MAX + 1], const std::string& text) {
  // The array has one byte more than the maximum, for the NUL: a text of exactly the maximum
  // length fills it, and one byte more is refused rather than cut short.
  if (text.size() > KELVU_PROXY_CREDENTIALS_TEXT_MAX) return false;
  memcpy(array, text.c_str(), text.size() + 1);
  return true;
}

char* invalidArgument(const char* line) {
  logger()->logError(kAppletCategory, "%s", line);
  return newAppletString(kInvalidParameters);
}

}  // namespace

char* zemra_setCredentialsForProxy(const MessageObject& message) {
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

  std::string userName;
  if (!parser.stringValueForXQuery("//zemraArgs/userName", userName)) {
    return invalidArgument("Invalid argument for user name in setCredentialsForProxy");
  }
  ClearedText password;
  if (!parser.stringValueForXQuery("//zemraArgs/userPassword", password.text)) {
    return invalidArgument("Invalid argument for user password in setCredentialsForProxy");
  }
  std::string saveOnDisk;
  if (!parser.stringValueForXQuery("//zemraArgs/saveOnDisk", saveOnDisk)) {
    return invalidArgument("Invalid argument for save on disk in setCredentialsForProxy");
  }
  const char* appName = session->appName.c_str();
  auto setCredentials = ZemraApplet::getInstance()->getWexalibFunction<WexaLibSetCredentialsForProxyFn>(
      KELVU_WEXALIB_SET_CREDENTIALS_FOR_PROXY);
  if (setCredentials == nullptr) {
    logger()->logFatal(kAppletCategory, "%sCannot find the SetCredentialsForProxy function", appName);
    return newAppletString(kMethodNotFound);
  }

  ClearedCredentials credentials;
  const bool nameFits = copyText(credentials.record.userName, userName);
  const bool passwordFits = copyText(credentials.record.userPassword, password.text);
  if (!nameFits || !passwordFits) {
    logger()->logError(kAppletCategory, "%sFailed in struct creation in setCredentialsForProxy",
                       appName);
    return newAppletString(kZemraError);
  }
  credentials.record.saveOnDisk = saveOnDisk != "0";
  int code = setCredentials(session->ref, &credentials.record);
  if (code != 0) return appletReturnTypeWithErrorCode(code);
  logger()->logInfo(kAppletCategory, "Authentication details set successfully");
  return newAppletString(kSuccess);
}
