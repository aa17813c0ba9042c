#include "applet/directory_tokens.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// The query that names the token of the entry at `position` (from 1).
std::string TokenQuery(int position) {
  std::string index;
  utilGetNativeStringFromInt(position, index);
  return std::string(kDirectoryQuery) + "[" + index + "]/@tokenName";
}

// The token of each entry, read in one pass over the list of directory
// elements: entry i (from 0) takes what TokenQuery(i + 1) selects first,
// the tokenName of the first element in document order that is the
// (i + 1)-th directory of its dirToken and carries one. Nothing when no
// element does.
std::vector<std::optional<std::string>> TokensByPosition(XMLParser& request, void* list,
                                                         int count) {
  std::vector<std::optional<std::string>> tokens(static_cast<size_t>(count));
  // How many directories of each dirToken came before.
  std::unordered_map<void*, size_t> earlier;
  for (int i = 0; i < count; ++i) {
    void* directory = request.getNodeAtIndexFromNodeList(list, i);
    void* dir_token = nullptr;
    request.getParentNode(directory, dir_token);
    size_t position = earlier[dir_token]++;
    if (tokens[position].has_value()) continue;
    std::string token;
    if (request.getAttributeOfNode(directory, "tokenName", token)) {
      tokens[position] = std::move(token);
    }
  }
  return tokens;
}

}  // namespace

char* zemra_getDirectoryTokens(const MessageObject& message) {
  constexpr char kAddFailed[] = "Failed to add Data to XML in zemra_getDirectoryTokens";
  XMLParser request;
  if (!readArguments(message, request)) {
    return warnAndAnswer("xml data is not valid in zemra_getDirectoryTokens ", kInvalidParameters);
  }
  int count = 0;
  void* list = request.getNodeListForXQuery(kDirectoryQuery, &count);
  if (list == nullptr) {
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
  std::vector<std::optional<std::string>> names = TokensByPosition(request, list, count);
  // Each token's folder is looked up (and made) once per request; a lookup
  // that failed is tried, and logged, again.
  std::unordered_map<std::string, std::string> resolved;
  for (int i = 0; i < count; ++i) {
    std::string token;
    if (names[static_cast<size_t>(i)].has_value()) {
      token = *names[static_cast<size_t>(i)];
    } else if (!request.stringValueForXQuery(TokenQuery(i + 1), token)) {
      // Asked once more so that the parser logs why nothing was found.
      return warnAndAnswer("Failed to get string Value for xquery in zemra_getDirectoryTokens",
                           kZemraError);
    }
    auto known = resolved.find(token);
    if (known == resolved.end()) {
      std::string path;
      if (!zemraUtilgetDirNameForToken(token, path)) continue;
      known = resolved.emplace(token, std::move(path)).first;
    }
    const std::string& path = known->second;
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
