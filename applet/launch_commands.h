#ifndef KELVU_APPLET_LAUNCH_COMMANDS_H_
#define KELVU_APPLET_LAUNCH_COMMANDS_H_

#include "framework/message_object.h"

// Arguments: applicationPath. Starts the application at the path, without
// arguments, as a new instance brought to the front; answers
// "<success></success>" when it started, "<error></error>" otherwise. Needs
// no session.
char* zemra_launchApplication(const MessageObject& message);

#endif  // KELVU_APPLET_LAUNCH_COMMANDS_H_
