#include "applet/eula_commands.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "applet/command_support.h"
#include "applet/wexalib_api.h"
#include "applet/xml_text.h"
#include "applet/zemra_applet.h"
#include "datastore/mdb_store.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "kelvunative/datastore.h"
#include "kelvunative/util_files.h"
#include "kelvunative/util_paths.h"
#include "platform/autorelease_pool.h"
#include "platform/file_manager.h"

namespace {

constexpr char kLicenseFile[] = "license.html";
constexpr char kNoLocaleList[] = "<error>Error in getting EULA Locale List</error>";
constexpr char kNoEula[] = "<error>Error in getting EULA</error>";

// Whether `path` is a folder, links followed; nullopt when nothing is there.
std::optional<bool> isFolder(const std::string& path) {
  struct stat info;
  // Any failure of stat gives nullopt, so a dangling link or a path that may not be searched
  // counts as nothing there.
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return S_ISDIR(info.st_mode);
}

// A locale names one sub-folder of the agreement folder, never a way out.
bool isLocaleFolderName(const std::string& locale) {
  // The name becomes one component of a path: "fr" passes, while "../fr" is refused for its slash
  // and ".." by name.
  return !locale.empty() && locale != "." && locale != ".." &&
         locale.find('/') == std::string::npos;
}

// "<result>", then "<locale>CODE</locale>" for each code, then "</result>".
// An empty code names no locale, and one that XML cannot hold is left out.
std::string localeList(const std::vector<std::string>& codes) {
  std::string xml = "<result>";
  for (const std::string& code : codes) {
    if (code.empty()) continue;
    // Each element is built apart from the list, so a code that fails in appendXmlText leaves no
    // half-written tag in the answer.
    std::string element = "<locale>";
    if (!appendXmlText(element, code)) {
      logger()->logWarn(kAppletCategory, "A locale that is not valid XML text is left out");
      continue;
    }
    xml += element + "</locale>";
  }
  return xml + "</result>";
}

// Makes the record on the first successful lookup and reuses it afterwards, so the other source's
// string survives. zemra_getEULA takes a null record to mean that no list has been found yet.
EulaDetails& eulaDetailsOf(ZemraSession* session) {
  if (session->eulaDetails == nullptr) session->eulaDetails = std::make_unique<EulaDetails>();
  return *session->eulaDetails;
}

char* eulaFromFolder(const EulaDetails& details, const std::string& locale) {
  if (!isLocaleFolderName(locale)) {
    logger()->logError(kAppletCategory, "The EULA locale \"%s\" names no locale folder",
                       locale.c_str());
    return newAppletString(kNoEula);
  }
  std::string text;
  // The locale comes from the request and need not be one that was listed; a file that cannot be
  // read ends in kNoEula. Base64 text holds no markup characters, so resultOf can wrap it without
  // escaping.
  if (!utilGetDataFromFileAndEncodeBase64(
          details.eulaFolderPath + "/" + locale + "/" + kLicenseFile, text)) {
    return newAppletString(kNoEula);
  }
  return resultOf(text);
}

// The product code comes from the record, but the database session is fetched from the applet
// again and checked, because the record holds no pointer to it.
char* eulaFromMediaDB(const EulaDetails& details, const std::string& locale) {
  PembSession* mediaDB = ZemraApplet::getInstance()->mediaDBSession;
  if (mediaDB == nullptr) {
    logger()->logError(kAppletCategory, "Media DB session is not created.");
    return newAppletString(kMediaDBNotFound);
  }
  std::string langCode;
  utilGetStringFromNativeString(locale.c_str(), langCode);
  kelvu::datastore::MdbCommandReads reads(mediaDB);
  const char* text = nullptr;
  int code = mdbGetEulaData(mediaDB, details.tavrinCode.c_str(), langCode.c_str(), &text);
  if (code != PEMB_OK) {
    logger()->logDebug(kAppletCategory, "mdbGetEulaData returned %d.", code);
    return newAppletString(kNoEula);
  }
  if (text == nullptr) {
    logger()->logError(kAppletCategory, "Eula returned from MDB is null...");
    return newAppletString(kNoEula);
  }
  // The stored text is handed on exactly as it is.
  return resultOf(text);
}

}  // namespace

char* zemra_getEULALocaleList(const MessageObject& message) {
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

  struct ProductCodeSource {
    const char* query;
    const char* label;
  };
  static constexpr ProductCodeSource kProductCodeSources[] = {
      {"//zemraArgs/driverTavrinCode", "Driver Tavrin Code"},
      {"//zemraArgs/tavrinCode", "Tavrin Code"},
  };
  std::string list;
  for (const ProductCodeSource& source : kProductCodeSources) {
    std::string code;
    if (!parser.stringValueForXQuery(source.query, code)) continue;
    logger()->logDebug(kAppletCategory, "%s: %s", source.label, code.c_str());
    if (getEULALocaleListFromMediaDB(code, list, session)) return newAppletString(list.c_str());
  }
  std::string folder;
  if (parser.stringValueForXQuery("//zemraArgs/eulaFolderPath", folder)) {
    logger()->logDebug(kAppletCategory, "EULA Folder Path: %s", folder.c_str());
    if (getEULALocaleListFromFolder(folder, list, session)) return newAppletString(list.c_str());
  }
  return newAppletString(kNoLocaleList);
}

char* zemra_getEULA(const MessageObject& message) {
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

  std::string locale;
  if (!parser.stringValueForXQuery("//zemraArgs/locale", locale)) {
    logger()->logError(kAppletCategory, "Cannot find the EULA locale in the data");
    return newAppletString(kInvalidParameters);
  }
  if (session->eulaDetails == nullptr) {
    logger()->logError(kAppletCategory,
                       "Cannot find the EULA details in session. zemra_getEULALocaleList not "
                       "called or returned error.");
    return newAppletString(kNoEula);
  }
  const EulaDetails& details = *session->eulaDetails;
  return details.fromFolder ? eulaFromFolder(details, locale) : eulaFromMediaDB(details, locale);
}

char* zemra_setEULA(const MessageObject& message) {
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

  const char* appName = session->appName.c_str();
  std::string locale;
  if (!parser.stringValueForXQuery("//zemraArgs/locale", locale)) {
    logger()->logError(kAppletCategory, "%sCannot find the EULA locale in the data", appName);
    return newAppletString(kInvalidParameters);
  }
  std::string leid;
  if (!parser.stringValueForXQuery("//zemraArgs/leid", leid)) {
    logger()->logWarn(kAppletCategory, "%sCannot find the LEID in the data", appName);
  }
  auto setEula =
      ZemraApplet::getInstance()->getWexalibFunction<WexaLibSetEulaFn>(KELVU_WEXALIB_SET_EULA);
  if (setEula == nullptr) {
    logger()->logFatal(kAppletCategory, "%sCannot find the set EULA function", appName);
    return newAppletString(kMethodNotFound);
  }
  int code = setEula(session->ref, locale.c_str(), leid.c_str());
  if (code != 0) return appletReturnTypeWithErrorCode(code);
  return newAppletString(kSuccess);
}

// Leaves outXml and the session alone until the list is known to have an entry, so after false the
// caller can try its next source with both unchanged.
bool getEULALocaleListFromMediaDB(std::string& code, std::string& outXml, ZemraSession* session) {
  if (session == nullptr) {
    logger()->logError(kAppletCategory, "getEULALocaleListFromMediaDB: zemraSession is NULL");
    return false;
  }
  PembSession* mediaDB = ZemraApplet::getInstance()->mediaDBSession;
  if (mediaDB == nullptr) {
    logger()->logWarn(kAppletCategory, "Media DB session is not created.");
    return false;
  }
  kelvu::datastore::MdbCommandReads reads(mediaDB);
  const char** langCodes = nullptr;
  // The order of the tests matters: langCodes is dereferenced only after the call succeeded and
  // the pointer proved non-null. A null first entry is an empty list.
  if (mdbGetEulaLanguageList(mediaDB, code.c_str(), &langCodes) != PEMB_OK ||
      langCodes == nullptr || langCodes[0] == nullptr) {
    return false;
  }
  // An empty code still makes the list a list.
  std::vector<std::string> codes;
  // A null pointer ends the array. For "en", "", null the loop appends two strings, each filled in
  // place, and localeList later drops the empty one.
  for (const char** entry = langCodes; *entry != nullptr; ++entry) {
    utilGetNativeStringFromArray(*entry, codes.emplace_back());
  }
  logger()->logTrace(kAppletCategory, "Eula list found for tavrin code: %s", code.c_str());
  // The answer is built before the session is touched, so an exception while building it keeps the
  // earlier record.
  outXml = localeList(codes);
  EulaDetails& details = eulaDetailsOf(session);
  details.tavrinCode = code;
  details.fromFolder = false;
  return true;
}

bool getEULALocaleListFromFolder(std::string folder, std::string& outXml, ZemraSession* session) {
  if (session == nullptr) {
    logger()->logError(kAppletCategory, "getEULALocaleListFromFolder: zemraSession is NULL");
    return false;
  }
  std::vector<std::string> locales;
  // False from the helper means that the path is no folder and is logged as an error; a folder
  // without locales is an ordinary outcome and gets only a trace line.
  if (!zemraUtilGetEulaLocaleList(folder, locales)) {
    logger()->logError(kAppletCategory, "Error getting Eula list in Folder : %s", folder.c_str());
    return false;
  }
  if (locales.empty()) {
    logger()->logTrace(kAppletCategory, "No Eula list found in Folder : %s", folder.c_str());
    return false;
  }
  logger()->logTrace(kAppletCategory, "Eula list found for Folder Path: %s", folder.c_str());
  outXml = localeList(locales);
  EulaDetails& details = eulaDetailsOf(session);
  details.eulaFolderPath = folder;
  details.fromFolder = true;
  return true;
}

bool zemraUtilGetEulaLocaleList(const std::string& folder, std::vector<std::string>& locales) {
  kelvu::platform::AutoreleasePool pool;
  // Comparing with true rejects nullopt as well as false. Testing the optional by itself would let
  // a plain file through, since it holds a value then.
  if (isFolder(folder) != true) return false;
  std::vector<kelvu::platform::FolderEntry> entries;
  // A folder that cannot be listed has no locales to offer.
  kelvu::platform::ListFolder(folder, &entries, nullptr);
  for (const kelvu::platform::FolderEntry& entry : entries) {
    const std::string localeFolder = folder + "/" + entry.name;
    // The second comparison needs a definite false. With "fr/license.html" a file, "fr" is listed;
    // with it missing, isFolder gives nullopt, which does not equal false, and with it a folder
    // the result is true, so neither is listed.
    if (isFolder(localeFolder) == true && isFolder(localeFolder + "/" + kLicenseFile) == false) {
      locales.push_back(entry.name);
    }
  }
  return true;
}
