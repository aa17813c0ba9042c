#ifndef KELVU_APPLET_WEXALIB_API_H_
#define KELVU_APPLET_WEXALIB_API_H_

// The external workflow library as the applet sees it: the file it is loaded
// from (in the applet's folder), the names under which its five functions are
// looked up, their types and the record they take for proxy credentials.
// Every string is NUL-terminated UTF-8; every call is synchronous.

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELVU_WEXALIB_FILE_NAME "tavrin_wexalib.dylib"

#define KELVU_WEXALIB_CREATE_REF "Tavrin_WexaLib_CreateRef"
#define KELVU_WEXALIB_GET_REF_ID "Tavrin_WexaLib_GetRefID"
#define KELVU_WEXALIB_RELEASE_REF "Tavrin_WexaLib_ReleaseRef"
#define KELVU_WEXALIB_SET_EULA "Tavrin_WexaLib_Set_Eula"
#define KELVU_WEXALIB_SET_CREDENTIALS_FOR_PROXY "Tavrin_WexaLib_SetCredentialsForProxy"

// The longest user name or password, in bytes of UTF-8, that the record holds.
#define KELVU_PROXY_CREDENTIALS_TEXT_MAX 256

// Proxy credentials, passed by pointer for the duration of one call; the
// library copies what it keeps. Each array holds its text and a NUL, which
// ends what the library reads. The layout is fixed byte for byte (515 bytes,
// single-byte alignment) since the record crosses into the outside library.
typedef struct ProxyCredentials {
  char userName[KELVU_PROXY_CREDENTIALS_TEXT_MAX + 1];
  char userPassword[KELVU_PROXY_CREDENTIALS_TEXT_MAX + 1];
  bool saveOnDisk;  // 1 true, 0 false
} ProxyCredentials;

#ifdef __cplusplus
#define KELVU_WEXALIB_STATIC_ASSERT static_assert
#else
#define KELVU_WEXALIB_STATIC_ASSERT _Static_assert
#endif
KELVU_WEXALIB_STATIC_ASSERT(sizeof(ProxyCredentials) == 515, "ProxyCredentials is 515 bytes");
KELVU_WEXALIB_STATIC_ASSERT(offsetof(ProxyCredentials, userName) == 0, "userName at offset 0");
KELVU_WEXALIB_STATIC_ASSERT(offsetof(ProxyCredentials, userPassword) == 257,
                            "userPassword at offset 257");
KELVU_WEXALIB_STATIC_ASSERT(offsetof(ProxyCredentials, saveOnDisk) == 514,
                            "saveOnDisk at offset 514");
#undef KELVU_WEXALIB_STATIC_ASSERT

// Tavrin_WexaLib_CreateRef: a new workflow reference, opaque to the caller;
// null on failure.
typedef void* (*WexaLibCreateRefFn)(void);
// Tavrin_WexaLib_GetRefID: the id of a reference; -1 means invalid.
typedef long (*WexaLibGetRefIDFn)(void* ref);
// Tavrin_WexaLib_ReleaseRef: ends the reference, committing its work when
// commit is 1. 0 on success; otherwise the reference stays valid.
typedef int (*WexaLibReleaseRefFn)(void* ref, int commit);
// Tavrin_WexaLib_Set_Eula: records the acceptance of the licence agreement in
// `locale` for the product's `leid` ("" when none). 0 on success.
typedef int (*WexaLibSetEulaFn)(void* ref, const char* locale, const char* leid);
// Tavrin_WexaLib_SetCredentialsForProxy: hands over the proxy credentials.
// 0 on success.
typedef int (*WexaLibSetCredentialsForProxyFn)(void* ref, const ProxyCredentials* credentials);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELVU_APPLET_WEXALIB_API_H_
