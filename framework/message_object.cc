#include "framework/message_object.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "framework/logger.h"
#include "framework/xml_parser.h"

namespace {

constexpr char kCategory[] = "MessageObject";
// The skeleton of a written message.
constexpr char kSTR_COMMAND[] = "<command/>";
constexpr char kUndefined[] = "<undefined/>";

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The children of every "command" element, read in one query: for each
// child name, the first such child in document order, as the query
// "//command/<name>" selects it first.
class CommandChildren {
 public:
  explicit CommandChildren(XMLParser& parser) : parser_(parser) {
    int count = 0;
    void* list = parser.getNodeListForXQuery("//command/*[namespace-uri()='']", &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
      void* child = parser.getNodeAtIndexFromNodeList(list, i);
      for (auto& [name, value] : parser.getMapOfNode(child)) {
        first_.try_emplace(name, Child{child, std::move(value)});
      }
    }
  }

  // The child's string value into `out`. A missing child is asked for on
  // its own, so that the parser logs that it is missing.
  bool Value(const char* name, std::string& out) const {
    auto found = first_.find(name);
    if (found == first_.end()) return parser_.stringValueForXQuery(Query(name), out);
    out = found->second.value;
    return true;
  }
  // The child itself; null, logged by the parser, when missing.
  void* Node(const char* name) const {
    auto found = first_.find(name);
    if (found == first_.end()) return parser_.getNodeForXQuery(Query(name));
    return found->second.node;
  }

 private:
  struct Child {
    void* node;
    std::string value;
  };
  static std::string Query(const char* name) { return std::string("//command/") + name; }

  XMLParser& parser_;
  std::map<std::string, Child> first_;
};

}  // namespace

MessageObject::MessageObject(const std::string& xml) {
  if (xml.empty()) return;
  auto kept = std::make_unique<XMLParser>();
  XMLParser& parser = *kept;
  if (!parser.initWithXMLString(xml)) {
    Logger::getInstance()->logInfo(kCategory,
                                   "Unable to initialize MessageObject from XMLString");
    return;
  }
  CommandChildren children(parser);
  children.Value("message", message);
  children.Value("targetID", targetID);
  children.Value("sourceID", sourceID);
  children.Value("targetType", targetType);
  children.Value("targetVersion", targetVersion);
  children.Value("sourceVersion", sourceVersion);
  void* data = children.Node("xmlData");
  bool data_read = false;
  if (data != nullptr) {
    data_read = parser.getNodeFirstChildString(data, xmlData);
  } else {
    Logger::getInstance()->logWarn(
        kCategory, "Unable to fetch xmlData properly from the message string");
  }
  auto holds = [&children](const char* name, const char* expected) {
    std::string value;
    return children.Value(name, value) && value == expected;
  };
  isAsync = holds("isAsync", "true");
  enableLog = !holds("enableLog", "false");
  children.Value("windowID", windowID);
  if (data_read) readArguments = std::make_shared<MessageArguments>(std::move(kept), data, xmlData);
}

MessageArguments::MessageArguments(std::unique_ptr<XMLParser> message, void* data,
                                   std::string markup)
    : message_(std::move(message)), data_(data), markup_(std::move(markup)) {}

bool MessageArguments::take(const std::string& xml_data, XMLParser& parser) {
  std::unique_ptr<XMLParser> message = std::move(message_);
  return message != nullptr && xml_data == markup_ &&
         parser.initWithFirstChildOf(*message, data_, markup_);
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
