#ifndef KELVU_APPLET_EULA_DETAILS_H_
#define KELVU_APPLET_EULA_DETAILS_H_

#include <string>

// Where a workflow session's licence agreement lives, as found by the last
// successful locale list: a product code of the media database, or an
// agreement folder with one sub-folder per locale. Each lookup writes its
// own string and fromFolder and leaves the other string as it was.
struct EulaDetails {
  std::string tavrinCode;
  std::string eulaFolderPath;
  bool fromFolder = false;
};

#endif  // KELVU_APPLET_EULA_DETAILS_H_
