// The Blowfish cipher through OpenSSL's legacy provider, loaded into a
// library context of this module's own (the process's default context is
// never touched): "BF-CBC" with a zero chaining value over the whole 8-byte
// blocks, then "BF-CFB" (64-bit feedback) over the 1 to 7 bytes left,
// going on from the chaining value the CBC part left.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>

#include "zrcipher.h"
#include "zrcipherbuf.h"
#include "zrerrcodes.h"

namespace {

// The module's library context with the legacy provider, and the two
// cipher kinds fetched from it; made once, kept for the process.
struct BlowfishKinds {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* cbc = nullptr;
  EVP_CIPHER* cfb = nullptr;
};

const BlowfishKinds& Kinds() {
  static BlowfishKinds kinds;
  static std::once_flag once;
  std::call_once(once, [] {
    kinds.context = OSSL_LIB_CTX_new();
    if (kinds.context == nullptr) return;
    if (OSSL_PROVIDER_load(kinds.context, "legacy") == nullptr) return;
    kinds.cbc = EVP_CIPHER_fetch(kinds.context, "BF-CBC", nullptr);
    kinds.cfb = EVP_CIPHER_fetch(kinds.context, "BF-CFB", nullptr);
  });
  return kinds;
}

// Runs one cipher over `length` bytes in place with the whole key and the
// 8-byte chaining value; 0 or -2999 when OpenSSL refuses.
int Run(EVP_CIPHER* kind, const std::string& key, const unsigned char* iv, unsigned char* data, int length,
        bool encrypt) {
  if (kind == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int ok = EVP_CipherInit_ex2(context, kind, nullptr, nullptr, encrypt ? 1 : 0, nullptr);
  if (ok == 1) ok = EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size()));
  if (ok == 1)
    ok = EVP_CipherInit_ex2(context, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                            encrypt ? 1 : 0, nullptr);
  if (ok == 1) ok = EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0;
  if (ok == 1) ok = EVP_CipherUpdate(context, data, &written, data, length);
  EVP_CIPHER_CTX_free(context);
  return ok == 1 && written == length ? 0 : ERR_ZR_NOT_IMPLEMENTED;
}

}  // namespace

ZrBlowfishEncryption::ZrBlowfishEncryption() { flags_ = ZR_ENCRYPTION_IN_PLACE; }

ZrBlowfishEncryption::~ZrBlowfishEncryption() {
  if (!key_.empty()) OPENSSL_cleanse(&key_[0], key_.size());
}

int ZrBlowfishEncryption::Release(ZrEncryptionBufferInterface* buffer) {
  if (buffer == nullptr)
    delete this;
  else
    delete buffer;
  return 0;
}

int ZrBlowfishEncryption::SetKey(ZrEncryptionKeyInterface* key) {
  if (key == nullptr || key->GetBuffer() == nullptr || key->GetLength() == 0) return ZR_CIPHER_EMPTY_KEY;
  if (!key_.empty()) OPENSSL_cleanse(&key_[0], key_.size());
  key_.assign(static_cast<const char*>(key->GetBuffer()), key->GetLength());
  return 0;
}

int ZrBlowfishEncryption::Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                                  uint32_t properties) {
  return Transform(input, output, properties, true);
}

int ZrBlowfishEncryption::Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                                  uint32_t properties) {
  return Transform(input, output, properties, false);
}

int ZrBlowfishEncryption::Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                                    uint32_t properties, bool encrypt) {
  const uint32_t n = zrcipher::Length(input);
  if (n == 0) {
    output = static_cast<ZrEncryptionBuffer*>(input);
    return 0;
  }
  if (key_.empty()) return ZR_CIPHER_EMPTY_KEY;
  if (n > 0x7FFFFFF0u) return ERR_ZR_OUT_OF_MEMORY;
  ZrEncryptionBuffer* target;
  if ((properties & ZR_ENCRYPTION_ACCEPT_INPUT) != 0) {
    target = static_cast<ZrEncryptionBuffer*>(input);
  } else {
    target = zrcipher::NewBuffer(zrcipher::Bytes(input), n, n);
    if (target == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  unsigned char* data = zrcipher::Bytes(target);
  const BlowfishKinds& kinds = Kinds();
  unsigned char chain[8] = {};
  const uint32_t whole = n & ~7u;
  int result = 0;
  if (whole != 0) {
    // The chaining value after CBC is the last cipher block: the output
    // when encrypting, the input (kept before it is overwritten) when
    // decrypting.
    unsigned char last[8];
    std::memcpy(last, data + whole - 8, 8);
    result = Run(kinds.cbc, key_, chain, data, static_cast<int>(whole), encrypt);
    std::memcpy(chain, encrypt ? data + whole - 8 : last, 8);
  }
  if (result == 0 && whole != n)
    result = Run(kinds.cfb, key_, chain, data + whole, static_cast<int>(n - whole), encrypt);
  if (result != 0) {
    if (target != input) delete target;
    return result;
  }
  output = target;
  return 0;
}
