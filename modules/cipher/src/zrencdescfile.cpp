// Encryption description files: module name, encryption type, key and the
// parameters, each item a 32-bit little-endian length and that many bytes,
// with no header and no terminator. The file holds the key in the clear, so
// it is made new (never over an existing file or through a symbolic link)
// and readable by its owner only, and removed again when it could not be
// written whole; key buffers are wiped before they are freed. The reader
// checks every length against the bytes left before it allocates anything.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bks.h"
#include "bksport.h"
#include "zrcipher.h"
#include "zrerrcodes.h"
#include "zrparset.h"

namespace {

// The shifts store the lowest byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01
// 00 00. Reader::Item puts the bytes together again in the same order.
void PutLength(std::string& image, uint32_t length) {
  for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<char>((length >> shift) & 0xFF));
}

// An empty item is just its four zero length bytes, and `bytes` is not touched then, so it may be
// null when `length` is 0.
void PutItem(std::string& image, const void* bytes, uint32_t length) {
  PutLength(image, length);
  if (length != 0) image.append(static_cast<const char*>(bytes), length);
}

void PutString(std::string& image, const ZrString& text) {
  // Lengths of strings are their 16-bit lengths.
  PutItem(image, text.StrGet(), static_cast<uint16_t>(text.Len()));
}

// Clears only what the string holds at this moment, so call it before the image is shortened or
// destroyed. OPENSSL_cleanse is used because a plain memset on memory about to be freed may be
// optimised away.
void Wipe(std::string& image) {
  if (!image.empty()) OPENSSL_cleanse(&image[0], image.size());
}

// Reads the items of a description image in order.
class Reader {
 public:
  // The image is borrowed and must outlive the reader.
  Reader(const unsigned char* image, uint32_t size) : image_(image), size_(size) {}

  bool AtEnd() const { return at_ == size_; }

  // One item into a new buffer of length + 1 bytes ending in a zero; -2631
  // when the image ends inside the item, -2030 without memory.
  int Item(char*& bytes, uint32_t& length) {
    bytes = nullptr;
    length = 0;
    // at_ does not pass size_, so the unsigned subtractions here cannot wrap, while a test such as
    // at_ + 4 > size_ could overflow for an image near 4 GiB.
    if (size_ - at_ < 4) return ZR_CIPHER_DESC_TRUNCATED;
    const unsigned char* p = image_ + at_;
    // The top byte is made unsigned before its shift, because 0x80 << 24 does not fit a signed
    // int.
    const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    at_ += 4;
    if (n > size_ - at_) return ZR_CIPHER_DESC_TRUNCATED;
    // An empty item answers 0 and leaves the pointer null, so null alone does not mean failure.
    if (n == 0) return 0;
    // n + 1 cannot wrap: the four length bytes are already taken from a 32-bit size, so n is at
    // most 0xFFFFFFFB.
    bytes = new (std::nothrow) char[n + 1];
    if (bytes == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    std::memcpy(bytes, image_ + at_, n);
    bytes[n] = '\0';
    at_ += n;
    length = n;
    return 0;
  }

  // An item as a string (cut to the 16-bit lengths strings have).
  int Text(ZrString& text) {
    char* bytes;
    uint32_t length;
    const int result = Item(bytes, length);
    if (result != 0) return result;
    // Item has already moved past the whole item, so cutting one of 70000 bytes to 65535 does not
    // disturb the reading of the next.
    text = bytes != nullptr ? ZrString(bytes, static_cast<unsigned short>(length > 0xFFFF ? 0xFFFF : length))
                            : ZrString();
    delete[] bytes;
    return 0;
  }

 private:
  const unsigned char* image_;
  uint32_t size_;
  uint32_t at_ = 0;
};

// `keyLength` must be the length Item reported, as it decides how much is wiped; the one byte
// beyond it is only the closing zero. The cast matches the char array Item allocated, since
// delete[] needs the real type.
void FreeKeyBytes(void* key, uint32_t keyLength) {
  if (key == nullptr) return;
  OPENSSL_cleanse(key, keyLength);
  delete[] static_cast<char*>(key);
}

}  // namespace

// Three items are required, then name and value pairs until the image ends exactly, so the
// smallest valid image is 12 bytes: three zero lengths. On success the caller owns `key` and
// `parameters`; the key is null when its item is empty, the set when there are no pairs. On
// failure both are null, but `module` and `type` may already have been changed.
int ZrParseEncryptionDesc(const unsigned char* image, uint32_t size, ZrString& module, ZrString& type, void*& key,
                          uint32_t& keyLength, ZrParameterSet*& parameters) {
  key = nullptr;
  keyLength = 0;
  parameters = nullptr;
  Reader reader(image, size);
  int result = reader.Text(module);
  if (result == 0) result = reader.Text(type);
  char* keyBytes = nullptr;
  uint32_t keyBytesLength = 0;
  if (result == 0) result = reader.Item(keyBytes, keyBytesLength);
  while (result == 0 && !reader.AtEnd()) {
    ZrString name, value;
    result = reader.Text(name);
    // A name at the very end of the image fails here as truncated, because its value has no length
    // bytes.
    if (result == 0) result = reader.Text(value);
    if (result != 0) break;
    if (parameters == nullptr) {
      parameters = new (std::nothrow) ZrParameterSet();
      if (parameters == nullptr) {
        result = ERR_ZR_OUT_OF_MEMORY;
        break;
      }
    }
    // A non-zero answer ends the loop through its condition and leads to the clean-up below.
    result = parameters->Append(name, value, 1);
  }
  if (result != 0) {
    FreeKeyBytes(keyBytes, keyBytesLength);
    delete parameters;
    parameters = nullptr;
    return result;
  }
  key = keyBytes;
  keyLength = keyBytesLength;
  return 0;
}

extern "C" int CreateEncryptionDescFile(const char* path, const ZrString& module, const ZrString& type,
                                        const void* key, unsigned long keyLength, const ZrParameterSet* parameters) {
  if (path == nullptr || *path == '\0') return ZrSecMapErrorCodes(BKS_NOT_FOUND);
  if (keyLength > 0xFFFFFFFFul || (key == nullptr && keyLength != 0)) return ERR_ZR_NOT_ALLOWED;
  std::string image;
  PutString(image, module);
  PutString(image, type);
  PutItem(image, key, static_cast<uint32_t>(keyLength));
  if (parameters != nullptr) {
    auto* set = const_cast<ZrParameterSet*>(parameters);
    for (uint32_t i = 0; i < set->GetNum(); ++i) {
      const ZrString* name = nullptr;
      const ZrString* value = nullptr;
      if (set->Element(i, name, value) != 0) break;
      PutString(image, *name);
      PutString(image, *value);
    }
  }
  const int h = bksport::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (h < 0) {
    const int error = errno;
    Wipe(image);
    if (error == EEXIST || error == ELOOP) return ZR_CIPHER_DESC_EXISTS;
    if (error == ENOENT || error == ENOTDIR) return ZrSecMapErrorCodes(BKS_NOT_FOUND);
    return ZrSecMapErrorCodes(BKS_ACCESS_DENIED);
  }
  int result = 0;
  size_t done = 0;
  while (done < image.size()) {
    const long n = bksport::Write(h, image.data() + done, image.size() - done);
    if (n <= 0) {
      result = ZrSecMapErrorCodes(errno == ENOSPC ? BKS_DISK_FULL : BKS_WRITE_PROTECTED);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result == 0 && bksport::Sync(h) != 0) result = ZrSecMapErrorCodes(BKS_WRITE_PROTECTED);
  bksport::Close(h);
  // The new name lasts through a power loss only with its directory synced.
  if (result == 0 && bksport::SyncDirectoryOf(path) != 0) result = ZrSecMapErrorCodes(BKS_WRITE_PROTECTED);
  // A file not written whole would stand in the way of the next try, with
  // part of the key in it.
  if (result < 0) bksport::Remove(path);
  Wipe(image);
  return result < 0 ? result : 0;
}

// ---- The description manager

ZrFileEncryptionDescManager::ZrFileEncryptionDescManager(const ZrParameterSet* parameters) {
  if (parameters == nullptr) return;
  const ZrString* value = nullptr;
  if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString("encryptionDescFile"), value) == 0 && value != nullptr)
    path_.assign(value->StrGet(), value->Len());
}

ZrFileEncryptionDescManager::~ZrFileEncryptionDescManager() = default;

// Null or the manager itself destroys this object, which must therefore come from new and not be
// used afterwards. Another pointer is ignored.
int ZrFileEncryptionDescManager::Release(ZrEncryptionDescManager* manager) {
  if (manager == nullptr || manager == this) delete this;
  return 0;
}

int ZrFileEncryptionDescManager::GetDesc(ZrString& module, ZrString& type, void*& key, uint32_t& keyLength,
                                         ZrParameterSet*& parameters) {
  return ReadDescription(module, type, key, keyLength, parameters);
}

int ZrFileEncryptionDescManager::FreeKey(void* key, uint32_t keyLength) { return ReleaseKeyData(key, keyLength); }

int ZrFileEncryptionDescManager::ReadDescription(ZrString& module, ZrString& type, void*& key, uint32_t& keyLength,
                                                 ZrParameterSet*& parameters) {
  key = nullptr;
  keyLength = 0;
  parameters = nullptr;
  int error = 0;
  const int h = bksopen(path_.c_str(), BKS_READ | BKS_DENY_WRITE, error);
  if (h < 0) {
    if (error == BKS_NOT_FOUND || error == BKS_NOT_DIRECTORY) return ZR_CIPHER_DESC_MISSING;
    return ZrSecMapErrorCodes(error);
  }
  int32_t high = 0;
  const uint32_t size = bksXlen(h, &high);
  int result = 0;
  std::vector<unsigned char> image;
  // The parser takes a 32-bit size, so a file of 4 GiB or more (`high` not 0) is refused before
  // memory is reserved for it.
  if (size == 0xFFFFFFFFu || high != 0) {
    result = ZrSecMapErrorCodes(BKS_NO_MEMORY);
  } else {
    image.resize(size);
    uint32_t done = 0;
    while (result == 0 && done < size) {
      const int n = bksread(h, image.data() + done, size - done);
      // Reading 0 bytes before `size` is reached means the file is shorter than measured; without
      // this case the loop would not end.
      if (n <= 0) result = n < 0 ? ZrSecMapErrorCodes(BKS_DEVICE_FAILURE) : ZR_CIPHER_DESC_TRUNCATED;
      else done += static_cast<uint32_t>(n);
    }
  }
  bksclose(h);
  // An empty file arrives with size 0 and is refused as truncated at its first item.
  if (result == 0) result = ZrParseEncryptionDesc(image.data(), size, module, type, key, keyLength, parameters);
  // Done whether parsing worked or not, because the raw image contains the key as well; `key` is a
  // separate buffer made by the parser.
  if (!image.empty()) OPENSSL_cleanse(image.data(), image.size());
  return result < 0 ? result : 0;
}

int ZrFileEncryptionDescManager::ReleaseKeyData(void* key, uint32_t keyLength) {
  FreeKeyBytes(key, keyLength);
  return 0;
}
