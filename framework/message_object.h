#ifndef KELVU_FRAMEWORK_MESSAGE_OBJECT_H_
#define KELVU_FRAMEWORK_MESSAGE_OBJECT_H_

#include <memory>
#include <string>

#include "framework/xml_parser.h"

// The arguments of a command, as they were parsed with the message text
// that carried them (the element inside its xmlData), kept so that they
// need not be parsed again.
class MessageArguments {
 public:
  MessageArguments(std::unique_ptr<XMLParser> message, void* data, std::string markup);
  MessageArguments(const MessageArguments&) = delete;
  MessageArguments& operator=(const MessageArguments&) = delete;

  // Gives `parser`, which holds no document yet, the document that
  // initWithXMLString(xml_data) would make, without parsing: only when
  // these arguments were read as that very text and read back unchanged
  // from it (see XMLParser::initWithFirstChildOf), and only at the first
  // asking, which uses them up whatever it answers. False, with nothing
  // logged, otherwise: parse xml_data then. One thread at a time may ask.
  bool take(const std::string& xml_data, XMLParser& parser);

 private:
  // The parser of the message text, its xmlData element and the markup
  // that xmlData was read as; the parser is gone once taken from.
  std::unique_ptr<XMLParser> message_;
  void* data_;
  std::string markup_;
};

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

  // The arguments read with the message, for one reader to take: null for
  // a message not read from XML or read without arguments. Shared by the
  // message's copies.
  std::shared_ptr<MessageArguments> readArguments;
};

#endif  // KELVU_FRAMEWORK_MESSAGE_OBJECT_H_
