#ifndef KELVU_APPLET_EULA_COMMANDS_H_
#define KELVU_APPLET_EULA_COMMANDS_H_

#include <string>
#include <vector>

#include "applet/zemra_session.h"
#include "framework/message_object.h"

// The licence agreement commands of a workflow session. The agreement lives
// either in the media database under a product code, or in an agreement
// folder that holds one sub-folder per locale with a file "license.html".

// Arguments: session, driverTavrinCode, tavrinCode, eulaFolderPath (each
// optional, tried in this order). Answers the locales of the first source
// that has any, "<result><locale>CODE</locale>...</result>", and records
// that source in the session.
char* zemra_getEULALocaleList(const MessageObject& message);
// Arguments: session, locale. Answers the agreement text of the locale from
// the recorded source: the file's text in base64, or the media database's
// text as stored, inside "<result>".
char* zemra_getEULA(const MessageObject& message);
// Arguments: session, locale, leid (optional, "" when absent). Hands the
// acceptance to the workflow library.
char* zemra_setEULA(const MessageObject& message);

// True when the media database lists at least one locale for `code`;
// outXml then holds the locale list and the session records the code.
bool getEULALocaleListFromMediaDB(std::string& code, std::string& outXml, ZemraSession* session);
// True when `folder` has at least one locale sub-folder; outXml then holds
// the locale list and the session records the folder.
bool getEULALocaleListFromFolder(std::string folder, std::string& outXml, ZemraSession* session);
// Appends the names of the folder's direct sub-folders that hold a
// "license.html" that is no folder (links followed), in listing order.
// False when `folder` is not an existing folder.
bool zemraUtilGetEulaLocaleList(const std::string& folder, std::vector<std::string>& locales);

#endif  // KELVU_APPLET_EULA_COMMANDS_H_
