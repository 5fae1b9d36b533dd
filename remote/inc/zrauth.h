// Native authentication: ZrAuth runs one client or one server step of the
// login exchange that Authenticate requests (0x1060) carry, on the
// authentication blob below, through the security support layer; and the
// server's fallback logon of the "Guest" account.
#ifndef ZRAUTH_H
#define ZRAUTH_H

#include <cstdint>

#include "zrblob.h"

class ZrString;
class ZrTypeMgr;

// The authentication blob: 32-bit fields stored through the type manager
// as type 2 (long) in stored format 1, then the token's raw bytes.
//   offset  size  field
//   0       4     "AuthBlob version"            1
//   4       4     "AuthBlob type"               1
//   8       4     "TokenLength"                 token bytes at offset 68
//   12      4     "ClientNewConversation"       1 until the client's first step
//   16      4     "ClientHaveCredentialHandle"  1 once the client holds one
//   20      4     "ClientHaveContextHandle"
//   24      4     "ClientCredentialHandleLow"   handles of the support layer
//   28      4     "ClientCredentialHandleHigh"
//   32      4     "ClientContextHandleLow"
//   36      4     "ClientContextHandleHigh"
//   40      4     "ServerNewConversation"       1 until the server's first step
//   44      4     "ServerHaveCredentialHandle"
//   48      4     "ServerHaveContextHandle"
//   52      4     "ServerCredentialHandleLow"
//   56      4     "ServerCredentialHandleHigh"
//   60      4     "ServerContextHandleLow"
//   64      4     "ServerContextHandleHigh"
//   68      n     "TokenBuffer"                 n = "TokenLength"
const int32_t ZR_AUTHBLOB_HEADER = 68;

// One field of the blob: a negative size names the field holding the size.
struct ZrAuthBlobField {
  const char* name;
  char type;
  int32_t offset;
  int32_t size;
};

class ZrAuthBlob {
 public:
  // The field table in blob order, ended by an entry without a name;
  // "ServerInputLen" is declared but holds no field.
  static const ZrAuthBlobField kFields[19];
  static const char* const kServerInputLen;
  static const ZrAuthBlobField* Find(const char* name);

  // A zero-filled blob of the header and `tokenCapacity` bytes.
  static ZrBlob Make(int32_t tokenCapacity);
  // A numeric field by name: 0, or -2309 when the blob is too short.
  static int Get(ZrTypeMgr* types, const ZrBlob& blob, const char* name, int32_t& value);
  static int Put(ZrTypeMgr* types, ZrBlob& blob, const char* name, int32_t value);
  // Heading, one "%s: 0x%x" line per numeric field, "%s : " and the
  // token's length; token bytes are never written.
  static void Dump(ZrTypeMgr* types, const ZrBlob& blob, const char* heading);
};

class ZrAuth {
 public:
  virtual ~ZrAuth();

  // 2308 when the interface is usable, -2304 when loading failed.
  static int Attach();
  static void Detach();
  // One step: 0, -2309 when it fails, -2304 (done 1) without a loaded
  // ZrAuth. Missing identity strings are null; without a user the client
  // is the process's user.
  static int ClientStep(ZrTypeMgr* types, const ZrString* user, const ZrString* password, const ZrString* domain,
                        ZrBlob& blob, int32_t& done);
  static int ServerStep(ZrTypeMgr* types, ZrBlob& blob, int32_t& done);
  static int GuestLogon();

  // The one object, null before the first successful Attach.
  static ZrAuth* Get();
  int32_t GetReferences() const { return references_; }
  uint32_t GetMaxToken() const { return maxToken_; }

 private:
  ZrAuth();
  int LoadSecurityInterface();
  int Step(ZrTypeMgr* types, bool client, const ZrString* user, const ZrString* password, const ZrString* domain,
           ZrBlob& blob, int32_t& done);

  int32_t references_ = 1;
  uint32_t maxToken_ = 0;
  unsigned short debug_ = 0;
};

#endif
