#ifndef KELVU_FRAMEWORK_APPLET_H_
#define KELVU_FRAMEWORK_APPLET_H_

#include <map>
#include <string>

#include "framework/message_object.h"

// A command handler: carries out the command in the message and returns its
// XML result as a NUL-terminated UTF-8 text in a block from newAppletString
// (malloc). Never throws.
using AppletMethod = char* (*)(const MessageObject&);

// The base of an applet object: its name (the log category of dispatch), its
// identity from the host's load data, and the registry from command name to
// handler. The registry is filled once, right after construction.
class Applet {
 public:
  Applet() = default;
  virtual ~Applet() = default;

  Applet(const Applet&) = delete;
  Applet& operator=(const Applet&) = delete;

  // Registers `handler` under `name` unless the name already has a handler,
  // which then stays. True in both cases; false only for a null name or
  // handler, which registers nothing.
  bool registerAppletCallback(const char* name, AppletMethod handler);

  // Runs the handler registered under message.message (exact, case-sensitive
  // name) inside an autorelease pool of its own and returns its result
  // unchanged. Without one: "<error>Error method not found.</error>".
  // The caller owns the returned block.
  char* executeMethodWithMessage(MessageObject& message);

  std::string name;
  std::string appletID;
  std::string appletVersion;
  std::string appletDIR;
  std::map<std::string, AppletMethod> methods;
};

// A copy of `text` in a block of strlen(text) + 1 bytes from malloc; null
// when memory is exhausted. A null text counts as the empty text.
char* newAppletString(const char* text);

#endif  // KELVU_FRAMEWORK_APPLET_H_
