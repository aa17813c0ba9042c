#include "applet/directory_tokens.h"

#include "applet/command_support.h"
#include "applet/zemra_applet.h"
#include "framework/applet.h"
#include "framework/logger.h"
#include "framework/xml_parser.h"
#include "kelvunative/util_paths.h"
#include "platform/find_folder.h"

namespace {

constexpr char kDirectoryQuery[] = "//zemraArgs/dirToken/directory";

char* warnAndAnswer(const char* line, const char* result) {
  logger()->logWarn(kAppletCategory, "%s", line);
  return newAppletString(result);
}

}  // namespace

char* zemra_getDirectoryTokens(const MessageObject& message) {
  constexpr char kAddFailed[] = "Failed to add Data to XML in zemra_getDirectoryTokens";
  XMLParser request;
  if (!request.initWithXMLString(message.xmlData)) {
    return warnAndAnswer("xml data is not valid in zemra_getDirectoryTokens ", kInvalidParameters);
  }
  int count = 0;
  if (request.getNodeListForXQuery(kDirectoryQuery, &count) == nullptr) {
    return warnAndAnswer("Failed to fetch directory tokens list in zemra_getDirectoryTokens",
                         kInvalidParameters);
  }
  XMLParser result;
  if (!result.initWithXMLString("<result></result>")) {
    return warnAndAnswer("Failed to init result XML in zemra_getDirectoryTokens", kZemraError);
  }
  void* root = nullptr;
  void* tokens = nullptr;
  if (!result.getRootNode(root) || !result.addChildToNode("dirTokens", "", root, tokens)) {
    return warnAndAnswer(kAddFailed, kZemraError);
  }
  for (int i = 1; i <= count; ++i) {
    std::string index;
    utilGetNativeStringFromInt(i, index);
    std::string token;
    if (!request.stringValueForXQuery(std::string(kDirectoryQuery) + "[" + index + "]/@tokenName",
                                      token)) {
      return warnAndAnswer("Failed to get string Value for xquery in zemra_getDirectoryTokens",
                           kZemraError);
    }
    std::string path;
    if (!zemraUtilgetDirNameForToken(token, path)) continue;
    void* directory = nullptr;
    if (!result.addChildToNode("directory", path, tokens, directory) ||
        !result.addAttributeToNode(directory, "tokenName", token)) {
      return warnAndAnswer(kAddFailed, kZemraError);
    }
  }
  std::string text;
  if (!result.getXMLString(text)) return newAppletString(kZemraError);
  return newAppletString(text.c_str());
}

bool zemraUtilgetDirNameForToken(const std::string& token, std::string& out) {
  if (token.empty()) {
    logger()->logWarn(kAppletCategory, "Invalid arguments to fetch dir name of a token ");
    return false;
  }
  int domain;
  const char* below = "";
  if (token == "UserCommon") {
    domain = kelvu::platform::kUserDomain;
  } else if (token == "TavrinCommon") {
    domain = kelvu::platform::kLocalDomain;
    below = "/Tavrin";
  } else {
    return false;
  }
  std::string folder;
  if (!getPathStringFromFSRef(domain, kelvu::platform::kApplicationSupportFolderType, folder)) {
    logger()->logWarn(kAppletCategory, "Cannot find the folder of the directory token %s",
                      token.c_str());
    return false;
  }
  out = folder + below;
  return true;
}

bool getPathStringFromFSRef(int domain, int folderType, std::string& out) {
  return kelvu::platform::FindFolder(domain, static_cast<unsigned>(folderType), /*create=*/true,
                                     &out);
}
