// ZrEncryption: the object that enciphers the records of a block file or the
// messages of a channel. The ciphers live in the encryption module; the store
// only hands them encryption buffers with a 32-bit mode word.
#ifndef ZRENCRYPT_H
#define ZRENCRYPT_H

#include <cstdint>

class ZrEncryptionKeyInterface;
class ZrEncryptionBufferInterface;
class ZrEncryptionBuffer;

// Flag bits of the encryption object (the module sets them).
const int32_t ZR_ENCRYPTION_IN_PLACE = 0x1;  // output as long as the input, may use the source buffer
const int32_t ZR_ENCRYPTION_MODE_2 = 0x2;    // a second mode bit passed back to the object
// Mode bits of a record's encryption or decryption (a running re-encryption
// makes the flag word negative).
const uint32_t ZR_ENCRYPTION_FIRST = 0x40000000;   // the first (old) cipher of a pair applies
const uint32_t ZR_ENCRYPTION_SECOND = 0x20000000;  // the second (new) cipher applies
const uint32_t ZR_ENCRYPTION_ACCEPT_INPUT = 0x2;   // the result may stay in the input buffer

class ZrEncryption {
 public:
  ZrEncryption() = default;
  ZrEncryption(const ZrEncryption&) = delete;
  ZrEncryption& operator=(const ZrEncryption&) = delete;
  virtual ~ZrEncryption();
  // Frees the given buffer made by this object, or with none the object
  // itself, inside the module that made it.
  virtual int Release(ZrEncryptionBufferInterface* buffer) = 0;
  virtual int SetKey(ZrEncryptionKeyInterface* key) = 0;
  // `output` is the input itself when the work was done in place (the data
  // length may then not change), or a new buffer of the object's own, to be
  // given back with Release. Negative results are errors.
  virtual int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) = 0;
  virtual int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) = 0;

  int32_t GetFlags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ = flags; }

 protected:
  int32_t flags_ = 0;
};

#endif
