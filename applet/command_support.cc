#include "applet/command_support.h"

#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/logger.h"

char* resultOf(const std::string& content) {
  return newAppletString(("<result>" + content + "</result>").c_str());
}

bool readArguments(const MessageObject& message, XMLParser& parser) {
  return (message.readArguments != nullptr &&
          message.readArguments->take(message.xmlData, parser)) ||
         parser.initWithXMLString(message.xmlData);
}

bool parseArguments(const MessageObject& message, XMLParser& parser) {
  if (readArguments(message, parser)) return true;
  logger()->logError(kAppletCategory, "xml data is not valid");
  return false;
}
