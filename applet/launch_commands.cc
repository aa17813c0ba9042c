#include "applet/launch_commands.h"

#include <string>

#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "kelvunative/util_process.h"

char* zemra_launchApplication(const MessageObject& message) {
  constexpr char kInvalidParameters[] = "<error>Invalid Parameters</error>";
  XMLParser parser;
  if (!parser.initWithXMLString(message.xmlData)) {
    Logger::getInstance()->logError(kAppletCategory, "xml data is not valid");
    return newAppletString(kInvalidParameters);
  }
  std::string path;
  if (!parser.stringValueForXQuery("//zemraArgs/applicationPath", path)) {
    Logger::getInstance()->logError(kAppletCategory,
                                    "Cannot find the Application Path tag in the data");
    return newAppletString(kInvalidParameters);
  }
  const bool started = utilCreateProcess(path, {}, /*bringToFront=*/true);
  return newAppletString(started ? "<success></success>" : "<error></error>");
}
