#ifndef KELVU_APPLET_SERVICE_MANAGER_COMMANDS_H_
#define KELVU_APPLET_SERVICE_MANAGER_COMMANDS_H_

#include <string>

#include "framework/message_object.h"
#include "servicemgr/service_manager_api.h"

// The sign-in commands, which reach the outside service manager through the
// applet object's one IServiceManagerAPI, made by the first of them with the
// product cycle of its leid. Neither needs a workflow session. Every failure
// of the service manager, thrown or reported, answers
// "<error>SARN Error</error>"; passwords are passed on and never logged.

// The reverse-DNS identifier of the host application, under which the
// service manager is asked.
inline constexpr char kHostApplicationID[] = "com.tavrin.dexlo";

// Arguments: userID, password, persistCredentials (optional; "1" persists),
// leid. Signs the user in and answers
// "<result><sessionInfo>INFO</sessionInfo></result>"; a refused sign-in
// answers "<error>Error in Login</error>".
char* zemra_sarnLogin(const MessageObject& message);

// Arguments: leid. Answers "<result><sessionInfo>INFO</sessionInfo>
// <userName>NAME</userName></result>" (without the line break) for the
// signed-in user. An asynchronous request also gets the answer, or
// "<error>SARN Error</error>", as the message "zemraui_sarnInfo" sent to its
// screen.
char* zemra_sarnRetrieveInfo(const MessageObject& message);

// Pre-release for a leid that ends in "PR" (either letter in either case),
// release otherwise.
sarn::servicemgr::api::LixorProductCycleInfo getLixorProductCycleInfoFromLeid(std::string& leid);

#endif  // KELVU_APPLET_SERVICE_MANAGER_COMMANDS_H_
