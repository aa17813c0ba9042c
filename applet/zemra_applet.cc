/*
 * Makes, keeps and ends the process's one applet object, and gives the commands access to what it
 * holds. The first getInstance call builds the object, which opens the media database, and then
 * registers the command handlers by name. The workflow library is loaded later, when a command
 * first looks up a function in it. freeInstance undoes all this, and a later getInstance starts
 * again with a new generation number.
 */
#include "applet/zemra_applet.h"

#include <string>

#include "applet/branding_commands.h"
#include "applet/directory_tokens.h"
#include "applet/eula_commands.h"
#include "applet/launch_commands.h"
#include "applet/proxy_commands.h"
#include "applet/service_manager_commands.h"
#include "applet/wexalib_api.h"
#include "applet/zemra_session.h"
#include "framework/logger.h"

ZemraApplet* ZemraApplet::_instance = nullptr;
// Static, so the count outlives each object: the first gets 1, and one made after freeInstance
// gets 2.
unsigned long ZemraApplet::lastGeneration = 0;

ZemraApplet::ZemraApplet() : generation(++lastGeneration) {
  name = kAppletCategory;
  // Opened once: a failed open leaves the applet without a media database
  // for its whole life.
  openSession();
}

ZemraApplet::~ZemraApplet() {
  // The service manager hears of its end before anything else goes.
  serviceManager.reset();
  closeSession();
}

ZemraApplet* ZemraApplet::getInstance() {
  // _instance stays null until the constructor returns, so nothing the constructor runs may call
  // getInstance; that would start a second construction.
  if (_instance == nullptr) {
    _instance = new ZemraApplet();
    _instance->registerAppletCallback("zemra_openSession", zemra_openSession);
    _instance->registerAppletCallback("zemra_closeSession", zemra_closeSession);
    _instance->registerAppletCallback("zemra_getEULA", zemra_getEULA);
    _instance->registerAppletCallback("zemra_getEULALocaleList", zemra_getEULALocaleList);
    _instance->registerAppletCallback("zemra_setEULA", zemra_setEULA);
    _instance->registerAppletCallback("zemra_launchApplication", zemra_launchApplication);
    _instance->registerAppletCallback("zemra_getMediaBranding", zemra_getMediaBranding);
    _instance->registerAppletCallback("zemra_sarnLogin", zemra_sarnLogin);
    _instance->registerAppletCallback("zemra_sarnRetrieveInfo", zemra_sarnRetrieveInfo);
    _instance->registerAppletCallback("zemra_getDirectoryTokens", zemra_getDirectoryTokens);
    _instance->registerAppletCallback("zemra_setCredentialsForProxy", zemra_setCredentialsForProxy);
  }
  return _instance;
}

void ZemraApplet::freeInstance() {
  if (_instance == nullptr) {
    logger()->logError(kAppletCategory,
                       "freeInstance -- Trying to free the instance which is not created.");
    return;
  }
  // The pointer is cleared only after the destructor has run, so a getInstance call during
  // destruction finds the old object and does not build a new one.
  delete _instance;
  _instance = nullptr;
}

bool ZemraApplet::openSession() {
  if (mediaDBSession != nullptr) return true;
  int code = mdbOpenSessionNoCreate(&mediaDBSession);
  if (code == PEMB_OK) return true;
  logger()->logWarn(kAppletCategory, "Error in mdbOpenSessionNoCreate %d", code);
  // A failed open can still leave a handle behind. Unless it were closed and cleared, the next
  // openSession would take it for an open session and return true.
  if (mediaDBSession != nullptr) {
    logger()->logWarn(kAppletCategory, "mdb session returned not null");
    closeSession();
  }
  return false;
}

bool ZemraApplet::closeSession() {
  if (mediaDBSession == nullptr) return true;
  int code = mdbCloseSession(mediaDBSession);
  if (code != PEMB_OK) {
    logger()->logWarn(kAppletCategory, "Error in mdbCloseSession %d", code);
  }
  // Cleared even after an error, so that a second close, such as the destructor's, does not pass
  // the same handle on again.
  mediaDBSession = nullptr;
  return code == PEMB_OK;
}

void* ZemraApplet::getWexalibMethodPtr(const char* function_name) {
  if (!wexaLibrary.isLoaded()) {
    // The name always holds a slash, so the loader takes it as a path (a
    // relative folder counts from the current folder) and never searches.
    if (!wexaLibrary.loadLibraryWithPath(appletDIR + "/" KELVU_WEXALIB_FILE_NAME)) {
      logger()->logError(kAppletCategory,
                         "tavrin_wexalib dll/dylib is either missing or corrupted. Reinstalling "
                         "the \"Pelaro\" might solve the problem.");
    }
  }
  return wexaLibrary.getMethodHandle(function_name);
}

// Does not test the code: callers must have ruled out 0, which would be answered as
// "<error>0</error>".
char* appletReturnTypeWithErrorCode(int code) {
  logger()->logError(kAppletCategory, "WEXAlib returned error: %d", code);
  return newAppletString(("<error>" + std::to_string(code) + "</error>").c_str());
}
