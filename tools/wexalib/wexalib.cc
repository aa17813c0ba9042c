// The stand-in workflow library: the five calls of the real library over an
// in-memory registry of references, with failure switches and read-backs for
// tests (tools/wexalib/wexalib_control.h).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "applet/wexalib_api.h"
#include "kelvunative/export.h"
#include "tools/wexalib/wexalib_control.h"

namespace {

// Every workflow call follows one path: it looks its pointer up among the live references, passes
// through State::Enter, which counts the call and may answer an armed code, and only then does its
// own work. The lookup comes first because Enter notes the id of the reference it is given. The
// control functions at the end read or change the same State, and the values of Call index its
// arrays. Switches can also be armed from the environment while the library loads.
enum Call { kCreateRef, kGetRefID, kReleaseRef, kSetEula, kSetCredentials, kCalls };

// Kept in the order of Call, since CallNamed turns the index of a match straight into the enum
// value.
constexpr std::array<std::string_view, kCalls> kCallNames = {"CreateRef", "GetRefID", "ReleaseRef",
                                                             "Set_Eula", "SetCredentialsForProxy"};

// Matches the exact, case-sensitive name after dropping one prefix: "Tavrin_WexaLib_Set_Eula"
// becomes "Set_Eula", index 3, kSetEula. Null and unknown names give nullopt.
std::optional<Call> CallNamed(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::string_view text(name);
  constexpr std::string_view kPrefix = "Tavrin_WexaLib_";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  for (size_t i = 0; i < kCallNames.size(); ++i) {
    if (kCallNames[i] == text) return static_cast<Call>(i);
  }
  return std::nullopt;
}

// CreateRef and GetRefID answer a pointer or an id, so any code serves them;
// for the others 0 is success and cannot be a failure.
bool IsFailureCode(Call call, long code) {
  return call == kCreateRef || call == kGetRefID || code != 0;
}

// Disarmed while times is 0; a positive count runs down in Enter, a negative one stays.
struct FailureSwitch {
  long code = 0;
  int times = 0;  // KELVU_WEXALIB_EVERY_CALL: until reset
};

// A reference handed out; its address is the opaque pointer the caller
// holds. Ended references stay in the registry until reset, so an address is
// never handed out twice in between.
struct Reference {
  long id;
  bool live;
};

struct Credentials {
  std::string user_name;
  long password_length;
  // An int, so that every byte value fits and -1 stays free for "none taken" in the read-back.
  int save_on_disk;
};

struct State {
  std::array<FailureSwitch, kCalls> switches{};
  std::array<int, kCalls> call_counts{};
  std::array<long, kCalls> last_ref_ids{};
  // A deque, because emplace_back leaves existing elements where they are; the callers hold their
  // addresses.
  std::deque<Reference> references;
  long next_id = 1;
  int last_commit = -1;
  std::optional<std::string> eula_locale;
  std::optional<std::string> eula_leid;
  std::optional<Credentials> credentials;

  // Ids start at 1, so -1 marks "no reference"; the zeros left by value initialization would not
  // say that.
  State() { last_ref_ids.fill(-1); }

  // Only compares addresses and never reads through ref, so null, foreign and ended pointers all
  // simply answer null.
  Reference* LiveReference(const void* ref) {
    for (Reference& reference : references) {
      if (&reference == ref && reference.live) return &reference;
    }
    return nullptr;
  }

  // Counts the call, notes the reference it names and answers the code of
  // an armed switch, which it uses up by one call.
  std::optional<long> Enter(Call call, const Reference* reference) {
    // Done before the switch is looked at, so that failed calls count too.
    ++call_counts[call];
    last_ref_ids[call] = reference != nullptr ? reference->id : -1;
    FailureSwitch& armed = switches[call];
    if (armed.times == 0) return std::nullopt;
    if (armed.times > 0) --armed.times;
    // The code may itself be 0 for CreateRef and GetRefID, so callers must test whether there is a
    // value, not what it is.
    return armed.code;
  }
};

// Built on first use, which lets the load-time constructor use it without depending on the order
// of static initialization.
State& TheState() {
  static State state;
  return state;
}

int Arm(Call call, long code, int times) {
  // With times 0 the code is not checked, as nothing gets armed. A refusal leaves the earlier
  // switch in place.
  if (times != 0 && !IsFailureCode(call, code)) return -1;
  TheState().switches[call] = FailureSwitch{code, times};
  return 0;
}

// KELVU_WEXALIB_FAIL: "call=code" entries separated by commas, each armed
// for every call.
void ArmFromEnvironment() {
  // Answers null when the process runs in secure-execution mode (set-user-ID, for example), so
  // nothing is armed then.
  const char* setting = secure_getenv("KELVU_WEXALIB_FAIL");
  if (setting == nullptr) return;
  std::string_view rest(setting);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // A copy, because strtol and fprintf need a terminated text. Without a comma, find answers
    // npos and substr takes all that is left.
    std::string entry(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    std::optional<Call> call;
    long code = 0;
    bool read = false;
    if (equals != std::string::npos) {
      call = CallNamed(entry.substr(0, equals).c_str());
      const char* digits = entry.c_str() + equals + 1;
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so an old value would look
      // like a failure.
      errno = 0;
      code = strtol(digits, &end, 10);
      // The whole text after "=" must be a number: "ReleaseRef=5" is read, "ReleaseRef=" and
      // "ReleaseRef=5x" are not.
      read = call.has_value() && *digits != '\0' && *end == '\0' && errno == 0;
    }
    // read is tested first, since it guarantees that call holds a value. Arm still refuses entries
    // such as "ReleaseRef=0".
    if (!read || Arm(*call, code, KELVU_WEXALIB_EVERY_CALL) != 0) {
      fprintf(stderr, "tavrin_wexalib stand-in: ignored KELVU_WEXALIB_FAIL entry \"%s\"\n",
              entry.c_str());
    }
  }
}

// Runs before dlopen returns, so the switches are armed before the host's first call.
__attribute__((constructor)) void LoadSettings() { ArmFromEnvironment(); }

// Taking the array by reference keeps its size, which bounds the search; the later strlen relies
// on the NUL found here.
bool HoldsText(const char (&array)[KELVU_PROXY_CREDENTIALS_TEXT_MAX + 1]) {
  return memchr(array, '\0', sizeof(array)) != nullptr;
}

}  // namespace

extern "C" {

KELVU_EXPORT void* Tavrin_WexaLib_CreateRef(void) {
  State& state = TheState();
  // An armed switch of any code, 0 included, gives null and uses up no id.
  if (state.Enter(kCreateRef, nullptr)) return nullptr;
  Reference& reference = state.references.emplace_back(Reference{state.next_id++, true});
  // Enter noted -1, as the reference did not exist yet.
  state.last_ref_ids[kCreateRef] = reference.id;
  return &reference;
}

KELVU_EXPORT long Tavrin_WexaLib_GetRefID(void* ref) {
  State& state = TheState();
  Reference* reference = state.LiveReference(ref);
  if (std::optional<long> code = state.Enter(kGetRefID, reference)) return *code;
  return reference != nullptr ? reference->id : -1;
}

KELVU_EXPORT int Tavrin_WexaLib_ReleaseRef(void* ref, int commit) {
  State& state = TheState();
  Reference* reference = state.LiveReference(ref);
  // Noted ahead of both early returns, so refused and failed releases show their commit too.
  state.last_commit = commit;
  if (std::optional<long> code = state.Enter(kReleaseRef, reference)) {
    return static_cast<int>(*code);
  }
  if (reference == nullptr) return KELVU_WEXALIB_UNKNOWN_REFERENCE;
  // The entry stays in the registry, so a second release finds no live reference and is refused.
  reference->live = false;
  return 0;
}

KELVU_EXPORT int Tavrin_WexaLib_Set_Eula(void* ref, const char* locale, const char* leid) {
  State& state = TheState();
  Reference* reference = state.LiveReference(ref);
  if (std::optional<long> code = state.Enter(kSetEula, reference)) {
    return static_cast<int>(*code);
  }
  if (reference == nullptr) return KELVU_WEXALIB_UNKNOWN_REFERENCE;
  // Both texts are checked before either is kept, so a refused call leaves the earlier pair whole.
  if (locale == nullptr || leid == nullptr) return KELVU_WEXALIB_BAD_ARGUMENT;
  state.eula_locale = locale;
  state.eula_leid = leid;
  return 0;
}

KELVU_EXPORT int Tavrin_WexaLib_SetCredentialsForProxy(void* ref,
                                                       const ProxyCredentials* credentials) {
  State& state = TheState();
  Reference* reference = state.LiveReference(ref);
  if (std::optional<long> code = state.Enter(kSetCredentials, reference)) {
    return static_cast<int>(*code);
  }
  if (reference == nullptr) return KELVU_WEXALIB_UNKNOWN_REFERENCE;
  if (credentials == nullptr || !HoldsText(credentials->userName) ||
      !HoldsText(credentials->userPassword)) {
    return KELVU_WEXALIB_BAD_ARGUMENT;
  }
  // The byte as given, so that a caller writing anything but 0 or 1 shows.
  unsigned char save_on_disk;
  memcpy(&save_on_disk, &credentials->saveOnDisk, 1);
  // Replaces the earlier record as a whole; the password is only measured.
  state.credentials = Credentials{
      credentials->userName, static_cast<long>(strlen(credentials->userPassword)), save_on_disk};
  return 0;
}

// For example, ("Set_Eula", 7, 2) makes the next two calls answer 7 while the count goes 2, 1, 0;
// the third works normally.
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibFail(const char* call, long code, int times) {
  std::optional<Call> named = CallNamed(call);
  return named ? Arm(*named, code, times) : -1;
}

// Also drops switches armed from the environment, which is not read again. References and texts
// obtained earlier must not be used afterwards.
KELVU_WEXALIB_CONTROL_EXPORT void kelvuWexalibReset(void) { TheState() = State(); }

KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibCallCount(const char* call) {
  std::optional<Call> named = CallNamed(call);
  return named ? TheState().call_counts[*named] : -1;
}

KELVU_WEXALIB_CONTROL_EXPORT long kelvuWexalibLastRefID(const char* call) {
  std::optional<Call> named = CallNamed(call);
  return named ? TheState().last_ref_ids[*named] : -1;
}

// Ended references remain in the registry, so its size would count too many.
KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibLiveRefCount(void) {
  int live = 0;
  for (const Reference& reference : TheState().references) live += reference.live ? 1 : 0;
  return live;
}

KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibLastCommit(void) { return TheState().last_commit; }

KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibEulaLocale(void) {
  const std::optional<std::string>& locale = TheState().eula_locale;
  return locale ? locale->c_str() : nullptr;
}

KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibEulaLeid(void) {
  const std::optional<std::string>& leid = TheState().eula_leid;
  return leid ? leid->c_str() : nullptr;
}

KELVU_WEXALIB_CONTROL_EXPORT const char* kelvuWexalibProxyUserName(void) {
  const std::optional<Credentials>& credentials = TheState().credentials;
  return credentials ? credentials->user_name.c_str() : nullptr;
}

// An empty password gives 0, distinct from -1 for no credentials.
KELVU_WEXALIB_CONTROL_EXPORT long kelvuWexalibProxyPasswordLength(void) {
  const std::optional<Credentials>& credentials = TheState().credentials;
  return credentials ? credentials->password_length : -1;
}

KELVU_WEXALIB_CONTROL_EXPORT int kelvuWexalibProxySaveOnDisk(void) {
  const std::optional<Credentials>& credentials = TheState().credentials;
  return credentials ? credentials->save_on_disk : -1;
}

}  // extern "C"

// The calls must have the types the applet looks them up with.
static_assert(std::is_same_v<decltype(&Tavrin_WexaLib_CreateRef), WexaLibCreateRefFn>);
// C linkage puts no types into symbol names, so a changed signature would still load; these checks
// make it a compile error.
static_assert(std::is_same_v<decltype(&Tavrin_WexaLib_GetRefID), WexaLibGetRefIDFn>);
static_assert(std::is_same_v<decltype(&Tavrin_WexaLib_ReleaseRef), WexaLibReleaseRefFn>);
static_assert(std::is_same_v<decltype(&Tavrin_WexaLib_Set_Eula), WexaLibSetEulaFn>);
static_assert(std::is_same_v<decltype(&Tavrin_WexaLib_SetCredentialsForProxy),
                             WexaLibSetCredentialsForProxyFn>);
