/*
 * Takes an application's path from the request, hands it to utilCreateProcess and turns the
 * outcome into the answer.
 */
#include "applet/launch_commands.h"

#include <string>

#include "applet/command_support.h"
#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "kelvunative/util_process.h"

char* zemra_launchApplication(const MessageObject& message) {
  XMLParser parser;
  if (!parseArguments(message, parser)) return newAppletString(kInvalidParameters);
  std::string path;
  if (!parser.stringValueForXQuery("//zemraArgs/applicationPath", path)) {
    logger()->logError(kAppletCategory, "Cannot find the Application Path tag in the data");
    return newAppletString(kInvalidParameters);
  }
  // A failed start gives an empty error element, which keeps it distinct from the
  // kInvalidParameters answer to a request without a path.
  const bool started = utilCreateProcess(path, {}, /*bringToFront=*/true);
  return newAppletString(started ? kSuccess : "<error></error>");
}
