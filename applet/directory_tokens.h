#ifndef KELVU_APPLET_DIRECTORY_TOKENS_H_
#define KELVU_APPLET_DIRECTORY_TOKENS_H_

#include <string>

#include "framework/message_object.h"

// Directory tokens name standard folders, compared exactly:
//   "UserCommon"    the Application Support folder of the effective user
//                   ("<home>/Library/Application Support")
//   "TavrinCommon"  "<root>/Library/Application Support/Tavrin"
// Every other token names nothing.

// Arguments: elements dirToken/directory with the attribute tokenName.
// Answers the document "<result><dirTokens>" with one element
// <directory tokenName="TOKEN">PATH</directory> per resolved token, in the
// request's order, pretty-printed; tokens that name nothing are left out.
// Needs no session.
char* zemra_getDirectoryTokens(const MessageObject& message);

// The folder that `token` names, made when it does not exist yet (the
// Application Support folder; "Tavrin" below it is not made). False, with
// `out` untouched, for an empty or unknown token and when the folder can be
// neither found nor made.
bool zemraUtilgetDirNameForToken(const std::string& token, std::string& out);

// The folder of `folderType` in `domain` (platform/find_folder.h), made when
// missing; false when it can be neither found nor made.
bool getPathStringFromFSRef(int domain, int folderType, std::string& out);

#endif  // KELVU_APPLET_DIRECTORY_TOKENS_H_
