// The four entry points of the library, exported under their plain names.
// Each one catches every exception: none may reach the host.

#include "kelvunative/applet.h"

#include <cstdlib>
#include <string>

#include "applet/command_support.h"
#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/external_gateway.h"
#include "framework/logger.h"
#include "framework/message_object.h"
#include "framework/xml_parser.h"

namespace {

void logUnexpectedFailure(const char* entry_point) noexcept {
  try {
    Logger::getInstance()->logError(kAppletCategory, "Unexpected failure in %s", entry_point);
  } catch (...) {
    // Nothing is left to report it with.
  }
}

// Reads the applet's identity from the load data into the applet object.
// Each element missing keeps its field and is warned about.
void readLoadData(ZemraApplet* applet, const char* loadData) {
  if (loadData == nullptr) {
    logger()->logWarn(kAppletCategory, "No load data specified. The applet may not work properly");
    return;
  }
  XMLParser parser;
  if (!parser.initWithXMLString(loadData)) {
    logger()->logWarn(kAppletCategory,
                      "Load data is not a valid xml. The applet may not work properly");
    return;
  }
  struct Element {
    const char* query;
    std::string Applet::*field;
    const char* missing;
  };
  static const Element kElements[] = {
      {"//CommandLineArguments/appletID", &Applet::appletID,
       "Could not fetch Applet ID not present from load data"},
      {"//CommandLineArguments/appletVersion", &Applet::appletVersion,
       "Could not fetch Applet Version from load data"},
      {"//CommandLineArguments/appletDIR", &Applet::appletDIR,
       "Could not fetch Applet Directory from load data"},
  };
  for (const Element& element : kElements) {
    if (!parser.stringValueForXQuery(element.query, applet->*element.field)) {
      logger()->logWarn(kAppletCategory, "%s", element.missing);
    }
  }
}

}  // namespace

extern "C" {

int initializeApplet(KelvuHostCallback hostCallback, const char* loadData) {
  try {
    Logger::getInstance()->setLogLevel(LEVEL_INFO, kAppletCategory);
    ExternalGateway::getInstance()->RegisterCallback(hostCallback);
    readLoadData(ZemraApplet::getInstance(), loadData);
  } catch (...) {
    logUnexpectedFailure("initializeApplet");
  }
  return 1;
}

char* processMessage(const char* message) {
  try {
    ExternalGateway::getInstance();
    MessageObject request(message != nullptr ? message : "");
    return ZemraApplet::getInstance()->executeMethodWithMessage(request);
  } catch (...) {
    // The command failed in a way it could not report itself.
    logUnexpectedFailure("processMessage");
    return newAppletString(kZemraError);
  }
}

int freeMemory(void* block) {
  if (block == nullptr) return 0;
  free(block);
  return 1;
}

int finalizeApplet(void) {
  try {
    ZemraApplet::getInstance();
    ZemraApplet::freeInstance();
    Logger::finalize();
  } catch (...) {
    logUnexpectedFailure("finalizeApplet");
  }
  return 0;
}

}  // extern "C"
