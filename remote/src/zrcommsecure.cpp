// The client's secure channel: StartSecureCommunication asks the server for
// the channel's description (0x1080), makes the client security object of
// the kind the server answered, lets it agree on the key (its Handshake,
// which fills the identification buffer), sends that identification in
// plain (0x1081) and makes the channel active once the server accepted it.
// EndSecureCommunication (0x1082) goes back to plain. Only a channel keyed
// over the TLS key service counts as secure for what needs one (an init
// operation carrying an encryption description); COMM-XOR does not.
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include <openssl/crypto.h>

#include "communication.h"
#include "socket.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrcommclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrconfig.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrmodule.h"
#include "zrparset.h"
#include "zrpwhash.h"
#include "zrsecurechannel.h"
#include "zrzarncomjob.h"

namespace {

const uint16_t kConnectionKind = 0xAA10;
const uint16_t kSecureVersion = 2054;
const int kAlreadySecure = -2635;  // "Secure communication is already started."

// The host of a physical server name ("ZARN$host" or "tcp@host" give host).
ZrString HostOf(const ZrString& physical) {
  std::string text(physical.StrGet(), physical.Len());
  size_t end = text.find('$');
  if (end == std::string::npos) end = text.find('@');
  return end == std::string::npos ? physical : ZrString(text.substr(end + 1).c_str());
}

}  // namespace

bool ZrIsSecretSetting(const ZrString& key, const ZrString& value) {
  const char* name = key.StrGet() != nullptr ? key.StrGet() : "";
  for (const char* secret : {"identification", "channelKey"})
    if (strcasecmp(name, secret) == 0) return true;
  unsigned iterations = 0;
  unsigned char salt[16], derived[32];
  const bool stored = ZrPasswordStore::Parse(value.StrGet() != nullptr ? value.StrGet() : "", iterations, salt,
                                             derived) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return stored;
}

ZrParameterSet* ZrPublicChannelParameters(const ZrParameterSet* parameters) {
  if (parameters == nullptr) return nullptr;
  auto* copy = new (std::nothrow) ZrParameterSet(*parameters);
  if (copy == nullptr) return nullptr;
  std::vector<ZrString> secrets;
  for (uint32_t index = 0; index < copy->GetNum(); ++index) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    if (copy->Element(index, name, value) == 0 && ZrIsSecretSetting(*name, *value)) secrets.push_back(*name);
  }
  // Every pair of such a name goes.
  for (const ZrString& name : secrets)
    while (copy->Delete(name) == 0) {
    }
  return copy;
}

namespace {

// The secrets of the section at `path` and of every section below it.
void RemoveSecrets(ZrConfigTree& tree, std::vector<ZrString>& path) {
  // The configuration's own limit of nesting.
  if (path.size() > 31) return;
  std::vector<ZrString> components(path);
  components.push_back(ZrString());
  const ZrString* at = path.empty() ? nullptr : components.data();
  int tuples = 0;
  tree.GetTupleNumber(at, tuples);
  std::vector<ZrString> secrets;
  for (int index = 0; index < tuples; ++index) {
    ZrString key, value;
    if (tree.GetTuple(at, index, key, value) == 0 && ZrIsSecretSetting(key, value)) secrets.push_back(key);
  }
  // Every tuple of such a key goes; each deletion takes the first one.
  for (const ZrString& key : secrets)
    for (int left = tuples; left > 0 && tree.DeleteTuple(key, at) == 0; --left) {
    }
  int children = 0;
  tree.GetChildNumber(at, children);
  for (int index = 0; index < children; ++index) {
    ZrString name;
    if (tree.GetChildName(at, index, name) != 0) continue;
    path.push_back(name);
    RemoveSecrets(tree, path);
    path.pop_back();
  }
}

}  // namespace

void ZrRemoveSecretSettings(ZrConfig& config) {
  std::vector<ZrString> top;
  if (ZrConfigTree* transient = config.GetConfigTree(0)) RemoveSecrets(*transient, top);
  for (ZrConfigTree* tree = config.GetNextConfigTree(nullptr); tree != nullptr; tree = config.GetNextConfigTree(tree))
    RemoveSecrets(*tree, top);
}

bool ZrPeerEncryptionModule(const ZrString& module) {
  // The default name "KorvexEncryption" is a module code too.
  return module.IsEmpty() || ZrIsModuleCode(module.StrGet());
}

int ZrCommClient::IsSecureCommunicationStarted() { return GetSecurity() != nullptr ? 1 : 0; }

int ZrCommClient::StartSecureCommunication(const ZrString& module, const ZrString& type,
                                           const ZrParameterSet* parameters) {
  // Step 1.
  if (serverVersion_ < kSecureVersion) return ZR_COMM_NO_SERVICE;
  if (GetSecurity() != nullptr) return kAlreadySecure;
  ZrBaseImpl* impl = base_ != nullptr ? base_->GetBaseImpl() : nullptr;
  // Step 2.
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1080);
  ZrParameterSet* sent = ZrPublicChannelParameters(parameters);
  ZrEncryptionDesc description(module, type, nullptr, 0, sent);
  delete sent;
  if (impl != nullptr && (impl->GetFlags() & ZR_BASEIMPL_END_SECURE_AFTER_OPEN) != 0)
    description.SetFlags(description.GetFlags() | 0x2);
  result = codec->PutEncryptionDesc(&description);
  if (result == 0) result = SendJob(codec, 0);
  if (result == 0) result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  if (result == 0) result = codec->GetEncryptionDesc(description);
  // A module the server names other than by its module code is refused
  // as the answer is read.
  result = Finish(codec, result, replied);
  if (result < 0) return result;
  int made = 0;
  ZrClientSecurity* security = ZrEncryptionFactory::CreateClientSecurity(
      description.GetModule(), description.GetType(), description.GetParameterSet(), made);
  if (security == nullptr) return made != 0 ? made : ERR_ZR_OUT_OF_MEMORY;
  SetSecurity(security);
  result = made;
  // Step 4: the key agreed on; only the identification travels, in plain.
  ZrEncryptionKey identification;
  if (result >= 0) {
    // The key service's connection waits as long as this one does.
    if (Communication* pipe = GetPipe()) security->SetTimeLimit(Socket::TimeoutSeconds(pipe->GetDefaultTimeout()));
    const ZrString physical = base_ != nullptr ? base_->GetPhysicalServer() : ZrString("");
    result = security->Handshake(HostOf(physical.IsEmpty() && base_ != nullptr ? base_->GetServer() : physical),
                                 identification);
  }
  if (result >= 0) {
    result = NewJob(codec, nullptr, 0, 0);
    if (result == 0) {
      codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1081);
      result = codec->PutEncryptionKey(identification);
      if (result == 0) result = SendJob(codec, 0);
      if (result == 0) result = ReceiveReply(codec, nullptr);
      result = Finish(codec, result, false);
    }
  }
  // Steps 5 and 6.
  if (result < 0) {
    SetSecurity(nullptr);
    return result;
  }
  security->SetFlags(security->GetFlags() | 1u);
  if (impl != nullptr) {
    const uint32_t bits = impl->GetFlags() & ~ZR_BASEIMPL_END_SECURE_AFTER_OPEN;
    impl->SetFlags((description.GetFlags() & 0x2) != 0 ? bits | ZR_BASEIMPL_END_SECURE_AFTER_OPEN : bits);
  }
  return result;
}

int ZrCommClient::EndSecureCommunication() {
  if (serverVersion_ < kSecureVersion) return ZR_COMM_NO_SERVICE;
  if (GetSecurity() == nullptr) return 0;
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1082);
  result = SendAndReceive(codec);
  if (result >= 0) SetSecurity(nullptr);
  return result;
}

int ZrZarnComJob::IsSecureChannel() {
  auto* communication = dynamic_cast<ZrCommunication*>(partner_);
  ZrSecurity* security = communication != nullptr ? communication->GetSecurity() : nullptr;
  return security != nullptr && (security->GetFlags() & 1u) != 0 && security->IsKeyedOverTls() ? 1 : 0;
}
