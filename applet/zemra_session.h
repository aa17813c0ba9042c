#ifndef KELVU_APPLET_ZEMRA_SESSION_H_
#define KELVU_APPLET_ZEMRA_SESSION_H_

#include <memory>
#include <string>
#include <vector>

#include "applet/eula_details.h"
#include "framework/message_object.h"
#include "framework/session_manager.h"
#include "framework/xml_parser.h"

// One run of a host workflow, registered in the SessionManager under a new
// UUID key: the workflow library's reference for it, the screen that opened
// it and what the later commands keep in it. Owned by the registry; the
// destructor removes the temporary folder and frees what the session owns,
// and makes no library call (only zemra_closeSession releases the reference).
class ZemraSession : public Session {
 public:
  // An empty session under `key`, made by the applet object of
  // `generation` (ZemraApplet::generation).
  ZemraSession(const std::string& key, unsigned long generation);
  ~ZemraSession() override;

  void* ref = nullptr;  // from Tavrin_WexaLib_CreateRef
  long refID = -1;      // from Tavrin_WexaLib_GetRefID; -1 is invalid
  // The address of the screen that opened the session.
  std::string sourceID;
  std::string sourceVersion;
  std::string windowID;
  // The product name followed by " : ", or empty: the prefix of the session
  // commands' log lines.
  std::string appName;
  // Blocks from malloc handed to the session; freed with it, the last first.
  std::vector<void*> ownedBuffers;
  // The session's temporary folder, removed with it; empty until made.
  std::string tempFolder;
  // The licence agreement's source; null until a locale list finds one.
  std::unique_ptr<EulaDetails> eulaDetails;
  const unsigned long appletGeneration;
};

// Command handlers.
//
// Arguments: appName (optional). Registers a new session, gets its workflow
// reference and answers "<result><session>KEY</session></result>".
char* zemra_openSession(const MessageObject& message);
// Arguments: session, commit (optional; "1" commits). Releases the session's
// reference and destroys the session; answers as zemra_openSession. A
// release error keeps the session, so that the host can close it again.
char* zemra_closeSession(const MessageObject& message);

// Parses the message's xmlData into `parser` (which holds no document yet)
// and finds the live session named by "//zemraArgs/session". True with the
// session in *out; otherwise false with *out untouched and, when error is
// not null, *error = the error result to answer, from newAppletString (null
// when it cannot be allocated). Sessions of an earlier applet object are
// not found.
//
//   ZemraSession* session = nullptr;
//   char* error = nullptr;
//   if (!sessionFromArgs(message, &session, parser, &error)) return error;
bool sessionFromArgs(const MessageObject& message, ZemraSession** out, XMLParser& parser,
                     char** error);

// Addresses `out` to the screen that opened the session, from the applet.
void messageFromSession(MessageObject& out, ZemraSession* session);

// The live session whose refID is *refID; false when none is, or for -1.
bool sessionFromRefID(ZemraSession** out, long* refID);

#endif  // KELVU_APPLET_ZEMRA_SESSION_H_
