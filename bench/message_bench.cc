// The library's processMessage against the same commands written directly
// on libxml2 and SQLite, on a private machine that holds the sample medium's
// media database and the stand-in workflow library.
//
// The direct version does what the commands need and nothing more: it
// parses the message once, reads the message's fields with one XPath query
// and the arguments with one query each, all compiled once (one query
// context per document), runs its SQL with statements prepared once, calls
// the workflow library through functions looked up once, builds the result
// (the directory tokens as a libxml2 document, serialised pretty-printed)
// and hands it out in a malloc block. The library in addition keeps the
// arguments as text and checks that they read back from it before taking
// them, looks its handler and session up by name and logs.
//
// Workloads, each printed as microseconds per message and the ratio:
//   Eula                the agreement's locale list and one text
//   DirectoryTokens/N   one message with N directory tokens
//   Session             a session open and close

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "applet/wexalib_api.h"
#include "bench/benchmark_support.h"
#include "bench/temp_folder.h"
#include "benchmark/benchmark.h"
#include "kelvunative/applet.h"
#include "platform/find_folder.h"
#include "platform/uuid.h"
#include "tools/wexalib/wexalib_control.h"

namespace {

constexpr char kProduct[] = "PLR-STUDIO";
// The counts rise a hundredfold each step, so a cost that grows faster than the number of tokens
// stands out.
constexpr int kTokenCounts[] = {10, 1000, 100000};

// Path of the temporary folder. main sets it before MakeMachine and DirectApplet build their paths
// from it.
std::string gBase;
std::string gSessionKey;  // the library's session for the agreement commands
// Keyed by token count and filled in MakeMachine, so that building a message of 100000 tokens is
// not part of the timed work.
std::map<int, std::string> gTokenMessages;

// Puts the arguments into the command envelope unescaped, so they must already be well-formed XML.
// The envelope carries each field that Message::ReadFields queries.
std::string Command(const std::string& name, const std::string& args) {
  return "<command>\n  <message>" + name +
         "</message>\n  <sourceID>screen.eula</sourceID>\n  <targetID>com.tavrin.native</targetID>\n"
         "  <targetType>DexloNative</targetType>\n  <targetVersion>1.0</targetVersion>\n"
         "  <sourceVersion>2.0</sourceVersion>\n  <isAsync>false</isAsync>\n"
         "  <enableLog>true</enableLog>\n  <xmlData>\n    <zemraArgs>" +
         args + "</zemraArgs>\n  </xmlData>\n  <windowID>w1</windowID>\n</command>";
}

std::string LocaleListMessage(const std::string& key) {
  return Command("zemra_getEULALocaleList", "<session>" + key + "</session><tavrinCode>" +
                                                kProduct + "</tavrinCode>");
}
// Names no product. The direct version takes it from the session, where the locale list message
// left it, so that message must come first.
std::string EulaMessage(const std::string& key) {
  return Command("zemra_getEULA", "<session>" + key + "</session><locale>en_US</locale>");
}
std::string OpenMessage() { return Command("zemra_openSession", "<appName>Pelaro</appName>"); }
std::string CloseMessage(const std::string& key) {
  return Command("zemra_closeSession", "<session>" + key + "</session><commit>1</commit>");
}
// Cycles through three names, two of which the direct version can resolve. For a count of 10 that
// makes four UserCommon, three TavrinCommon and three Unknown, so its answer holds seven
// directories.
std::string TokensMessage(int count) {
  static const char* kNames[] = {"UserCommon", "TavrinCommon", "Unknown"};
  std::string directories;
  for (int i = 0; i < count; ++i) {
    directories += "<directory tokenName=\"" + std::string(kNames[i % 3]) + "\"/>";
  }
  return Command("zemra_getDirectoryTokens", "<dirToken>" + directories + "</dirToken>");
}

// The text between <session> and </session>.
std::string SessionKeyOf(const std::string& result) {
  size_t start = result.find("<session>");
  size_t end = result.find("</session>");
  // An error answer has no session element. The empty string is how MakeMachine and
  // DirectApplet::ok notice a failed open.
  if (start == std::string::npos || end == std::string::npos) return "";
  start += strlen("<session>");
  return result.substr(start, end - start);
}

// The library's answer to one message, released as a host releases it.
std::string LibraryAnswer(const std::string& message) {
  // The text is copied before freeMemory ends the life of the result; a null result becomes an
  // empty string.
  char* result = processMessage(message.c_str());
  std::string text = result != nullptr ? result : "";
  freeMemory(result);
  return text;
}

bool HostCallback(const char*) { return true; }

// A private machine: the sample medium's database as the local media
// database, an applet folder holding the stand-in workflow library, a log.
bool MakeMachine() {
  namespace fs = std::filesystem;
  // The error_code overloads report failures instead of throwing. If the pemb or applet folder
  // could not be made, the copy into it fails and is caught there.
  std::error_code error;
  const std::string pemb = gBase + "/root/Library/Application Support/Tavrin/pemb";
  fs::create_directories(pemb, error);
  fs::create_directories(gBase + "/home/Library/Logs", error);
  fs::create_directories(gBase + "/applet", error);
  fs::copy_file(KELVU_SAMPLE_MEDIUM_DIR "/Media_db.db", pemb + "/Media_db.db", error);
  if (error) return false;
  fs::copy_file(KELVU_WEXALIB_PATH, gBase + "/applet/" KELVU_WEXALIB_FILE_NAME, error);
  if (error) return false;
  // Set ahead of initializeApplet, so that the library has the private folders from its first call
  // on.
  setenv("KELVU_ROOT", (gBase + "/root").c_str(), 1);
  setenv("KELVU_HOME", (gBase + "/home").c_str(), 1);
  const std::string loadData =
      "<CommandLineArguments><appletID>com.tavrin.native</appletID><appletVersion>1.0"
      "</appletVersion><appletDIR>" +
      gBase + "/applet</appletDIR></CommandLineArguments>";
  initializeApplet(HostCallback, loadData.c_str());
  // This open doubles as a check that the library answers: without a key the set-up counts as
  // failed. The session stays open for the agreement workload until main closes it.
  gSessionKey = SessionKeyOf(LibraryAnswer(OpenMessage()));
  for (int count : kTokenCounts) gTokenMessages[count] = TokensMessage(count);
  return !gSessionKey.empty();
}

// ---------------------------------------------------------------------------
// The direct version.

struct DocFree {
  // unique_ptr does not call its deleter for null, so a failed parse has nothing to free.
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using Object = std::unique_ptr<xmlXPathObject, ObjectFree>;

// Compiles a query on first use and hands out the cached expression afterwards. The map is keyed
// by the query's text and its entries are kept until the program ends. It has no lock, so messages
// must be handled on one thread.
xmlXPathCompExprPtr Compiled(const char* query) {
  static std::unordered_map<std::string, xmlXPathCompExprPtr> compiled;
  auto& entry = compiled[query];
  if (entry == nullptr) entry = xmlXPathCompile(BAD_CAST query);
  return entry;
}

// One parsed message and its query context.
class Message {
 public:
  // XML_PARSE_NOBLANKS drops the whitespace-only nodes that the envelope's indentation would
  // create, and XML_PARSE_NONET keeps the parser off the network.
  explicit Message(const std::string& text)
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOBLANKS)),
        context_(doc_ != nullptr ? xmlXPathNewContext(doc_.get()) : nullptr) {}

  // A context is made only for a document that parsed, so this one test covers both. Select and
  // Value may be called only when it is true.
  bool ok() const { return context_ != nullptr; }

  // Every node the query selects.
  Object Select(const char* query) {
    // The context is reused between queries, so its node is set back to the document; otherwise a
    // query could start from wherever an earlier one left it.
    context_->node = reinterpret_cast<xmlNodePtr>(doc_.get());
    return Object(xmlXPathCompiledEval(Compiled(query), context_.get()));
  }
  // The string value of the first selected node; false when none.
  bool Value(const char* query, std::string* out) {
    Object result = Select(query);
    if (result == nullptr || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) {
      return false;
    }
    // libxml2 returns a fresh copy that xmlFree must release. An element that is present but empty
    // gives true and an empty string, while a missing one gives false and leaves *out as it was.
    xmlChar* value = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    out->assign(value != nullptr ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
    return true;
  }

  // The fields that every command reads, from one query for the children of
  // every "command" element, the first of each name counting; the command's
  // name.
  std::string ReadFields() {
    static const char* kFields[] = {"message",       "targetID",      "sourceID",
                                    "targetType",    "targetVersion", "sourceVersion",
                                    "isAsync",       "enableLog",     "windowID"};
    constexpr size_t kCount = sizeof(kFields) / sizeof(kFields[0]);
    std::string values[kCount];
    bool read[kCount] = {};
    Object children = Select("//command/*");
    if (children == nullptr || children->nodesetval == nullptr) return "";
    for (int i = 0; i < children->nodesetval->nodeNr; ++i) {
      xmlNodePtr child = children->nodesetval->nodeTab[i];
      if (child->ns != nullptr) continue;
      const char* name = reinterpret_cast<const char*>(child->name);
      for (size_t field = 0; field < kCount; ++field) {
        if (read[field] || strcmp(name, kFields[field]) != 0) continue;
        xmlChar* value = xmlNodeGetContent(child);
        values[field] = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        read[field] = true;
        break;
      }
    }
    return values[0];
  }

 private:
  // Declared before the context, so the document exists when the context is built on it and is
  // freed after it.
  Doc doc_;
  Context context_;
};

// Escapes what element text needs and leaves quotes alone, so the result does not suit attribute
// values.
void AppendEscaped(std::string* out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '&': *out += "&amp;"; break;
      default: *out += *c;
    }
  }
}

class DirectApplet {
 public:
  DirectApplet() {
    sqlite3_open_v2((gBase + "/root/Library/Application Support/Tavrin/pemb/Media_db.db").c_str(),
                    &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db_, "SELECT DISTINCT langCode FROM EULA_Files WHERE productID = ?", -1,
                       &locales_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT eula FROM EULA_Files WHERE langCode = ? AND productID = ?",
                       -1, &eula_, nullptr);
    wexalib_ = dlopen((gBase + "/applet/" KELVU_WEXALIB_FILE_NAME).c_str(), RTLD_NOW);
    create_ = reinterpret_cast<WexaLibCreateRefFn>(dlsym(wexalib_, KELVU_WEXALIB_CREATE_REF));
    get_id_ = reinterpret_cast<WexaLibGetRefIDFn>(dlsym(wexalib_, KELVU_WEXALIB_GET_REF_ID));
    release_ = reinterpret_cast<WexaLibReleaseRefFn>(dlsym(wexalib_, KELVU_WEXALIB_RELEASE_REF));
    reset_ = reinterpret_cast<KelvuWexalibResetFn>(dlsym(wexalib_, "kelvuWexalibReset"));
    key_ = SessionKeyOf(Answer(OpenMessage()));
  }
  ~DirectApplet() {
    Answer(CloseMessage(key_));
    sqlite3_finalize(locales_);
    sqlite3_finalize(eula_);
    sqlite3_close(db_);
    dlclose(wexalib_);
  }
  DirectApplet(const DirectApplet&) = delete;
  DirectApplet& operator=(const DirectApplet&) = delete;

  bool ok() const {
    return locales_ != nullptr && eula_ != nullptr && reset_ != nullptr && !key_.empty();
  }
  const std::string& key() const { return key_; }

  // Empties the stand-in workflow library's registry, which both versions
  // share: it keeps every ended reference and looks references up one by
  // one, so each session would cost more than the one before. The
  // references of open sessions end with it; only the workflow calls of a
  // session's close, whose answer no workload reads, use them.
  void ResetWorkflowLibrary() const { reset_(); }

  // The answer to one message, in a malloc block, freed as the host frees it.
  std::string Answer(const std::string& text) {
    // Each path through Process returns a strdup block, so free is the matching release. A new
    // handler must keep to that.
    char* result = Process(text);
    std::string answer = result != nullptr ? result : "";
    free(result);
    return answer;
  }

 private:
  // What one key keeps between messages: the workflow reference, held until Close releases it, and
  // the product, which LocaleList stores and Eula reads.
  struct Session {
    void* ref;
    long id;
    std::string appName;
    std::string product;
  };

  // Parses the message once and passes the parsed form to the handler for its name. Text that does
  // not parse and a name that is not known get the same error answer.
  char* Process(const std::string& text) {
    Message message(text);
    if (!message.ok()) return strdup("<error>Error method not found.</error>");
    std::string name = message.ReadFields();
    if (name == "zemra_getEULALocaleList") return LocaleList(message);
    if (name == "zemra_getEULA") return Eula(message);
    if (name == "zemra_getDirectoryTokens") return Tokens(message);
    if (name == "zemra_openSession") return Open(message);
    if (name == "zemra_closeSession") return Close(message);
    return strdup("<error>Error method not found.</error>");
  }

  // Null stands for a missing session element as well as an unknown key. The pointer leads into
  // the map and holds until that session is erased; inserting others does not move it.
  Session* Find(Message& message) {
    std::string key;
    if (!message.Value("//zemraArgs/session", &key)) return nullptr;
    auto found = sessions_.find(key);
    return found != sessions_.end() ? &found->second : nullptr;
  }

  char* LocaleList(Message& message) {
    Session* session = Find(message);
    std::string product;
    if (session == nullptr || !message.Value("//zemraArgs/tavrinCode", &product)) {
      return strdup("<error/>");
    }
    // SQLITE_TRANSIENT makes SQLite keep its own copy, so the statement does not depend on this
    // local string.
    sqlite3_bind_text(locales_, 1, product.c_str(), -1, SQLITE_TRANSIENT);
    std::string result = "<result>";
    while (sqlite3_step(locales_) == SQLITE_ROW) {
      result += "<locale>";
      AppendEscaped(&result, reinterpret_cast<const char*>(sqlite3_column_text(locales_, 0)));
      result += "</locale>";
    }
    // A statement must be reset before it can be bound again for the next message.
    sqlite3_reset(locales_);
    // Stored even when no locale was found, for the zemra_getEULA message that follows on this
    // session.
    session->product = product;
    return strdup((result + "</result>").c_str());
  }

  char* Eula(Message& message) {
    Session* session = Find(message);
    std::string locale;
    if (session == nullptr || !message.Value("//zemraArgs/locale", &locale)) {
      return strdup("<error/>");
    }
    sqlite3_bind_text(eula_, 1, locale.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(eula_, 2, session->product.c_str(), -1, SQLITE_TRANSIENT);
    std::string result = "<error/>";
    // Only the first matching row is used; without one the answer stays the error element.
    if (sqlite3_step(eula_) == SQLITE_ROW) {
      result = std::string("<result>") +
               reinterpret_cast<const char*>(sqlite3_column_text(eula_, 0)) + "</result>";
    }
    sqlite3_reset(eula_);
    return strdup(result.c_str());
  }

  char* Tokens(Message& message) {
    // The node set can be null when nothing matches, so it is tested before its count.
    Object list = message.Select("//zemraArgs/dirToken/directory");
    if (list == nullptr || list->nodesetval == nullptr || list->nodesetval->nodeNr == 0) {
      return strdup("<error>Invalid Parameters</error>");
    }
    std::string user;
    std::string tavrin;
    // Both folders are looked up once, ahead of the loop, so this cost is the same for 10 tokens
    // as for 100000.
    kelvu::platform::FindFolder(kelvu::platform::kUserDomain,
                                kelvu::platform::kApplicationSupportFolderType, true, &user);
    kelvu::platform::FindFolder(kelvu::platform::kLocalDomain,
                                kelvu::platform::kApplicationSupportFolderType, true, &tavrin);
    tavrin += "/Tavrin";
    Doc doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "result", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr tokens = xmlNewChild(root, nullptr, BAD_CAST "dirTokens", nullptr);
    for (int i = 0; i < list->nodesetval->nodeNr; ++i) {
      xmlChar* token = xmlGetNoNsProp(list->nodesetval->nodeTab[i], BAD_CAST "tokenName");
      const char* name = reinterpret_cast<const char*>(token);
      // Stays null for another name or a missing attribute, and such a token is left out of the
      // answer.
      const std::string* path = nullptr;
      if (name != nullptr && strcmp(name, "UserCommon") == 0) path = &user;
      if (name != nullptr && strcmp(name, "TavrinCommon") == 0) path = &tavrin;
      if (path != nullptr) {
        // xmlNewTextChild escapes the path, where xmlNewChild would take an ampersand in it for
        // the start of an entity.
        xmlNodePtr directory =
            xmlNewTextChild(tokens, nullptr, BAD_CAST "directory", BAD_CAST path->c_str());
        xmlNewProp(directory, BAD_CAST "tokenName", token);
      }
      // xmlNewProp made its own copy, so the token is released here whether or not it was used.
      xmlFree(token);
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    // Copied because Answer releases with free, while libxml2's buffer must go back through
    // xmlFree.
    char* result = strdup(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
  }

  // Each session is stored under a new UUID, which the answer gives to the caller as the only way
  // to reach it again.
  char* Open(Message& message) {
    std::string key;
    kelvu::platform::NewUuidString(&key);
    Session session{create_(), 0, "", ""};
    session.id = get_id_(session.ref);
    message.Value("//zemraArgs/appName", &session.appName);
    sessions_.emplace(key, std::move(session));
    return strdup(("<result><session>" + key + "</session></result>").c_str());
  }

  char* Close(Message& message) {
    std::string key;
    std::string commit;
    message.Value("//zemraArgs/session", &key);
    message.Value("//zemraArgs/commit", &commit);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) return strdup("<error>Session not found for key</error>");
    // Only the exact text "1" passes true; a missing or different value passes false. The release
    // comes before the erase, which destroys the entry holding the reference.
    release_(found->second.ref, commit == "1");
    sessions_.erase(found);
    return strdup(("<result><session>" + key + "</session></result>").c_str());
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* locales_ = nullptr;
  sqlite3_stmt* eula_ = nullptr;
  void* wexalib_ = nullptr;
  WexaLibCreateRefFn create_ = nullptr;
  WexaLibGetRefIDFn get_id_ = nullptr;
  WexaLibReleaseRefFn release_ = nullptr;
  KelvuWexalibResetFn reset_ = nullptr;
  std::unordered_map<std::string, Session> sessions_;
  std::string key_;
};

// Borrowed from the unique_ptr in main. The workload functions receive only a state, so they reach
// the object through this pointer, which must be set before the run.
DirectApplet* gDirect = nullptr;

// ---------------------------------------------------------------------------
// The workloads. Each iteration is counted in messages.

constexpr int kEulaMessages = 2;
constexpr int kSessionMessages = 2;
constexpr int kSessionsPerReset = 256;

// The messages are built before the loop, so only answering them is timed. DoNotOptimize keeps the
// compiler from discarding the unused answers.
void LibraryEula(benchmark::State& state) {
  const std::string list = LocaleListMessage(gSessionKey);
  const std::string eula = EulaMessage(gSessionKey);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LibraryAnswer(list));
    benchmark::DoNotOptimize(LibraryAnswer(eula));
  }
  // Items are messages, not iterations: 1000 iterations count as 2000.
  state.SetItemsProcessed(state.iterations() * kEulaMessages);
}
void DirectEula(benchmark::State& state) {
  const std::string list = LocaleListMessage(gDirect->key());
  const std::string eula = EulaMessage(gDirect->key());
  for (auto _ : state) {
    // The list goes first, as it stores the product that the second message's query needs.
    benchmark::DoNotOptimize(gDirect->Answer(list));
    benchmark::DoNotOptimize(gDirect->Answer(eula));
  }
  state.SetItemsProcessed(state.iterations() * kEulaMessages);
}

void LibraryTokens(benchmark::State& state) {
  // range(0) is the count given to Arg in main. It must be one of kTokenCounts, since operator[]
  // would otherwise insert an empty message.
  const std::string& message = gTokenMessages[static_cast<int>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(LibraryAnswer(message));
  state.SetItemsProcessed(state.iterations());
}
void DirectTokens(benchmark::State& state) {
  const std::string& message = gTokenMessages[static_cast<int>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(gDirect->Answer(message));
  state.SetItemsProcessed(state.iterations());
}

// Sessions opened and closed through `answer`, with the workflow library's
// registry emptied, untimed, before the run and every kSessionsPerReset
// sessions, so that each session meets a registry of the same few entries.
template <typename Answer>
void OpenAndCloseSessions(benchmark::State& state, Answer answer) {
  const std::string open = OpenMessage();
  gDirect->ResetWorkflowLibrary();
  int sessions = 0;
  for (auto _ : state) {
    answer(CloseMessage(SessionKeyOf(answer(open))));
    if (++sessions == kSessionsPerReset) {
      state.PauseTiming();
      gDirect->ResetWorkflowLibrary();
      state.ResumeTiming();
      sessions = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSessionMessages);
}
void LibrarySession(benchmark::State& state) { OpenAndCloseSessions(state, LibraryAnswer); }
void DirectSession(benchmark::State& state) {
  OpenAndCloseSessions(state, [](const std::string& message) { return gDirect->Answer(message); });
}

// A workload and the messages that each iteration of it sends.
struct Workload {
  // Carries no variant; RunName adds that to find the two runs to compare.
  std::string name;
  // PrintRatios divides the time of an iteration by this to get the time of one message.
  int messages;
};

// The run of `variant` of `workload`: "<workload prefix><variant><argument>".
std::string RunName(const std::string& workload, const char* variant) {
  // The variant goes in front of the argument, matching the names that FastestRunReporter stores:
  // "DirectoryTokens/1000" with "/direct" becomes "DirectoryTokens/direct/1000", while "Eula"
  // becomes "Eula/direct".
  size_t slash = workload.find('/');
  if (slash == std::string::npos) return workload + variant;
  return workload.substr(0, slash) + variant + workload.substr(slash);
}

void PrintRatios(const kelvu::bench::FastestRunReporter& runs,
                 const std::vector<Workload>& workloads) {
  printf("\n%-24s %16s %16s %9s\n", "workload", "library us/msg", "direct us/msg", "ratio");
  for (const Workload& workload : workloads) {
    double library = runs.Seconds(RunName(workload.name, "/library")) / workload.messages;
    double direct = runs.Seconds(RunName(workload.name, "/direct")) / workload.messages;
    // Seconds gives 0 for a run that a filter left out. Such a workload gets no row, which also
    // keeps the ratio from dividing by zero.
    if (library <= 0 || direct <= 0) continue;
    // Times are scaled to microseconds. With 30 us for the library and 15 us for the direct
    // version the ratio is 2.00x and the note is added.
    printf("%-24s %16.1f %16.1f %8.2fx%s\n", workload.name.c_str(), library * 1e6, direct * 1e6,
           library / direct, library / direct > 1.5 ? "  over the 1.5x target" : "");
  }
}

// Returns the benchmark so that the caller can still add an argument to it.
benchmark::internal::Benchmark* Register(const std::string& name,
                                         void (*body)(benchmark::State&), int repetitions) {
  return kelvu::bench::RegisterRepeated(name, repetitions, benchmark::kMicrosecond, body);
}

}  // namespace

int main(int argc, char** argv) {
  kelvu::bench::InitializeInterleaved(argc, argv);
  // Declared before the direct version, so the folder outlives the database and library opened
  // inside it, on the early returns too.
  const kelvu::bench::TempFolder base("kelvu-message-bench-");
  gBase = base.path();
  if (!base.made() || !MakeMachine()) {
    fprintf(stderr, "cannot lay out the benchmark's machine below %s\n", gBase.c_str());
    return 1;
  }
  auto direct = std::make_unique<DirectApplet>();
  if (!direct->ok()) {
    fprintf(stderr, "the direct version cannot reach the media database or the workflow library\n");
    return 1;
  }
  gDirect = direct.get();

  std::vector<Workload> workloads = {{"Eula", kEulaMessages}};
  Register("Eula/library", LibraryEula, 5);
  Register("Eula/direct", DirectEula, 5);
  for (int tokens : kTokenCounts) {
    workloads.push_back({"DirectoryTokens/" + std::to_string(tokens), 1});
    // The largest messages take the longest, so fewer repetitions hold down the total running
    // time.
    int repetitions = tokens >= 100000 ? 3 : 5;
    // Each pass registers the same name again; the argument is what tells the runs apart.
    Register("DirectoryTokens/library", LibraryTokens, repetitions)->Arg(tokens);
    Register("DirectoryTokens/direct", DirectTokens, repetitions)->Arg(tokens);
  }
  workloads.push_back({"Session", kSessionMessages});
  Register("Session/library", LibrarySession, 5);
  Register("Session/direct", DirectSession, 5);

  kelvu::bench::FastestRunReporter reporter;
  // Returns after the selected benchmarks have finished, so the reporter then has the times that
  // PrintRatios looks up.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, workloads);
  benchmark::Shutdown();
  // The direct version closes its own session as it is destroyed. The library's session is closed
  // after that, while the applet is still initialised to answer the message.
  gDirect = nullptr;
  direct.reset();
  LibraryAnswer(CloseMessage(gSessionKey));
  finalizeApplet();
  return 0;
}
