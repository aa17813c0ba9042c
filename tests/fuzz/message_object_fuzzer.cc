// A command message read from any text, on a private machine, and written
// back: the written text reads as the same message, and writing that
// message again gives the same text. The one field that may change on the
// first writing is xmlData, which is written as markup only when it is one
// XML element (and as nothing otherwise); windowID then reads as the first
// windowID of a command in document order, which the written xmlData may
// hold. The arguments read with the message are the very document that
// parsing xmlData makes.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "framework/message_object.h"
#include "framework/xml_parser.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/logged_machine.h"

namespace {

constexpr char kWindowID[] = "//command/windowID";

bool IsOneElement(const std::string& xml) {
  XMLParser parser;
  return !xml.empty() && parser.initWithXMLString(xml);
}

// Every node and attribute of the document, in document order, each as its
// name, string value and markup.
std::vector<std::string> Nodes(XMLParser& parser) {
  std::vector<std::string> shown;
  int count = 0;
  void* list = parser.getNodeListForXQuery("//node() | //@*", &count);
  for (int i = 0; list != nullptr && i < count; ++i) {
    void* node = parser.getNodeAtIndexFromNodeList(list, i);
    std::string markup;
    KELVU_FUZZ_CHECK(parser.getXMLStringOfNode(node, markup));
    std::string text = markup;
    for (const auto& [name, value] : parser.getMapOfNode(node)) text += "|" + name + "|" + value;
    shown.push_back(text);
  }
  return shown;
}

// Taken arguments hold what a parse of the message's xmlData holds.
void CheckTakenArguments(const MessageObject& message) {
  XMLParser taken;
  if (message.readArguments == nullptr || !message.readArguments->take(message.xmlData, taken)) {
    return;
  }
  XMLParser parsed;
  KELVU_FUZZ_CHECK(parsed.initWithXMLString(message.xmlData));
  KELVU_FUZZ_CHECK(Nodes(taken) == Nodes(parsed));
  std::string taken_text;
  std::string parsed_text;
  KELVU_FUZZ_CHECK(taken.getXMLString(taken_text) && parsed.getXMLString(parsed_text));
  KELVU_FUZZ_CHECK(taken_text == parsed_text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static LoggedMachine machine;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MessageObject read(std::string(reinterpret_cast<const char*>(data), size));
  CheckTakenArguments(read);
  const std::string written = read.ConvertToXMLString();
  const MessageObject again(written);

  KELVU_FUZZ_CHECK(again.targetType == read.targetType);
  KELVU_FUZZ_CHECK(again.targetID == read.targetID);
  KELVU_FUZZ_CHECK(again.targetVersion == read.targetVersion);
  KELVU_FUZZ_CHECK(again.sourceID == read.sourceID);
  KELVU_FUZZ_CHECK(again.sourceVersion == read.sourceVersion);
  KELVU_FUZZ_CHECK(again.message == read.message);
  KELVU_FUZZ_CHECK(again.xmlData == (IsOneElement(read.xmlData) ? read.xmlData : ""));
  KELVU_FUZZ_CHECK(again.isAsync == read.isAsync);
  KELVU_FUZZ_CHECK(again.enableLog == read.enableLog);
  // xmlData is written before windowID.
  XMLParser payload;
  std::string nested;
  if (payload.initWithXMLString(again.xmlData) && payload.stringValueForXQuery(kWindowID, nested)) {
    KELVU_FUZZ_CHECK(again.windowID == nested);
  } else {
    KELVU_FUZZ_CHECK(again.windowID == read.windowID);
  }
  CheckTakenArguments(again);

  MessageObject rewritten = again;
  rewritten.windowID = read.windowID;
  KELVU_FUZZ_CHECK(rewritten.ConvertToXMLString() == written);
  return 0;
}
