// The repeating-key XOR cipher: one transformation for both directions,
// with the options "dummy" (none at all), "varSize" (100 bytes more when
// encrypting) and "cannotUseSrcBuf" (never in the caller's buffer).
#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <vector>

#include "zrcipher.h"
#include "zrcipherbuf.h"
#include "zrerrcodes.h"
#include "zrparset.h"

namespace zrcipher {

// Needs `copied` to be at most `size`; the bytes after the copied ones are zero. The vector ends
// with this call, so the buffer is made in copy mode, and the vector is wiped first. The object
// may exist although its own memory could not be had, which the GetBuf check turns into a null
// answer.
ZrEncryptionBuffer* NewBuffer(const unsigned char* source, uint32_t copied, uint32_t size) {
  std::vector<unsigned char> image(size, 0);
  if (copied != 0) std::memcpy(image.data(), source, copied);
  auto* made = new (std::nothrow) ZrEncryptionBuffer(image.data(), size, 0, ZrRawBufferCopy);
  if (size != 0) OPENSSL_cleanse(image.data(), size);
  if (made != nullptr && size != 0 && made->GetBuf() == nullptr) {
    delete made;
    made = nullptr;
  }
  return made;
}

}  // namespace zrcipher

namespace {

// A present option with a non-zero 16-bit value.
bool Option(const ZrParameterSet* options, const char* name) {
  if (options == nullptr) return false;
  int32_t value = 0;
  if (const_cast<ZrParameterSet*>(options)->Find(ZrString(name), value) != 0) return false;
  // Only the low 16 bits count: 65536 is off and 65537 is on.
  return static_cast<uint16_t>(value) != 0;
}

}  // namespace

ZrXorEncryption::ZrXorEncryption(const ZrParameterSet* options) {
  flags_ = ZR_ENCRYPTION_IN_PLACE;
  if (Option(options, "dummy")) options_ |= kDummy;
  if (Option(options, "varSize")) {
    options_ |= kVarSize;
    // The output has another size than the input, so the two cannot share a buffer.
    flags_ &= ~ZR_ENCRYPTION_IN_PLACE;
  }
  if (Option(options, "cannotUseSrcBuf")) flags_ &= ~ZR_ENCRYPTION_IN_PLACE;
}

ZrXorEncryption::~ZrXorEncryption() { delete key_; }

int ZrXorEncryption::Release(ZrEncryptionBufferInterface* buffer) {
  if (buffer == nullptr)
    delete this;
  else
    delete buffer;
  return 0;
}

int ZrXorEncryption::SetKey(ZrEncryptionKeyInterface* key) {
  if (key == nullptr || key->GetBuffer() == nullptr || key->GetLength() == 0) return ZR_CIPHER_EMPTY_KEY;
  // Cloning before the delete keeps the old key when memory runs out, and allows the current key
  // itself to be passed in.
  ZrEncryptionKeyInterface* copy = key->Clone();
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  delete key_;
  key_ = copy;
  return 0;
}

int ZrXorEncryption::Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) {
  return Transform(input, output, properties, true);
}

int ZrXorEncryption::Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) {
  return Transform(input, output, properties, false);
}

int ZrXorEncryption::Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                               uint32_t properties, bool encrypt) {
  const uint32_t n = zrcipher::Length(input);
  if ((options_ & kDummy) != 0 || n == 0) {
    // The output is the input object itself here, so a caller must compare the two before deleting
    // the output.
    output = static_cast<ZrEncryptionBuffer*>(input);
    return 0;
  }
  unsigned char* data;
  uint32_t length = n;
  if ((properties & ZR_ENCRYPTION_ACCEPT_INPUT) != 0) {
    output = static_cast<ZrEncryptionBuffer*>(input);
    data = zrcipher::Bytes(input);
  } else {
    uint32_t size = n;
    if ((options_ & kVarSize) != 0) {
      if (encrypt) {
        // With 100 extra bytes, 10 bytes of input give 110 of output. `length` stays 10, so the
        // added bytes remain zero and take no part in the XOR. Decrypting 110 bytes sets size and
        // length back to 10.
        size = n + ZR_XOR_VAR_SIZE_EXTRA;
      } else {
        // Shorter than the bytes encryption added: no output can be made.
        if (n < ZR_XOR_VAR_SIZE_EXTRA) return ZR_CIPHER_BAD_LENGTH;
        size = n - ZR_XOR_VAR_SIZE_EXTRA;
        length = size;
      }
    }
    ZrEncryptionBuffer* made = zrcipher::NewBuffer(zrcipher::Bytes(input), length, size);
    if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    output = made;
    data = zrcipher::Bytes(made);
  }
  if (key_ == nullptr) return 0;
  const auto* key = static_cast<const unsigned char*>(key_->GetBuffer());
  const uint32_t keyLength = key_->GetLength();
  // Decrypting exactly the added bytes leaves length 0; the loop would still run once for each key
  // byte and write to data[0].
  if (length == 0) return 0;
  // The longer of the two sets the count, so every key byte is used. With 2 data bytes and a key
  // k0 to k4, the first byte takes k0, k2 and k4 and the second k1 and k3. Running the same steps
  // again restores the data, and SetKey refuses an empty key, so key[0] exists.
  const uint32_t steps = length > keyLength ? length : keyLength;
  for (uint32_t step = 0, i = 0, j = 0; step < steps; ++step) {
    data[i] ^= key[j];
    if (++i == length) i = 0;
    if (++j == keyLength) j = 0;
  }
  return 0;
}
