// The module entries of zr95cipher: the version check and description, and
// the two factories the kernel binds by name.
#include "zrcipher.h"

#include <new>

#include "zrmoduleentry.h"

// Makes the module's objects from a kind name: the XOR and Blowfish ciphers and a file description
// manager. Both factories clear err first, take an empty kind as their default, and answer an
// unknown one with null and ZR_CIPHER_UNKNOWN_KIND.
ZR_MODULE_ENTRIES("zr95cipher", "Korvex Encryption", GETZRCIPHERINFO)

namespace {
const char* const kXorKind = "XOR";
const char* const kBlowfishKind = "BF";
const char* const kFileDescManagerKind = "FILE-ENCRYPTION-DESC-MANAGER";
}  // namespace

// The channels call this directly with "XOR" or "BF" when no module is named; the caller must
// release the object.
extern "C" ZrEncryption* EncryptionFactory(const ZrString& kind, const ZrParameterSet* options, int& err) {
  err = 0;
  if (kind.IsEmpty() || kind == ZrString(kXorKind)) return new (std::nothrow) ZrXorEncryption(options);
  if (kind == ZrString(kBlowfishKind)) return new (std::nothrow) ZrBlowfishEncryption();
  err = ZR_CIPHER_UNKNOWN_KIND;
  return nullptr;
}

extern "C" ZrEncryptionDescManager* EncryptionDescManagerFactory(const ZrString& kind, const ZrString&,
                                                                 const ZrString&, const ZrParameterSet* parameters,
                                                                 int& err) {
  err = 0;
  if (kind.IsEmpty() || kind == ZrString(kFileDescManagerKind))
    return new (std::nothrow) ZrFileEncryptionDescManager(parameters);
  err = ZR_CIPHER_UNKNOWN_KIND;
  return nullptr;
}
