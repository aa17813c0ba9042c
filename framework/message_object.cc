#include "framework/message_object.h"

#include "framework/logger.h"
#include "framework/xml_parser.h"

namespace {

constexpr char kCategory[] = "MessageObject";
// The skeleton of a written message.
constexpr char kSTR_COMMAND[] = "<command/>";
constexpr char kUndefined[] = "<undefined/>";

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

MessageObject::MessageObject(const std::string& xml) {
  if (xml.empty()) return;
  XMLParser parser;
  if (!parser.initWithXMLString(xml)) {
    Logger::getInstance()->logInfo(kCategory,
                                   "Unable to initialize MessageObject from XMLString");
    return;
  }
  parser.stringValueForXQuery("//command/message", message);
  parser.stringValueForXQuery("//command/targetID", targetID);
  parser.stringValueForXQuery("//command/sourceID", sourceID);
  parser.stringValueForXQuery("//command/targetType", targetType);
  parser.stringValueForXQuery("//command/targetVersion", targetVersion);
  parser.stringValueForXQuery("//command/sourceVersion", sourceVersion);
  void* data = parser.getNodeForXQuery("//command/xmlData");
  if (data != nullptr) {
    parser.getNodeFirstChildString(data, xmlData);
  } else {
    Logger::getInstance()->logWarn(
        kCategory, "Unable to fetch xmlData properly from the message string");
  }
  auto holds = [&parser](const char* query, const char* expected) {
    std::string value;
    return parser.stringValueForXQuery(query, value) && value == expected;
  };
  isAsync = holds("//command/isAsync", "true");
  enableLog = !holds("//command/enableLog", "false");
  parser.stringValueForXQuery("//command/windowID", windowID);
}

std::string MessageObject::ConvertToXMLString() const {
  XMLParser parser;
  void* command = nullptr;
  if (!parser.initWithXMLString(kSTR_COMMAND) || !parser.getRootNode(command)) {
    Logger::getInstance()->logInfo(kCategory,
                                   "Unable to initialize XMLString from kSTR_COMMAND");
    return kUndefined;
  }
  // A field that cannot be written (text that is not valid UTF-8) leaves no
  // complete document to send.
  void* data = nullptr;
  bool built = parser.addChildToNode("message", message, command) &&
               parser.addChildToNode("sourceID", sourceID, command) &&
               parser.addChildToNode("targetID", targetID, command) &&
               parser.addChildToNode("targetType", targetType, command) &&
               parser.addChildToNode("targetVersion", targetVersion, command) &&
               parser.addChildToNode("sourceVersion", sourceVersion, command) &&
               parser.addChildToNode("isAsync", BoolText(isAsync), command) &&
               parser.addChildToNode("enableLog", BoolText(enableLog), command) &&
               parser.addChildToNode("xmlData", "", command, data);
  if (!built) return kUndefined;
  if (!xmlData.empty()) {
    XMLParser payload;
    void* root = nullptr;
    if (payload.initWithXMLString(xmlData) && payload.getRootNode(root)) {
      parser.addChildToNode(root, data);
    }
  }
  std::string text;
  if (!parser.addChildToNode("windowID", windowID, command) || !parser.getXMLString(text)) {
    return kUndefined;
  }
  return text;
}
