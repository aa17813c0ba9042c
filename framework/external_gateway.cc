/*
 * Turns outgoing messages into XML text and passes them to one host callback through a singleton
 * made on first use. The three Call methods differ only in the target type they give sendAsync.
 * The callback must be registered before sending, since nothing is queued.
 */
#include "framework/external_gateway.h"

ExternalGateway* ExternalGateway::_instance = nullptr;

ExternalGateway* ExternalGateway::getInstance() {
  if (_instance == nullptr) _instance = new ExternalGateway();
  return _instance;
}

void ExternalGateway::RegisterCallback(HostCallback callback) { hostCallback = callback; }

std::string ExternalGateway::SendMessageToHost(const MessageObject& message) {
  if (hostCallback != nullptr) {
    std::string text = message.ConvertToXMLString();
    hostCallback(text.c_str());
  }
  return "";
}

std::string ExternalGateway::sendAsync(MessageObject& message, const char* target_type) {
  // Both fields stay changed in the caller's message, even when nothing is sent.
  message.isAsync = true;
  message.targetType = target_type;
  SendMessageToHost(message);
  return "<undefined/>";
}

std::string ExternalGateway::CallDexlo_Async(MessageObject& message) {
  return sendAsync(message, "DexloNative");
}

std::string ExternalGateway::CallDexloSwf_Async(MessageObject& message) {
  return sendAsync(message, "DexloSWF");
}

std::string ExternalGateway::CallAppletSwf_Async(MessageObject& message) {
  return sendAsync(message, "appletSWF");
}
