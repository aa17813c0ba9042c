#include "kelvunative/installed_payloads.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "applet/zemra_applet.h"
#include "framework/logger.h"
#include "kelvunative/datastore.h"

namespace {

struct PdbSessionCloser {
  void operator()(PembSession* session) const { pdbCloseSession(session); }
};
using PdbSessionHandle = std::unique_ptr<PembSession, PdbSessionCloser>;

// A malloc'd copy of `text`; null when memory runs out.
char* copyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

bool getInstalledTavrinCodeList(char**& out) {
  try {
    PembSession* opened = nullptr;
    int code = pdbOpenSessionNoCreate(&opened);
    if (code != PEMB_OK) {
      logger()->logError(kAppletCategory, "Error in pdbOpenSessionNoCreate %d", code);
      return false;
    }
    if (opened == nullptr) {
      logger()->logError(kAppletCategory, "Error in pdbOpenSessionNoCreate. PDBSession is NULL");
      return false;
    }
    // The copies below do not depend on the session, which closes whatever
    // the outcome.
    PdbSessionHandle session(opened);
    const char** installed = nullptr;
    if (pdbGetPayloads(session.get(), PEMB_STATE_INSTALLED, &installed) != PEMB_OK ||
        installed == nullptr) {
      logger()->logError(kAppletCategory, "Error in pdbGetPayloads. Error in getting payload list.");
      return false;
    }
    size_t count = 0;
    while (installed[count] != nullptr) ++count;
    out = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
    if (out == nullptr) {
      logger()->logFatal(kAppletCategory,
                         "Failed to allocate memory for payload codes in getInstalledTavrinCodeList");
      return false;
    }
    for (size_t index = 0; index < count; ++index) {
      // A copy that fails ends the list where it stands.
      out[index] = copyText(installed[index]);
      if (out[index] == nullptr) {
        logger()->logFatal(kAppletCategory,
                           "Failed to allocate memory to payloadcodes in getInstalledTavrinCodeList");
        return false;
      }
    }
    out[count] = nullptr;
    return true;
  } catch (...) {
    // Only the log can throw (out of memory); the list, if any, is ended.
    return false;
  }
}

void freeNullTerminatedList(char** list) {
  if (list == nullptr) return;
  for (char** entry = list; *entry != nullptr; ++entry) std::free(*entry);
  std::free(list);
}
