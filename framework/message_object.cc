#include "framework/message_object.h"

#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "framework/xml_string_value.h"

namespace {

constexpr char kCategory[] = "MessageObject";
// The skeleton of a written message.
constexpr char kSTR_COMMAND[] = "<command/>";
// Well-formed XML without a "command" element: a MessageObject read from it keeps its defaults.
constexpr char kUndefined[] = "<undefined/>";

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The fields among the children of every "command" element, read in one
// query: for each field, the first child of that name outside any namespace
// in document order, as the query "//command/<name>" selects it first.
class CommandChildren {
 public:
  explicit CommandChildren(XMLParser& parser) : parser_(parser) {
    int count = 0;
    void* list = parser.getNodeListForXQuery("//command/*", &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
      auto* child = static_cast<xmlNodePtr>(parser.getNodeAtIndexFromNodeList(list, i));
      if (child == nullptr || !OutsideNamespaces(child) || HasPrefix(child)) continue;
      for (Child& field : fields_) {
        if (field.node == nullptr && xmlStrEqual(child->name, BAD_CAST field.name)) {
          field.node = child;
          break;
        }
      }
    }
  }

  // The child's string value into `out`. A missing child is asked for on
  // its own, so that the parser logs that it is missing.
  bool Value(const char* name, std::string& out) const {
    const Child* found = Find(name);
    if (found == nullptr) return parser_.stringValueForXQuery(Query(name), out);
    return kelvu::framework::XmlStringValue(found->node, &out) ||
           parser_.stringValueForXQuery(Query(name), out);
  }
  // The child itself; null, logged by the parser, when missing.
  void* Node(const char* name) const {
    const Child* found = Find(name);
    if (found == nullptr) return parser_.getNodeForXQuery(Query(name));
    return found->node;
  }

 private:
  struct Child {
    const char* name;
    xmlNodePtr node;
  };

  // As namespace-uri() = '' sees it.
  static bool OutsideNamespaces(xmlNodePtr node) {
    return node->ns == nullptr || node->ns->href == nullptr || node->ns->href[0] == '\0';
  }
  // Such a child is named with its prefix, which no field name holds.
  static bool HasPrefix(xmlNodePtr node) {
    return node->ns != nullptr && node->ns->prefix != nullptr;
  }
  static std::string Query(const char* name) { return std::string("//command/") + name; }

  const Child* Find(const char* name) const {
    for (const Child& field : fields_) {
      if (field.node != nullptr && strcmp(field.name, name) == 0) return &field;
    }
    return nullptr;
  }

  XMLParser& parser_;
  Child fields_[10] = {{"message", nullptr},       {"targetID", nullptr},
                       {"sourceID", nullptr},      {"targetType", nullptr},
                       {"targetVersion", nullptr}, {"sourceVersion", nullptr},
                       {"xmlData", nullptr},       {"isAsync", nullptr},
                       {"enableLog", nullptr},     {"windowID", nullptr}};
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
  // The chain stops at the first child that fails. The last call also yields the new xmlData node,
  // under which the payload is nested below.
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
    // Parsed in a document of its own, so malformed xmlData cannot spoil the message being built.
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
