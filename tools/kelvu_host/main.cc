// kelvu-host: plays the host of a workflow applet. It loads the applet
// library, initialises it with load data, sends it command messages, prints
// every result and every message the applet sends, and finalises it.

#include <getopt.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kelvu_host/applet_library.h"
#include "tools/kelvu_host/load_data.h"

namespace {

constexpr char kUsage[] = R"(Usage: kelvu-host [OPTION]... APPLET_LIBRARY [MESSAGE_FILE]...

Plays the host of a workflow applet: loads APPLET_LIBRARY, calls
initializeApplet with the load data, sends each command message to
processMessage, prints it with its result and every message the applet sends
through the host callback, hands each result back through freeMemory, and
ends with finalizeApplet.

Load data:
  --applet-id ID            appletID
  --applet-version VERSION  appletVersion
  --applet-dir DIR          appletDIR, the folder that holds the workflow
                            library tavrin_wexalib.dylib
      The load data is "<CommandLineArguments>" with an element for each of
      these that is given, its value XML-escaped. With none of them and no
      --load-data, initializeApplet gets no load data (a null pointer).
  --load-data FILE          send the content of FILE as the load data
                            (not together with the three above)

Messages:
  Each MESSAGE_FILE holds the text of one "command" element, sent as it is.
  "-", or no MESSAGE_FILE at all, reads messages from standard input: a
  message ends at a line that holds only "---" (trailing blanks aside), or
  at the end of the input; a message of nothing but white space is skipped.
  Each message is sent as soon as it is complete, so messages can be written
  one by one. Messages are printed with the text of their "password" and
  "userPassword" arguments as asterisks.

  --session-from-results    in each message, replace every "@SESSION@" by
                            the session key of the latest result that held
                            one ("<session>KEY</session>")
  -h, --help                print this text and exit

Exit status:
  0  every message was sent (whatever the results say)
  1  the library or one of its entry points cannot be loaded, or another
     failure
  2  bad usage, or the load data file cannot be read
  3  a message file cannot be read (the other messages were sent)
)";

constexpr char kSessionPlaceholder[] = "@SESSION@";
constexpr char kMessageSeparator[] = "---";

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2, kUnreadableMessage = 3 };

struct Options {
  kelvu::host::AppletIdentity identity;
  std::optional<std::string> load_data_file;
  bool session_from_results = false;
  std::string library;
  std::vector<std::string> message_sources;
};

// Parses the command line into `options`; an exit status when the program
// should end at once.
std::optional<ExitStatus> ParseOptions(int argc, char** argv, Options* options) {
  enum { kAppletId = 256, kAppletVersion, kAppletDir, kLoadData, kSessionFromResults };
  static const option kLongOptions[] = {
      {"applet-id", required_argument, nullptr, kAppletId},
      {"applet-version", required_argument, nullptr, kAppletVersion},
      {"applet-dir", required_argument, nullptr, kAppletDir},
      {"load-data", required_argument, nullptr, kLoadData},
      {"session-from-results", no_argument, nullptr, kSessionFromResults},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  for (int option; (option = getopt_long(argc, argv, "h", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case kAppletId: options->identity.id = optarg; break;
      case kAppletVersion: options->identity.version = optarg; break;
      case kAppletDir: options->identity.dir = optarg; break;
      case kLoadData: options->load_data_file = optarg; break;
      case kSessionFromResults: options->session_from_results = true; break;
      case 'h': std::cout << kUsage; return kSuccess;
      default: std::cerr << "Try 'kelvu-host --help'.\n"; return kUsageError;
    }
  }
  const kelvu::host::AppletIdentity& identity = options->identity;
  if (options->load_data_file && (identity.id || identity.version || identity.dir)) {
    std::cerr << "kelvu-host: --load-data cannot be combined with --applet-id, "
                 "--applet-version or --applet-dir\n";
    return kUsageError;
  }
  if (optind >= argc) {
    std::cerr << "kelvu-host: no applet library given\nTry 'kelvu-host --help'.\n";
    return kUsageError;
  }
  options->library = argv[optind++];
  options->message_sources.assign(argv + optind, argv + argc);
  if (options->message_sources.empty()) options->message_sources.push_back("-");
  return std::nullopt;
}

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return content.str();
}

void PrintText(const std::string& text) {
  std::cout << text;
  if (text.empty() || text.back() != '\n') std::cout << '\n';
}

// `message` with the text of every password argument ("password",
// "userPassword") shown as asterisks: the applet gets the password, the
// screen never shows it.
std::string WithoutPasswords(const std::string& message) {
  static const std::regex kPassword("<(password|userPassword)>[^<]*</\\1>");
  return std::regex_replace(message, kPassword, "<$1>********</$1>");
}

bool PrintHostMessage(const char* message) {
  std::cout << "--- message from the applet\n";
  PrintText(message != nullptr ? message : "(null)");
  std::cout << std::flush;
  return true;
}

// The next message of standard input; nullopt at the end of the input.
std::optional<std::string> NextInputMessage() {
  std::string message;
  bool any_text = false;
  for (std::string line; std::getline(std::cin, line);) {
    size_t end = line.find_last_not_of(" \t\r");
    std::string trimmed = end == std::string::npos ? "" : line.substr(0, end + 1);
    if (trimmed == kMessageSeparator) {
      if (any_text) return message;
      message.clear();
      continue;
    }
    any_text = any_text || line.find_first_not_of(" \t\r") != std::string::npos;
    message += line + "\n";
  }
  if (any_text) return message;
  return std::nullopt;
}

// The text of the first "<session>" element of a result; nullopt when there
// is none, or when it holds markup rather than a key.
std::optional<std::string> SessionKeyOf(const std::string& result) {
  constexpr std::string_view kOpen = "<session>";
  size_t start = result.find(kOpen);
  if (start == std::string::npos) return std::nullopt;
  start += kOpen.size();
  size_t end = result.find("</session>", start);
  if (end == std::string::npos || end == start) return std::nullopt;
  std::string key = result.substr(start, end - start);
  if (key.find('<') != std::string::npos) return std::nullopt;
  return key;
}

class Host {
 public:
  Host(const kelvu::host::AppletLibrary& library, bool session_from_results)
      : library_(library), session_from_results_(session_from_results) {}

  void Initialize(const std::optional<std::string>& load_data) {
    std::cout << "=== initializeApplet\n--- load data\n";
    PrintText(load_data ? *load_data : "(none: a null pointer)");
    std::cout << std::flush;
    int result = library_.entry_points().initialize(PrintHostMessage,
                                                    load_data ? load_data->c_str() : nullptr);
    std::cout << "--- returned " << result << "\n\n" << std::flush;
  }

  void Send(std::string message, const std::string& origin) {
    ++sent_;
    if (session_from_results_) Substitute(&message);
    std::cout << "=== message " << sent_ << " (" << origin << ")\n";
    PrintText(WithoutPasswords(message));
    std::cout << std::flush;
    std::optional<std::string> result = library_.Process(message.c_str());
    std::cout << "--- result\n";
    PrintText(result ? *result : "(null)");
    std::cout << '\n' << std::flush;
    if (result) {
      if (std::optional<std::string> key = SessionKeyOf(*result)) session_key_ = key;
    }
  }

  void Finalize() {
    std::cout << "=== finalizeApplet\n" << std::flush;
    int result = library_.entry_points().finalize();
    std::cout << "--- returned " << result << '\n' << std::flush;
  }

 private:
  void Substitute(std::string* message) const {
    size_t found = message->find(kSessionPlaceholder);
    if (found == std::string::npos) return;
    if (!session_key_) {
      std::cerr << "kelvu-host: no session key yet; message " << sent_ << " keeps "
                << kSessionPlaceholder << '\n';
      return;
    }
    for (; found != std::string::npos;
         found = message->find(kSessionPlaceholder, found + session_key_->size())) {
      message->replace(found, sizeof(kSessionPlaceholder) - 1, *session_key_);
    }
  }

  const kelvu::host::AppletLibrary& library_;
  const bool session_from_results_;
  int sent_ = 0;
  std::optional<std::string> session_key_;
};

int Run(int argc, char** argv) {
  Options options;
  if (std::optional<ExitStatus> status = ParseOptions(argc, argv, &options)) return *status;

  std::optional<std::string> load_data;
  if (options.load_data_file) {
    load_data = ReadFile(*options.load_data_file);
    if (!load_data) {
      std::cerr << "kelvu-host: cannot read the load data file " << *options.load_data_file << '\n';
      return kUsageError;
    }
  } else {
    const kelvu::host::AppletIdentity& identity = options.identity;
    if (identity.id || identity.version || identity.dir) load_data = LoadDataXml(identity);
  }

  std::string error;
  std::unique_ptr<kelvu::host::AppletLibrary> library =
      kelvu::host::AppletLibrary::Load(options.library, &error);
  if (library == nullptr) {
    std::cerr << "kelvu-host: " << error << '\n';
    return kFailure;
  }

  Host host(*library, options.session_from_results);
  host.Initialize(load_data);
  ExitStatus status = kSuccess;
  for (const std::string& source : options.message_sources) {
    if (source == "-") {
      while (std::optional<std::string> message = NextInputMessage()) {
        host.Send(*message, "standard input");
      }
    } else if (std::optional<std::string> message = ReadFile(source)) {
      host.Send(*message, source);
    } else {
      std::cerr << "kelvu-host: cannot read the message file " << source << '\n';
      status = kUnreadableMessage;
    }
  }
  host.Finalize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kelvu-host: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "kelvu-host: unexpected failure\n";
  }
  return kFailure;
}
