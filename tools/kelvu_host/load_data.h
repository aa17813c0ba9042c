#ifndef KELVU_TOOLS_KELVU_HOST_LOAD_DATA_H_
#define KELVU_TOOLS_KELVU_HOST_LOAD_DATA_H_

#include <optional>
#include <string>
#include <string_view>

namespace kelvu::host {

// What the host tells the applet about itself at start-up.
struct AppletIdentity {
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::optional<std::string> dir;
};

// `text` with "&", "<", ">", '"' and "'" written as XML entities.
std::string XmlEscape(std::string_view text);

// The load data "<CommandLineArguments>" with an element appletID,
// appletVersion and appletDIR for each field that is set, values escaped.
std::string LoadDataXml(const AppletIdentity& identity);

}  // namespace kelvu::host

#endif  // KELVU_TOOLS_KELVU_HOST_LOAD_DATA_H_
