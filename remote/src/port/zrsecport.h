// The security support layer of native authentication: a function table in
// the form the authentication code calls (package query, credentials,
// contexts, token completion, buffer release) over our own three-message
// exchange. Accounts come from the file that ZRAUTHFILE names (0600, owned
// by the process's user): one line per account, the name and the stored
// password form. The client proves the PBKDF2 key of its password by an
// HMAC-SHA256 of the server's random challenge; no password or key travels.
// Credential and context handles are numbers of this layer's table, valid
// only for the connection (current server process) they were issued to.
#ifndef ZRSECPORT_H
#define ZRSECPORT_H

#include <cstdint>

// Statuses: 0 done, the informational ones below, negative for failures.
const int32_t ZR_SEC_OK = 0;
const int32_t ZR_SEC_CONTINUE_NEEDED = 0x90312;
const int32_t ZR_SEC_COMPLETE_NEEDED = 0x90313;
const int32_t ZR_SEC_COMPLETE_AND_CONTINUE = 0x90314;
const int32_t ZR_SEC_E_NO_MEMORY = static_cast<int32_t>(0x80090300);
const int32_t ZR_SEC_E_INVALID_HANDLE = static_cast<int32_t>(0x80090301);
const int32_t ZR_SEC_E_NOT_SUPPORTED = static_cast<int32_t>(0x80090302);
const int32_t ZR_SEC_E_PACKAGE_UNKNOWN = static_cast<int32_t>(0x80090305);
const int32_t ZR_SEC_E_INVALID_TOKEN = static_cast<int32_t>(0x80090308);
const int32_t ZR_SEC_E_LOGON_DENIED = static_cast<int32_t>(0x8009030C);
const int32_t ZR_SEC_E_NO_CREDENTIALS = static_cast<int32_t>(0x8009030E);

// The longest token of the package.
const uint32_t ZR_SEC_MAX_TOKEN = 512;

// Credential use.
const uint32_t ZR_SEC_INBOUND = 1;
const uint32_t ZR_SEC_OUTBOUND = 2;

// A handle of the layer's table; `high` is always 0.
struct ZrSecHandle {
  uint32_t low = 0;
  uint32_t high = 0;
};

// An identity for outbound credentials; missing strings are null.
struct ZrSecIdentity {
  const char* user = nullptr;
  const char* domain = nullptr;
  const char* password = nullptr;
  uint32_t flags = 1;  // ANSI strings
};

// A token buffer: `length` is the capacity on input and the token's length
// on output.
struct ZrSecBuffer {
  uint32_t length = 0;
  unsigned char* data = nullptr;
};

struct ZrSecPackageInfo {
  uint32_t maxToken;
  const char* name;
};

struct ZrSecurityFunctionTable {
  int32_t (*QuerySecurityPackageInfo)(const char* package, ZrSecPackageInfo** info);
  int32_t (*FreeContextBuffer)(void* buffer);
  int32_t (*AcquireCredentialsHandle)(const char* principal, const char* package, uint32_t use,
                                      const ZrSecIdentity* identity, ZrSecHandle* credential);
  int32_t (*InitializeSecurityContext)(ZrSecHandle* credential, ZrSecHandle* context, const char* target,
                                       uint32_t requirements, uint32_t representation, const ZrSecBuffer* input,
                                       ZrSecHandle* newContext, ZrSecBuffer* output);
  int32_t (*AcceptSecurityContext)(ZrSecHandle* credential, ZrSecHandle* context, const ZrSecBuffer* input,
                                   uint32_t requirements, uint32_t representation, ZrSecHandle* newContext,
                                   ZrSecBuffer* output);
  int32_t (*CompleteAuthToken)(ZrSecHandle* context, ZrSecBuffer* token);
  int32_t (*DeleteSecurityContext)(ZrSecHandle* context);
  int32_t (*FreeCredentialsHandle)(ZrSecHandle* credential);
};

// The layer's table, as the library lookup would hand it out; null while
// the test door makes loading fail.
ZrSecurityFunctionTable* ZrInitSecurityInterface();

// Frees every handle issued to a connection that ends, so that none of an
// unfinished conversation outlives it or passes to a later connection.
void ZrSecPortEndConnection(const void* connection);

// Test door: nonzero makes ZrInitSecurityInterface fail.
void ZrSecPortFailLoad(int fail);

#endif
