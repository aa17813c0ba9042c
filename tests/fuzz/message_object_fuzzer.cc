// A command message read from any text and written back: the written text
// reads as the same message, and writing that message again gives the same
// text. The one field that may change on the first writing is xmlData, which
// is written as markup only when it is one XML element (and as nothing
// otherwise).

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "framework/message_object.h"
#include "framework/xml_parser.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsOneElement(const std::string& xml) {
  XMLParser parser;
  return !xml.empty() && parser.initWithXMLString(xml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MessageObject read(std::string(reinterpret_cast<const char*>(data), size));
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
  KELVU_FUZZ_CHECK(again.windowID == read.windowID);

  KELVU_FUZZ_CHECK(again.ConvertToXMLString() == written);
  return 0;
}
