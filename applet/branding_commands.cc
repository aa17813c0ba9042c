#include "applet/branding_commands.h"

#include <sys/stat.h>
#include <unistd.h>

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

// Whether `path` is still a temporary folder as this process makes them: a
// folder itself (not a link), of the effective user, open to nobody else.
bool IsOwnTemporaryFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

char* zemra_getMediaBranding(const MessageObject& message) {
  if (ZemraApplet::getInstance()->mediaDBSession == nullptr) {
    logger()->logWarn(kAppletCategory, "Error Media session is not created, use fallback.");
    return newAppletString(kMediaDBNotFound);
  }
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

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
  // A folder that has gone (a cleaner removed it) is never made again by its
  // path, where anyone may have put something meanwhile: the session takes
  // a new one, made as the first was, and leaves the old path alone.
  if (!session->tempFolder.empty() && !IsOwnTemporaryFolder(session->tempFolder)) {
    session->tempFolder.clear();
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
