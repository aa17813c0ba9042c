#include "applet/zemra_session.h"

#include <cstdlib>

#include "applet/command_support.h"
#include "applet/wexalib_api.h"
#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "kelvunative/util_files.h"
#include "kelvunative/util_paths.h"

namespace {

constexpr char kOpenFailed[] = "<error>Error in creating new session</error>";
constexpr char kCloseFailed[] = "<error>Error in closing the session</error>";
constexpr char kSessionNotFound[] = "<error>Session not found for key</error>";

char* sessionResult(const std::string& key) { return resultOf("<session>" + key + "</session>"); }

bool isOfThisApplet(const ZemraSession& session) {
  // The registry is separate from the applet object, so entries can outlast it. A session opened
  // under generation 1 fails this test once the applet has been remade as generation 2.
  return session.appletGeneration == ZemraApplet::getInstance()->generation;
}

}  // namespace

ZemraSession::ZemraSession(const std::string& key, unsigned long generation)
    : Session(key), appletGeneration(generation) {}

ZemraSession::~ZemraSession() {
  if (!tempFolder.empty()) utilDeleteFolder(tempFolder);
  // Reset by hand so that it goes before the blocks are freed; as a member it would otherwise be
  // destroyed after this body.
  eulaDetails.reset();
  for (auto block = ownedBuffers.rbegin(); block != ownedBuffers.rend(); ++block) free(*block);
}

char* zemra_openSession(const MessageObject& message) {
  std::string key;
  if (!utilGetUUIDString(key)) {
    logger()->logFatal(kAppletCategory, "Cannot make a new key");
    return newAppletString(kOpenFailed);
  }
  logger()->logInfo(kAppletCategory, "zemra_openSession Session key : %s", key.c_str());
  ZemraApplet* applet = ZemraApplet::getInstance();
  // Both functions are looked up before a session is registered or a reference created, so a
  // failed lookup leaves nothing to undo.
  auto createRef = applet->getWexalibFunction<WexaLibCreateRefFn>(KELVU_WEXALIB_CREATE_REF);
  if (createRef == nullptr) {
    logger()->logFatal(kAppletCategory, "CreateWEXARef function not found in wexalib");
    return newAppletString(kOpenFailed);
  }
  auto getRefID = applet->getWexalibFunction<WexaLibGetRefIDFn>(KELVU_WEXALIB_GET_REF_ID);
  if (getRefID == nullptr) {
    logger()->logFatal(kAppletCategory, "GetWEXARefID function not found in wexalib");
    return newAppletString(kOpenFailed);
  }

  SessionManager* registry = SessionManager::getInstance();
  auto made = std::make_unique<ZemraSession>(key, applet->generation);
  // The registry gets the bare pointer while `made` still owns the object. If the key is refused,
  // `made` destroys the session on return; release() follows only on success.
  if (!registry->storeNewSessionForKey(key, made.get())) {
    logger()->logError(kAppletCategory, "Cannot create the new session object");
    return newAppletString(kOpenFailed);
  }
  ZemraSession* session = made.release();  // the registry's from here on
  session->sourceID = message.sourceID;
  session->sourceVersion = message.sourceVersion;
  session->windowID = message.windowID;

  session->ref = createRef();
  if (session->ref == nullptr) {
    logger()->logFatal(kAppletCategory, "WEXALibCreateRef function returned null");
    // Removing the entry destroys the session, so `session` must not be used after this.
    registry->removeSessionforKey(key);
    return newAppletString(kOpenFailed);
  }
  session->refID = getRefID(session->ref);
  logger()->logDebug(kAppletCategory, "WEXALibGetRefID function returned %ld", session->refID);
  if (session->refID == -1) {
    logger()->logFatal(kAppletCategory, "WEXALibGetRefID function returned -1");
    registry->removeSessionforKey(key);
    return newAppletString(kOpenFailed);
  }

  // Arguments that are not XML name no product; the session stands all the same.
  XMLParser parser;
  if (parseArguments(message, parser)) {
    if (parser.stringValueForXQuery("//zemraArgs/appName", session->appName)) {
      // "Demo" becomes "Demo : ", so that log lines can put the field straight before their text
      // without testing whether a name was given.
      session->appName += " : ";
    } else {
      logger()->logDebug(kAppletCategory, "Product Name not specified in data");
    }
  }
  return sessionResult(key);
}

char* zemra_closeSession(const MessageObject& message) {
  XMLParser parser;
  ZemraSession* session = nullptr;
  char* error = nullptr;
  if (!sessionFromArgs(message, &session, parser, &error)) return error;

  std::string commit;
  if (!parser.stringValueForXQuery("//zemraArgs/commit", commit)) {
    logger()->logWarn(kAppletCategory,
                   "No tag for commit status. Information would not be commited");
  }
  auto releaseRef =
      ZemraApplet::getInstance()->getWexalibFunction<WexaLibReleaseRefFn>(KELVU_WEXALIB_RELEASE_REF);
  if (releaseRef == nullptr) {
    logger()->logFatal(kAppletCategory, "%sReleaseWExaLibRef function not found in wexalib",
                    session->appName.c_str());
    return newAppletString(kCloseFailed);
  }
  int code = releaseRef(session->ref, commit == "1" ? 1 : 0);
  if (code != 0) return appletReturnTypeWithErrorCode(code);

  const std::string key = session->sessionKey;
  const std::string appName = session->appName;
  if (!SessionManager::getInstance()->removeSessionforKey(key)) {
    logger()->logError(kAppletCategory, "%sCannot close the session for key - %s", appName.c_str(),
                    key.c_str());
    return newAppletString(kCloseFailed);
  }
  return sessionResult(key);
}

namespace {

// sessionFromArgs' lookup: null on success, with the session in *out;
// otherwise the answer to give.
const char* lookUpSession(const MessageObject& message, ZemraSession** out, XMLParser& parser) {
  if (out == nullptr) {
    logger()->logError(kAppletCategory, "sessionFromArgs: zemraSession is NULL");
    return kInvalidParameters;
  }
  if (!parseArguments(message, parser)) return kInvalidParameters;
  std::string key;
  if (!parser.stringValueForXQuery("//zemraArgs/session", key)) {
    logger()->logError(kAppletCategory, "No session specified in data");
    return kSessionNotFound;
  }
  Session* entry = nullptr;
  if (!SessionManager::getInstance()->getSessionForKey(key, &entry)) {
    logger()->logError(kAppletCategory, "Cannot find the session for key - %s", key.c_str());
    return kSessionNotFound;
  }
  auto* session = dynamic_cast<ZemraSession*>(entry);
  if (session == nullptr) {
    logger()->logError(kAppletCategory, "Session is not a valid ZEMRA session");
    return kSessionNotFound;
  }
  if (!isOfThisApplet(*session)) {
    logger()->logError(kAppletCategory,
                    "The session for key - %s was opened before the applet was restarted",
                    key.c_str());
    return kSessionNotFound;
  }
  *out = session;
  return nullptr;
}

}  // namespace

bool sessionFromArgs(const MessageObject& message, ZemraSession** out, XMLParser& parser,
                     char** error) {
  const char* answer = lookUpSession(message, out, parser);
  if (answer == nullptr) return true;
  if (error != nullptr) *error = newAppletString(answer);
  return false;
}

// Fills in the addresses and the async flag only; the message name and its data are left to the
// caller. With a null session `out` stays as it was.
void messageFromSession(MessageObject& out, ZemraSession* session) {
  if (session == nullptr) {
    logger()->logError(kAppletCategory, "messageFromSession: zemraSession is NULL");
    return;
  }
  const ZemraApplet* applet = ZemraApplet::getInstance();
  out.targetType = "UI";
  out.targetID = session->sourceID;
  out.targetVersion = session->sourceVersion;
  out.windowID = session->windowID;
  out.sourceID = applet->appletID;
  out.sourceVersion = applet->appletVersion;
  out.isAsync = true;
}

bool sessionFromRefID(ZemraSession** out, long* refID) {
  logger()->logDebug(kAppletCategory, "Checking for Tavrin_WexaLib_RefID in the session list");
  if (out == nullptr) {
    logger()->logError(kAppletCategory, "sessionFromRefID: zemraSession is NULL");
    return false;
  }
  // -1 is also the refID a session starts with, so searching for it could match one that never got
  // a valid id.
  if (refID == nullptr || *refID == -1) {
    logger()->logError(kAppletCategory, "SessionKey not found");
    return false;
  }
  // findEntry reports only whether an entry matched, so the callback itself hands the session out
  // through `out`. With no match *out keeps its old value, and callers must test the returned
  // bool.
  return SessionManager::getInstance()->findEntry([&](const std::string&, Session* entry) {
    auto* session = dynamic_cast<ZemraSession*>(entry);
    // The null test has to come first, as the other two read the session. The generation is
    // compared as well as the id: a session with refID 7 from an earlier applet object is passed
    // over when 7 is sought now.
    if (session == nullptr || !isOfThisApplet(*session) || session->refID != *refID) return false;
    *out = session;
    return true;
  });
}
