#ifndef KELVU_APPLET_PROXY_COMMANDS_H_
#define KELVU_APPLET_PROXY_COMMANDS_H_

#include "framework/message_object.h"

// Arguments: session, userName, userPassword, saveOnDisk ("0" for false,
// any other text for true). Hands the proxy credentials to the workflow
// library for the session's reference, in a ProxyCredentials record that
// lives for that one call; each text may hold at most 256 bytes. The
// password is never logged, and no line of the command holds the user
// name; the record's password bytes, and the applet's copy of the password,
// are cleared before the command answers.
char* zemra_setCredentialsForProxy(const MessageObject& message);

#endif  // KELVU_APPLET_PROXY_COMMANDS_H_
