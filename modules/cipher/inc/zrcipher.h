// The encryption module: the repeating-key XOR cipher and the Blowfish
// cipher that the kernel makes through "EncryptionFactory", and the
// description manager that reads a database's encryption description from
// a file ("EncryptionDescManagerFactory"), with the writer of such files.
#ifndef ZRCIPHER_H
#define ZRCIPHER_H

#include <cstdint>
#include <string>

#include "zrencdesc.h"
#include "zrencrypt.h"
#include "zrstring.h"

class ZrParameterSet;

// Error codes of the module.
const int ZR_CIPHER_UNKNOWN_KIND = -2999;
const int ZR_CIPHER_EMPTY_KEY = -2633;
const int ZR_CIPHER_DESC_TRUNCATED = -2631;
const int ZR_CIPHER_DESC_MISSING = -2644;
const int ZR_CIPHER_DESC_EXISTS = -2645;
const int ZR_CIPHER_BAD_LENGTH = -2002;

// Bytes that "varSize" adds to every encrypted buffer.
const uint32_t ZR_XOR_VAR_SIZE_EXTRA = 100;

class ZrXorEncryption : public ZrEncryption {
 public:
  static const uint32_t kDummy = 0x1;    // no transformation
  static const uint32_t kVarSize = 0x2;  // output longer than the input

  // "dummy", "varSize" and "cannotUseSrcBuf" from the options (may be null).
  explicit ZrXorEncryption(const ZrParameterSet* options);
  ~ZrXorEncryption() override;

  // With null deletes the cipher, else the buffer it made.
  int Release(ZrEncryptionBufferInterface* buffer) override;
  int SetKey(ZrEncryptionKeyInterface* key) override;
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;
  // A "varSize" input shorter than the 100 added bytes gives -2002 and
  // leaves the output as it was.
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;

  uint32_t GetOptions() const { return options_; }

 private:
  int Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties,
                bool encrypt);

  ZrEncryptionKeyInterface* key_ = nullptr;  // owned copy
  uint32_t options_ = 0;
};

struct ZrBlowfishSchedule;

class ZrBlowfishEncryption : public ZrEncryption {
 public:
  ZrBlowfishEncryption();
  ~ZrBlowfishEncryption() override;

  int Release(ZrEncryptionBufferInterface* buffer) override;
  int SetKey(ZrEncryptionKeyInterface* key) override;
  // CBC with a zero chaining value over the whole 8-byte blocks, then
  // CFB-64 over the 1 to 7 bytes left, going on from the last CBC block.
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;

 private:
  int Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties,
                bool encrypt);

  std::string key_;  // wiped before it is freed
};

// Reads the description file named by the parameter "encryptionDescFile".
class ZrFileEncryptionDescManager : public ZrEncryptionDescManager {
 public:
  explicit ZrFileEncryptionDescManager(const ZrParameterSet* parameters);
  ~ZrFileEncryptionDescManager() override;

  // With null or itself deletes the manager.
  int Release(ZrEncryptionDescManager* manager) override;
  // ReadDescription.
  int GetDesc(ZrString& module, ZrString& type, void*& key, uint32_t& keyLength,
              ZrParameterSet*& parameters) override;
  // ReleaseKeyData.
  int FreeKey(void* key, uint32_t keyLength) override;

  // Module, type, key (to be given back with ReleaseKeyData) and the
  // parameters (new, the caller's; null when the file has none).
  int ReadDescription(ZrString& module, ZrString& type, void*& key, uint32_t& keyLength,
                      ZrParameterSet*& parameters);
  // Wipes and frees a key given out by ReadDescription.
  int ReleaseKeyData(void* key, uint32_t keyLength);

  const std::string& GetPath() const { return path_; }

 private:
  std::string path_;
};

// Parses a description image: the same results as ReadDescription on a file
// holding those bytes.
int ZrParseEncryptionDesc(const unsigned char* image, uint32_t size, ZrString& module, ZrString& type, void*& key,
                          uint32_t& keyLength, ZrParameterSet*& parameters);

extern "C" {
ZrEncryption* EncryptionFactory(const ZrString& kind, const ZrParameterSet* options, int& err);
ZrEncryptionDescManager* EncryptionDescManagerFactory(const ZrString& kind, const ZrString& server,
                                                      const ZrString& database, const ZrParameterSet* parameters,
                                                      int& err);
// Writes a new description file, readable by its owner only; -2645 when
// the path exists (nothing is changed then).
int CreateEncryptionDescFile(const char* path, const ZrString& module, const ZrString& type, const void* key,
                             unsigned long keyLength, const ZrParameterSet* parameters);
}

#endif
