#ifndef KELVU_APPLET_ZEMRA_APPLET_H_
#define KELVU_APPLET_ZEMRA_APPLET_H_

#include <memory>

#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/native_library.h"
#include "kelvunative/datastore.h"
#include "servicemgr/service_manager_api.h"

// The log category of every line the workflow applet writes.
inline constexpr char kAppletCategory[] = "KelvuNative";

// The log, taken anew for each line.
inline Logger* logger() { return Logger::getInstance(); }

// The one applet object of the process: the commands' registry, the
// identity from the host's load data, a session on the local media database
// for the object's whole life and the external workflow library, loaded from
// appletDIR on the first lookup and unloaded with the object.
//
// Made by the first entry-point call through getInstance, destroyed by
// finalizeApplet through freeInstance; used from the host's thread only.
class ZemraApplet : public Applet {
 public:
  // The applet object; the first call makes it and registers the commands.
  static ZemraApplet* getInstance();
  // Destroys the applet object; logs an ERROR when there is none.
  static void freeInstance();

  ~ZemraApplet() override;

  // Opens the media-database session unless one is open; false, with a WARN
  // line and mediaDBSession null, when it cannot be opened.
  bool openSession();
  // Closes the media-database session, if any; false when the close
  // reported an error (the handle is cleared all the same).
  bool closeSession();

  // The address of the named function of the workflow library, which is
  // loaded first when it is not loaded yet; null when it cannot be loaded
  // (an ERROR line; the next lookup tries again) or lacks the function. The
  // library is appletDIR followed by "/tavrin_wexalib.dylib"; a relative
  // appletDIR counts from the current folder.
  void* getWexalibMethodPtr(const char* function_name);
  // getWexalibMethodPtr as a function of the given type.
  template <typename Function>
  Function getWexalibFunction(const char* function_name) {
    return reinterpret_cast<Function>(getWexalibMethodPtr(function_name));
  }

  NativeLibrary wexaLibrary;
  PembSession* mediaDBSession = nullptr;
  // The service manager of the sign-in commands: null until the first of
  // them makes it, then kept until the applet object ends, first of all.
  std::unique_ptr<sarn::servicemgr::api::IServiceManagerAPI> serviceManager;
  // Which applet object of the process this is: 1 for the first, one more
  // for each later one. Workflow sessions carry the generation that opened
  // them; those of an earlier object hold references of a library that was
  // unloaded with it and are never handed to the library loaded now.
  const unsigned long generation;

 private:
  ZemraApplet();

  static ZemraApplet* _instance;
  static unsigned long lastGeneration;
};

// The result for a non-zero code of the workflow library: "<error>", the
// code in decimal, "</error>", in a block from newAppletString. Logs the code
// as an ERROR.
char* appletReturnTypeWithErrorCode(int code);

#endif  // KELVU_APPLET_ZEMRA_APPLET_H_
