#ifndef KELVU_APPLET_BRANDING_COMMANDS_H_
#define KELVU_APPLET_BRANDING_COMMANDS_H_

#include <string>

#include "applet/zemra_session.h"
#include "framework/message_object.h"

// Arguments: session, tavrinCode, resourceType. Writes the product's
// branding resource of that type, stored in the media database as base64
// text, decoded into a new file of the session's temporary folder and
// answers "<result>PATH</result>" (the path XML-escaped); "<error/>" when
// there is no such resource or it cannot be written.
char* zemra_getMediaBranding(const MessageObject& message);

// Writes the branding resource `resourceType` of the product `code` into a
// new file, named by a new UUID, in the session's temporary folder (made on
// the session's first branding file); true with the file's path in outPath.
bool getMediaBranding(ZemraSession* session, std::string code, std::string resourceType,
                      std::string& outPath);

#endif  // KELVU_APPLET_BRANDING_COMMANDS_H_
