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

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrcommclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrmodule.h"
#include "zrparset.h"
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

ZrParameterSet* ZrPublicChannelParameters(const ZrParameterSet* parameters) {
  if (parameters == nullptr) return nullptr;
  auto* copy = new (std::nothrow) ZrParameterSet(*parameters);
  if (copy == nullptr) return nullptr;
  for (const char* secret : {"identification", "channelKey"})
    while (copy->Delete(ZrString(secret)) == 0) {
    }
  return copy;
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
