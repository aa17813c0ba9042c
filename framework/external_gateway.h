#ifndef KELVU_FRAMEWORK_EXTERNAL_GATEWAY_H_
#define KELVU_FRAMEWORK_EXTERNAL_GATEWAY_H_

#include <string>

#include "framework/message_object.h"

// The applet's channel to the host for messages it sends on its own: the
// host registers a callback at start-up, and each send turns a message into
// the XML text of a "command" element and calls the callback with it, on the
// calling thread. Without a callback, messages are dropped. Logs nothing.
class ExternalGateway {
 public:
  // Receives the text, valid only during the call; its result is not used.
  using HostCallback = bool (*)(const char*);

  // The process-wide gateway, made without a callback on first use and kept
  // until the process ends.
  static ExternalGateway* getInstance();

  ExternalGateway(const ExternalGateway&) = delete;
  ExternalGateway& operator=(const ExternalGateway&) = delete;

  // Replaces the callback; null switches sending off.
  void RegisterCallback(HostCallback callback);

  // Sends the message when a callback is registered. Returns "".
  std::string SendMessageToHost(const MessageObject& message);

  // Set message.isAsync to true and message.targetType to "DexloNative",
  // "DexloSWF" or "appletSWF" respectively, then send it. Return
  // "<undefined/>" whether or not it was delivered.
  std::string CallDexlo_Async(MessageObject& message);
  std::string CallDexloSwf_Async(MessageObject& message);
  std::string CallAppletSwf_Async(MessageObject& message);

 private:
  ExternalGateway() = default;

  std::string sendAsync(MessageObject& message, const char* target_type);

  static ExternalGateway* _instance;

  HostCallback hostCallback = nullptr;
};

#endif  // KELVU_FRAMEWORK_EXTERNAL_GATEWAY_H_
