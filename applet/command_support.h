#ifndef KELVU_APPLET_COMMAND_SUPPORT_H_
#define KELVU_APPLET_COMMAND_SUPPORT_H_

#include <string>

#include "framework/message_object.h"
#include "framework/xml_parser.h"

// What the command handlers share: the answers that several commands give
// and the first step of reading a request's arguments.

inline constexpr char kSuccess[] = "<success></success>";
// A request whose arguments are not XML, or that lacks a required one.
inline constexpr char kInvalidParameters[] = "<error>Invalid Parameters</error>";
// The workflow library lacks the command's function.
inline constexpr char kMethodNotFound[] = "<error>Method not found</error>";
// The applet holds no media-database session.
inline constexpr char kMediaDBNotFound[] = "<error>Media DB session not found</error>";
// A failure that the command has no answer of its own for.
inline constexpr char kZemraError[] = "<error>Error occured in zemra</error>";

// "<result>", `content` as it stands (markup, not escaped) and "</result>",
// in a block from newAppletString.
char* resultOf(const std::string& content);

// Gives `parser`, which holds no document yet, the request's arguments: its
// xmlData parsed, or the same document taken from the arguments read with
// the message (which are then used up); false, logging nothing, when they
// are not XML.
bool readArguments(const MessageObject& message, XMLParser& parser);
// The same, with the ERROR line "xml data is not valid" on failure.
bool parseArguments(const MessageObject& message, XMLParser& parser);

#endif  // KELVU_APPLET_COMMAND_SUPPORT_H_
