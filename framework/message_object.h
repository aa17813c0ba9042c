#ifndef KELVU_FRAMEWORK_MESSAGE_OBJECT_H_
#define KELVU_FRAMEWORK_MESSAGE_OBJECT_H_

#include <memory>
#include <string>

#include "framework/xml_parser.h"

// One message between the host and the applet: a command from a screen of
// the host, or a message that the applet sends to a screen on its own.
//
// Its XML form is one element "command" with one child element per field:
// message, sourceID, targetID, targetType, targetVersion, sourceVersion,
// isAsync ("true"/"false"), enableLog ("true"/"false"), xmlData (one nested
// element, or nothing) and windowID. Every text is UTF-8.
class MessageObject {
 public:
  // Every field at its default.
  MessageObject() = default;
  // The fields read from the XML text of a "command" element, found anywhere
  // in the document. Never fails: what cannot be read keeps its default.
  explicit MessageObject(const std::string& xml);

  // The message as the pretty-printed XML text of a "command" element, with
  // xmlData nested as markup (left empty when it is not one XML element);
  // "<undefined/>" when the document cannot be built.
  std::string ConvertToXMLString() const;

  // Gives `parser`, which holds no document yet, the document that parsing
  // xmlData makes, from the document the message was read from, without
  // parsing again. Works once, on a message read from XML that still holds
  // the xmlData it was read with, and only for arguments that read back
  // unchanged from their text (see XMLParser::initWithFirstChildOf); false,
  // with nothing logged, otherwise: parse xmlData then. Copies of a message
  // have nothing to give; one thread at a time may ask.
  bool takeArguments(XMLParser& parser) const;

  std::string targetType;
  std::string targetID;
  std::string targetVersion;
  std::string sourceID;
  std::string sourceVersion;
  // The command name, or the name of a message to a screen.
  std::string message;
  // The XML text of one element: the command's arguments or the payload.
  std::string xmlData;
  bool isAsync = false;
  bool enableLog = true;
  std::string windowID;

 private:
  // What takeArguments needs: the parser of the message's text and its
  // xmlData element, with the text xmlData was read as.
  struct ReadFrom {
    ReadFrom() = default;
    ReadFrom(const ReadFrom&) {}
    ReadFrom& operator=(const ReadFrom&) {
      *this = ReadFrom();
      return *this;
    }
    ReadFrom(ReadFrom&&) = default;
    ReadFrom& operator=(ReadFrom&&) = default;

    std::unique_ptr<XMLParser> parser;
    void* data = nullptr;
    std::string markup;
  };
  mutable ReadFrom read_from_;
};

#endif  // KELVU_FRAMEWORK_MESSAGE_OBJECT_H_
