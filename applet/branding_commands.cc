#include "applet/branding_commands.h"

#include <climits>
#include <cstring>

#include "applet/command_support.h"
#include "applet/xml_text.h"
#include "applet/zemra_applet.h"
#include "datastore/mdb_store.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "kelvunative/datastore.h"
#include "kelvunative/util_files.h"
#include "kelvunative/util_paths.h"

namespace {

constexpr char kNoBranding[] = "<error/>";

}  // namespace

char* zemra_getMediaBranding(const MessageObject& message) {
  if (ZemraApplet::getInstance()->mediaDBSession == nullptr) {
    logger()->logWarn(kAppletCategory, "Error Media session is not created, use fallback.");
    return newAppletString(kMediaDBNotFound);
  }
  XMLParser parser;
  ZemraSession* session = nullptr;
  if (char* error = sessionFromArgs(message, &session, parser)) return error;

  std::string code;
  if (!parser.stringValueForXQuery("//zemraArgs/tavrinCode", code)) {
    logger()->logError(kAppletCategory, "Cannot find the tavrin Code in the data");
    return newAppletString(kInvalidParameters);
  }
  logger()->logDebug(kAppletCategory, "Tavrin Code: %s", code.c_str());
  std::string resourceType;
  if (!parser.stringValueForXQuery("//zemraArgs/resourceType", resourceType)) {
    logger()->logError(kAppletCategory, "Cannot find the resource Type in the data");
    return newAppletString(kInvalidParameters);
  }
  std::string path;
  if (!getMediaBranding(session, code, resourceType, path)) return newAppletString(kNoBranding);
  std::string escapedPath;
  if (!appendXmlText(escapedPath, path)) return newAppletString(kNoBranding);
  return resultOf(escapedPath);
}

bool getMediaBranding(ZemraSession* session, std::string code, std::string resourceType,
                      std::string& outPath) {
  if (session == nullptr) return false;
  PembSession* mediaDB = ZemraApplet::getInstance()->mediaDBSession;
  kelvu::datastore::MdbCommandReads reads(mediaDB);
  const char* data = nullptr;
  int result = mdbGetBrandingData(mediaDB, code.c_str(), resourceType.c_str(), &data);
  if (result != PEMB_OK || data == nullptr) {
    logger()->logDebug(kAppletCategory,
                       "Error In getMediaBranding for :%s: resource:%s Pemb error:%d: or NULL data",
                       code.c_str(), resourceType.c_str(), result);
    return false;
  }
  // A failure leaves the folder unmade; the next request tries again.
  if (session->tempFolder.empty()) utilCreateAndGetTempFolderPath(session->tempFolder);
  // The length passed counts the text's terminating NUL.
  const size_t length = strlen(data);
  if (length >= static_cast<size_t>(INT_MAX)) return false;
  std::string path;
  if (!utilCreateTempFileAtFolderWithBase64Data(data, static_cast<int>(length + 1),
                                                session->tempFolder, nullptr, path)) {
    return false;
  }
  utilGetStringFromNativeString(path.c_str(), outPath);
  return true;
}
