#include "tests/support/applet_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace kelvu::test {
namespace {

AppletHost* g_receiver = nullptr;

}  // namespace

AppletHost::AppletHost(const std::string& library_path)
    : library_(host::AppletLibrary::Load(library_path, &error_)) {
  g_receiver = this;
  // Keep the library mapped until the process ends, as a host keeps its
  // applet: what the applet holds for the process's life (the workflow
  // sessions that finalizeApplet leaves open) stays reachable instead of
  // being lost with the library's data.
  if (library_ != nullptr) dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

AppletHost::~AppletHost() {
  if (g_receiver == this) g_receiver = nullptr;
}

bool AppletHost::KeepHostMessage(const char* message) {
  if (g_receiver != nullptr) {
    g_receiver->host_messages_.emplace_back(message != nullptr ? message : "");
  }
  return true;
}

int AppletHost::Initialize(const std::optional<std::string>& load_data) {
  if (!loaded()) {
    ADD_FAILURE() << "Initialize without a loaded applet: " << error_;
    return -1;
  }
  return library_->entry_points().initialize(KeepHostMessage,
                                             load_data ? load_data->c_str() : nullptr);
}

std::optional<std::string> AppletHost::Process(const std::string& message) {
  if (!loaded()) {
    ADD_FAILURE() << "Process without a loaded applet: " << error_;
    return std::nullopt;
  }
  return library_->Process(message.c_str());
}

int AppletHost::Finalize() {
  if (!loaded()) {
    ADD_FAILURE() << "Finalize without a loaded applet: " << error_;
    return -1;
  }
  return library_->entry_points().finalize();
}

std::string AppletHost::Command(const std::string& message, const std::string& zemra_args) {
  return "<command><message>" + host::XmlEscape(message) + "</message><xmlData><zemraArgs>" +
         zemra_args + "</zemraArgs></xmlData></command>";
}

}  // namespace kelvu::test
