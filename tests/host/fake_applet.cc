// A minimal applet library for the tests of the host tools: it exports the
// four entry points and answers in a way that shows what the host passed.
//   initializeApplet  sends "<loadData>", the load data (or "(null)") and
//                     "</loadData>" through the callback; returns 1
//   processMessage    a message naming zemra_openSession gets
//                     "<result><session>fake-session-1</session></result>"
//                     (the number counts the opens); any other gets
//                     "<echo>", the message (or "(null)") and "</echo>"
//   freeMemory        frees; 0 for null, else 1
//   finalizeApplet    sends "<finalized/>" through the callback; returns 0

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelvunative/applet.h"

namespace {

KelvuHostCallback g_callback = nullptr;
int g_opens = 0;

void Send(const std::string& message) {
  if (g_callback != nullptr) g_callback(message.c_str());
}

}  // namespace

int initializeApplet(KelvuHostCallback hostCallback, const char* loadData) {
  g_callback = hostCallback;
  Send("<loadData>" + std::string(loadData != nullptr ? loadData : "(null)") + "</loadData>");
  return 1;
}

char* processMessage(const char* message) {
  std::string text = message != nullptr ? message : "(null)";
  std::string result;
  if (text.find("<message>zemra_openSession</message>") != std::string::npos) {
    result = "<result><session>fake-session-" + std::to_string(++g_opens) + "</session></result>";
  } else {
    result = "<echo>" + text + "</echo>";
  }
  return strdup(result.c_str());
}

int freeMemory(void* block) {
  if (block == nullptr) return 0;
  free(block);
  return 1;
}

int finalizeApplet(void) {
  Send("<finalized/>");
  return 0;
}
