/*
 * Writes an applet's identity as a CommandLineArguments XML element, with each value escaped on
 * its way in.
 */
#include "tools/kelvu_host/load_data.h"

namespace kelvu::host {
namespace {

void AppendElement(const char* name, const std::optional<std::string>& value, std::string* xml) {
  // No value means no element at all, while an empty string still gives an element with no text.
  if (!value) return;
  *xml += std::string("<") + name + ">" + XmlEscape(*value) + "</" + name + ">";
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass never rereads its own output, so a<b becomes a&lt;b and not a&amp;lt;b.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string LoadDataXml(const AppletIdentity& identity) {
  std::string xml = "<CommandLineArguments>";
  AppendElement("appletID", identity.id, &xml);
  AppendElement("appletVersion", identity.version, &xml);
  AppendElement("appletDIR", identity.dir, &xml);
  return xml + "</CommandLineArguments>";
}

}  // namespace kelvu::host
