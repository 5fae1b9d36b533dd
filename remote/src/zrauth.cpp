// Native authentication: loading the security support layer once per
// process, the client and server steps on the authentication blob, the
// Guest logon and the blob's debug dump.
#include "zrauth.h"

#include <cstdio>
#include <cstring>

#include "port/zrsecport.h"
#include "zrconfiglookup.h"
#include "zrdictcodes.h"
#include "zrport.h"
#include "zrsessioncodes.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Attach reports success with this value, not with 0 as the step methods do, so its callers must
// compare against it.
const int kUsable = 2308;  // also "A login is required." on Connect

// Set as the last act of a successful LoadSecurityInterface, so a non-null value means the package
// was found and its token size was read.
ZrSecurityFunctionTable* functions = nullptr;
// The one instance behind the static methods. Attach publishes it only after loading has
// succeeded, and Detach leaves it in place.
ZrAuth* theAuth = nullptr;

// Text past 159 characters is cut off. The code prints as 32 bits of hex, so a status of -1 shows
// as 0xffffffff.
void Trace(const char* what, long code) {
  char line[160];
  std::snprintf(line, sizeof line, "Error: %s --> 0x%x\n", what, static_cast<unsigned>(code));
  zrport::DebugOutput(line);
}

// The fields of one side of the blob, in blob order from its first.
struct Side {
  // Non-zero makes Step acquire a credential and start without a context; Step writes it back as
  // 0.
  const char* newConversation;
  const char* haveCredential;
  const char* haveContext;
  // Handles travel in the blob as two 32-bit halves, because ZrAuth itself keeps no handle between
  // steps.
  const char* credentialLow;
  const char* credentialHigh;
  const char* contextLow;
  const char* contextHigh;
};

// Each name must match kFields letter for letter. Step ignores the result of Get for these fields,
// so a misspelled name would quietly read as 0.
const Side kClient = {"ClientNewConversation",     "ClientHaveCredentialHandle", "ClientHaveContextHandle",
                      "ClientCredentialHandleLow", "ClientCredentialHandleHigh", "ClientContextHandleLow",
                      "ClientContextHandleHigh"};
const Side kServer = {"ServerNewConversation",     "ServerHaveCredentialHandle", "ServerHaveContextHandle",
                      "ServerCredentialHandleLow", "ServerCredentialHandleHigh", "ServerContextHandleLow",
                      "ServerContextHandleHigh"};

const char* Chars(const ZrString* s) { return s != nullptr && s->StrGet() != nullptr ? s->StrGet() : nullptr; }

}  // namespace

// ---- The blob.

const ZrAuthBlobField ZrAuthBlob::kFields[19] = {
    {"AuthBlob version", kZrTypeLong, 0, 4},
    {"AuthBlob type", kZrTypeLong, 4, 4},
    {"TokenLength", kZrTypeLong, 8, 4},
    {"ClientNewConversation", kZrTypeLong, 12, 4},
    {"ClientHaveCredentialHandle", kZrTypeLong, 16, 4},
    {"ClientHaveContextHandle", kZrTypeLong, 20, 4},
    {"ClientCredentialHandleLow", kZrTypeLong, 24, 4},
    {"ClientCredentialHandleHigh", kZrTypeLong, 28, 4},
    {"ClientContextHandleLow", kZrTypeLong, 32, 4},
    {"ClientContextHandleHigh", kZrTypeLong, 36, 4},
    {"ServerNewConversation", kZrTypeLong, 40, 4},
    {"ServerHaveCredentialHandle", kZrTypeLong, 44, 4},
    {"ServerHaveContextHandle", kZrTypeLong, 48, 4},
    {"ServerCredentialHandleLow", kZrTypeLong, 52, 4},
    {"ServerCredentialHandleHigh", kZrTypeLong, 56, 4},
    {"ServerContextHandleLow", kZrTypeLong, 60, 4},
    {"ServerContextHandleHigh", kZrTypeLong, 64, 4},
    {"TokenBuffer", 0, ZR_AUTHBLOB_HEADER, -3},  // size: field 3, "TokenLength"
    {nullptr, 0, 0, 0},                          // ends the table
};

const char* const ZrAuthBlob::kServerInputLen = "ServerInputLen";

// The scan is case-sensitive and ends at the entry with the null name. "TokenBuffer" is found too,
// but Get and Put turn it away because its size is not 4.
const ZrAuthBlobField* ZrAuthBlob::Find(const char* name) {
  for (const ZrAuthBlobField* field = kFields; field->name != nullptr; ++field)
    if (std::strcmp(field->name, name) == 0) return field;
  return nullptr;
}

// The bytes are zeroed so that fields nobody has written read as 0; Step relies on this for the
// "Have" flags of a new blob.
ZrBlob ZrAuthBlob::Make(int32_t tokenCapacity) {
  ZrBlob blob(static_cast<long>(ZR_AUTHBLOB_HEADER + tokenCapacity));
  if (blob.Length() > 0) std::memset(blob.Seek(0, blob.Length()), 0, static_cast<size_t>(blob.Length()));
  return blob;
}

// The early refusals leave value untouched, which is why callers here set it to 0 beforehand.
int ZrAuthBlob::Get(ZrTypeMgr* types, const ZrBlob& blob, const char* name, int32_t& value) {
  const ZrAuthBlobField* field = Find(name);
  if (field == nullptr || field->size != 4) return ERR_ZR_LOGIN_REFUSED;
  const char* image = blob.Seek(field->offset, 4);
  if (image == nullptr) return ERR_ZR_LOGIN_REFUSED;
  return types->LoadBounded(field->type, &value, image, 4, 1, 1) == 4 ? 0 : ERR_ZR_LOGIN_REFUSED;
}

// The counterpart of Get: both convert through the caller's ZrTypeMgr, and both accept only the
// four-byte fields.
int ZrAuthBlob::Put(ZrTypeMgr* types, ZrBlob& blob, const char* name, int32_t value) {
  const ZrAuthBlobField* field = Find(name);
  if (field == nullptr || field->size != 4) return ERR_ZR_LOGIN_REFUSED;
  char* image = blob.Seek(field->offset, 4);
  if (image == nullptr) return ERR_ZR_LOGIN_REFUSED;
  types->Store(field->type, image, &value, 1, 1);
  return 0;
}

// Token bytes are not printed, only their count. The result of Get is ignored, so a field that
// cannot be reached shows as 0x0.
void ZrAuthBlob::Dump(ZrTypeMgr* types, const ZrBlob& blob, const char* heading) {
  zrport::DebugOutput(heading);
  char line[128];
  int32_t tokenLength = 0;
  for (const ZrAuthBlobField* entry = kFields; entry->name != nullptr; ++entry) {
    const ZrAuthBlobField& field = *entry;
    // A negative size marks the variable-length field; only the sign matters here.
    if (field.size < 0) {
      std::snprintf(line, sizeof line, "%s : %ld\n", field.name, static_cast<long>(tokenLength));
    } else {
      int32_t value = 0;
      Get(types, blob, field.name, value);
      // Kept for the "TokenBuffer" line. This works because "TokenLength" stands earlier in
      // kFields, an order that must be preserved.
      if (std::strcmp(field.name, "TokenLength") == 0) tokenLength = value;
      std::snprintf(line, sizeof line, "%s: 0x%x\n", field.name, static_cast<unsigned>(value));
    }
    zrport::DebugOutput(line);
  }
}

// ---- ZrAuth

ZrAuth::ZrAuth() {
  const char* section[] = {"debug", nullptr};
  // Without a configuration object the body changes nothing, and debug_ keeps the value it already
  // had.
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("nativeAuthentication", debug_, section);
}

ZrAuth::~ZrAuth() = default;

// Null until an Attach has succeeded.
ZrAuth* ZrAuth::Get() { return theAuth; }

int ZrAuth::LoadSecurityInterface() {
  if (functions != nullptr) return 0;
  // The layer is part of this library: the lookup of "security.dll" and of
  // its "InitSecurityInterfaceA" always succeeds.
  ZrSecurityFunctionTable* table = ZrInitSecurityInterface();
  if (table == nullptr) {
    Trace("Initializing package", 0);
    return -1;
  }
  ZrSecPackageInfo* info = nullptr;
  int32_t status = table->QuerySecurityPackageInfo("NTLM", &info);
  if (status != ZR_SEC_OK || info == nullptr) {
    Trace("QuerySecurityPackageInfo NTLM", status);
    return -1;
  }
  // Copied before the next line, because info belongs to the layer and must not be read once it is
  // handed back.
  maxToken_ = info->maxToken;
  table->FreeContextBuffer(info);
  // Assigned last, so any failure above leaves functions null and a later Attach tries the whole
  // load again.
  functions = table;
  return 0;
}

// The first successful call builds the shared object. A failed load deletes the new object and
// leaves theAuth null, so the next call starts afresh.
int ZrAuth::Attach() {
  if (theAuth == nullptr) {
    auto* made = new ZrAuth;
    if (made->LoadSecurityInterface() != 0) {
      delete made;
      return ERR_ZR_AUTHORIZATION_OFF;
    }
    theAuth = made;
    return kUsable;
  }
  if (functions == nullptr) return ERR_ZR_AUTHORIZATION_OFF;
  ++theAuth->references_;
  return kUsable;
}

// The count stops at zero and reaching it frees nothing: the object and the function table stay
// usable for later steps.
void ZrAuth::Detach() {
  if (theAuth != nullptr && theAuth->references_ > 0) --theAuth->references_;
}

// One exchange step for either side. Everything that must survive until the next step is read from
// the blob and written back to it, so the caller has to pass the same blob contents on. The token
// in the blob is replaced by the answer. On failure done is not set, so the return value must be
// looked at first.
int ZrAuth::Step(ZrTypeMgr* types, bool client, const ZrString* user, const ZrString* password,
                 const ZrString* domain, ZrBlob& blob, int32_t& done) {
  if (types == nullptr) return ERR_ZR_LOGIN_REFUSED;
  const Side& side = client ? kClient : kServer;
  // Step 1.
  ZrSecPackageInfo* info = nullptr;
  int32_t status = functions->QuerySecurityPackageInfo("NTLM", &info);
  if (status != ZR_SEC_OK || info == nullptr) {
    Trace(client ? "QuerySecurityPackageInfo" : "QuerySecurityPackageInfo NTLM", status);
    return ERR_ZR_LOGIN_REFUSED;
  }
  // This limit governs the whole step: the longest token accepted, the room for the answer and the
  // size the blob is grown to.
  const int32_t maxToken = static_cast<int32_t>(info->maxToken);
  functions->FreeContextBuffer(info);
  // Step 2: the client begins with an empty blob.
  const bool wasEmpty = blob.Length() == 0;
  // Only the client may start from nothing; a server given an empty blob is refused by the length
  // check below.
  if (client && wasEmpty) {
    blob = ZrAuthBlob::Make(maxToken);
    ZrAuthBlob::Put(types, blob, "AuthBlob version", 1);
    ZrAuthBlob::Put(types, blob, "AuthBlob type", 1);
    // No token exists yet, so this is the capacity. It passes the check below because it equals
    // both limits, and the first client call hands no input to the layer.
    ZrAuthBlob::Put(types, blob, "TokenLength", maxToken);
    ZrAuthBlob::Put(types, blob, "ClientNewConversation", 1);
    // Set here for the other side, so that the server's first step also acquires its own
    // credential.
    ZrAuthBlob::Put(types, blob, "ServerNewConversation", 1);
  }
  // Step 3.
  if (debug_ != 0 && (!client || !wasEmpty)) ZrAuthBlob::Dump(types, blob, client ? "Get1\n" : "Check1\n");
  // Step 4: the blob is outside input and checked before use.
  int32_t tokenLength = 0, newConversation = 0, haveCredential = 0, haveContext = 0;
  ZrSecHandle credential, context;
  int32_t words[4] = {0, 0, 0, 0};
  // The order matters: the header must fit before a field is read, and the length must be known to
  // be non-negative before it is cast to unsigned below. For example, a blob with 100 bytes after
  // its header and a "TokenLength" of 101 is refused.
  if (blob.Length() < ZR_AUTHBLOB_HEADER || ZrAuthBlob::Get(types, blob, "TokenLength", tokenLength) != 0 ||
      tokenLength < 0 || tokenLength > maxToken || tokenLength > blob.Length() - ZR_AUTHBLOB_HEADER)
    return ERR_ZR_LOGIN_REFUSED;
  ZrAuthBlob::Get(types, blob, side.newConversation, newConversation);
  ZrAuthBlob::Get(types, blob, side.haveCredential, haveCredential);
  ZrAuthBlob::Get(types, blob, side.haveContext, haveContext);
  ZrAuthBlob::Get(types, blob, side.credentialLow, words[0]);
  ZrAuthBlob::Get(types, blob, side.credentialHigh, words[1]);
  ZrAuthBlob::Get(types, blob, side.contextLow, words[2]);
  ZrAuthBlob::Get(types, blob, side.contextHigh, words[3]);
  credential.low = static_cast<uint32_t>(words[0]);
  credential.high = static_cast<uint32_t>(words[1]);
  context.low = static_cast<uint32_t>(words[2]);
  context.high = static_cast<uint32_t>(words[3]);
  // These tell fail what to release. They start false so that an early failure does not release
  // handles merely read from the blob.
  bool holdCredential = false, holdContext = false;
  // Captures by reference, so it sees the flags and handles as they are when called. The context
  // is released before the credential. The layer's own status goes only to the trace; callers
  // always get the same refusal code.
  auto fail = [&](const char* what, int32_t code) {
    if (what != nullptr) Trace(what, code);
    if (holdContext) functions->DeleteSecurityContext(&context);
    if (holdCredential) functions->FreeCredentialsHandle(&credential);
    return ERR_ZR_LOGIN_REFUSED;
  };
  const bool fresh = newConversation != 0;
  if (fresh) {
    ZrSecIdentity identity;
    identity.user = Chars(user);
    identity.domain = Chars(domain);
    identity.password = Chars(password);
    // The identity is passed only by a client with a user name. Without one, the domain and
    // password are dropped as well.
    status = functions->AcquireCredentialsHandle(nullptr, "NTLM", client ? ZR_SEC_OUTBOUND : ZR_SEC_INBOUND,
                                                 client && identity.user != nullptr ? &identity : nullptr,
                                                 &credential);
    // Negative statuses are failures; zero and positive ones, including the "continue" and
    // "complete" codes, count as success.
    if (status < 0) return fail("AquireCredentialsHandle", status);
    holdCredential = true;
  } else if (haveCredential == 0) {
    // A continuing step needs the credential of an earlier one; no layer call has failed, so
    // nothing is traced.
    return fail(nullptr, 0);
  }
  // Step 5.
  ZrSecBuffer input;
  // The input points straight into the blob, so the blob must not be resized or overwritten until
  // the layer has returned.
  input.length = static_cast<uint32_t>(tokenLength);
  input.data = tokenLength > 0 ? reinterpret_cast<unsigned char*>(blob.Seek(ZR_AUTHBLOB_HEADER, tokenLength))
                               : nullptr;
  ZrBlob outputBytes(static_cast<long>(maxToken));
  ZrSecBuffer output;
  // Goes in as the capacity and is read afterwards as the length of the token produced.
  output.length = static_cast<uint32_t>(maxToken);
  output.data = reinterpret_cast<unsigned char*>(outputBytes.Seek(0, maxToken));
  // A new conversation ignores whatever context the blob claims to have.
  ZrSecHandle* held = !fresh && haveContext != 0 ? &context : nullptr;
  ZrSecHandle next;
  if (client)
    status = functions->InitializeSecurityContext(&credential, held, "ULOGON", 0x800, 0x10,
                                                  fresh ? nullptr : &input, &next, &output);
  else
    status = functions->AcceptSecurityContext(&credential, held, &input, 0, 0x10, &next, &output);
  // Later steps use the context the layer returned. Both flags are set, so a failure in
  // CompleteAuthToken releases both handles.
  if (status >= 0) {
    context = next;
    holdContext = true;
    holdCredential = true;
  } else if (held != nullptr) {
    // The held context is this side's own only when the layer knows it.
    holdContext = true;
    holdCredential = true;
  }
  // Step 6.
  if (status < 0) return fail(client ? "InitializeSecurityContext" : "AcceptSecurityContext", status);
  if (status == ZR_SEC_COMPLETE_NEEDED || status == ZR_SEC_COMPLETE_AND_CONTINUE) {
    if (functions->CompleteAuthToken == nullptr) return fail("No CompleteAuthToken function", 0);
    // Has to run before the output is copied into the blob, since it is given the output buffer to
    // work on.
    int32_t completed = functions->CompleteAuthToken(&context, &output);
    if (completed < 0) return fail("CompleteAuthToken", completed);
  }
  // Step 7.
  done = status == ZR_SEC_CONTINUE_NEEDED || status == ZR_SEC_COMPLETE_AND_CONTINUE ? 0 : 1;
  // Step 8.
  if (blob.Length() < ZR_AUTHBLOB_HEADER + maxToken) blob.Expand(ZR_AUTHBLOB_HEADER + maxToken);
  // The input token is no longer needed, so the answer may now take its place.
  ZrAuthBlob::Put(types, blob, "TokenLength", static_cast<int32_t>(output.length));
  if (output.length > 0)
    std::memcpy(blob.Seek(ZR_AUTHBLOB_HEADER, static_cast<int32_t>(output.length)), output.data, output.length);
  // Cleared so that this side's next step continues with the handles stored below instead of
  // acquiring new ones.
  ZrAuthBlob::Put(types, blob, side.newConversation, 0);
  ZrAuthBlob::Put(types, blob, side.haveCredential, 1);
  ZrAuthBlob::Put(types, blob, side.haveContext, 1);
  // Only this side's fields are written; the other side's handles pass through untouched, which
  // lets one blob serve both.
  ZrAuthBlob::Put(types, blob, side.credentialLow, static_cast<int32_t>(credential.low));
  ZrAuthBlob::Put(types, blob, side.credentialHigh, static_cast<int32_t>(credential.high));
  ZrAuthBlob::Put(types, blob, side.contextLow, static_cast<int32_t>(context.low));
  ZrAuthBlob::Put(types, blob, side.contextHigh, static_cast<int32_t>(context.high));
  // A finished side gives its handles back. The numbers still in the blob then no longer stand for
  // anything held, so this side must not continue from them.
  if (done != 0) {
    functions->DeleteSecurityContext(&context);
    functions->FreeCredentialsHandle(&credential);
  }
  if (debug_ != 0) ZrAuthBlob::Dump(types, blob, client ? "Get2\n" : "Check2\n");
  return 0;
}

int ZrAuth::ClientStep(ZrTypeMgr* types, const ZrString* user, const ZrString* password, const ZrString* domain,
                       ZrBlob& blob, int32_t& done) {
  if (theAuth == nullptr || functions == nullptr) {
    // Reported as done along with the error, so a caller looping until done also stops.
    done = 1;
    return ERR_ZR_AUTHORIZATION_OFF;
  }
  return theAuth->Step(types, true, user, password, domain, blob, done);
}

int ZrAuth::ServerStep(ZrTypeMgr* types, ZrBlob& blob, int32_t& done) {
  if (theAuth == nullptr || functions == nullptr) {
    done = 1;
    return ERR_ZR_AUTHORIZATION_OFF;
  }
  return theAuth->Step(types, false, nullptr, nullptr, nullptr, blob, done);
}

// Plays both sides in this process over a single blob. Attach must have succeeded beforehand.
int ZrAuth::GuestLogon() {
  if (theAuth == nullptr || functions == nullptr) return ERR_ZR_AUTHORIZATION_OFF;
  ZrTypeMgr types(5);
  const ZrString user("Guest"), password("");
  // Being empty, it makes the first ClientStep build the real blob.
  ZrBlob blob(static_cast<long>(0));
  int32_t clientDone = 0, serverDone = 0;
  // Three messages: two rounds; the bound ends a layer that never finishes.
  for (int round = 0; round < 4 && serverDone == 0; ++round) {
    int result = ClientStep(&types, &user, &password, nullptr, blob, clientDone);
    if (result != 0) return result;
    // The server's verdict ends the loop; clientDone is not consulted. If the server answers
    // "continue" in round 0 and finishes in round 1, the loop stops after two rounds.
    result = ServerStep(&types, blob, serverDone);
    if (result != 0) return result;
  }
  // Four rounds without the server finishing count as a refusal.
  return serverDone != 0 ? 0 : ERR_ZR_LOGIN_REFUSED;
}
