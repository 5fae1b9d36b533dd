// The collection files of the own text-search engine: image, parse, and the
// write through a synced temporary file and a rename.
#include "engine/zrtxfile.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "bksport.h"
#include "engine/zrtxengine.h"
#include "zrimage.h"

const char ZR_TX_DOCUMENTS_NAME[] = "documents";
const char ZR_TX_PENDING_NAME[] = "pending";
const char ZR_TX_LOCK_NAME[] = "lock";

namespace {

const char kMagic[4] = {'Z', 'R', 'T', 'X'};
const uint16_t kFormat = 1;
// Magic 4, format 2, kind 2 and entry count 4 bytes. With the 4-byte checksum, the image of an
// empty collection is 16 bytes, the shortest that ZrTxParseFile accepts.
const size_t kHeader = 12;
const size_t kPiece = 4096;

std::atomic<ZrTxWriteHook> writeHook{nullptr};

// XOR comes before the multiplication, which is what makes this FNV-1a; swapping the two would
// make existing files fail their checksum. The product wraps modulo 2^32, and an empty input
// yields the start value 2166136261.
uint32_t Fnv(const unsigned char* bytes, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

void Put16(std::string& out, uint16_t value) {
  unsigned char image[2];
  ShortStore(image, &value, 0, 1);
  out.append(reinterpret_cast<char*>(image), 2);
}

void Put32(std::string& out, uint32_t value) {
  unsigned char image[4];
  LongStore(image, &value, 0, 1);
  out.append(reinterpret_cast<char*>(image), 4);
}

// Reads fields off an image without passing its end.
class Reader {
 public:
  Reader(const unsigned char* bytes, size_t length) : at_(bytes), left_(length) {}
  // Compares before moving, so a failed take leaves the position as it was. The returned pointer
  // aims into the image itself, which must outlive its use.
  bool Take(size_t n, const unsigned char*& bytes) {
    if (n > left_) return false;
    bytes = at_;
    at_ += n;
    left_ -= n;
    return true;
  }
  bool U8(uint8_t& value) {
    const unsigned char* b = nullptr;
    if (!Take(1, b)) return false;
    value = b[0];
    return true;
  }
  bool U16(uint16_t& value) {
    const unsigned char* b = nullptr;
    if (!Take(2, b)) return false;
    ShortStore(&value, b, 0, 1);
    return true;
  }
  bool U32(uint32_t& value) {
    const unsigned char* b = nullptr;
    if (!Take(4, b)) return false;
    LongStore(&value, b, 0, 1);
    return true;
  }
  size_t Left() const { return left_; }

 private:
  const unsigned char* at_;
  size_t left_;
};

bool WriteAll(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  ZrTxWriteHook hook = writeHook.load();
  while (done < length) {
    const size_t piece = length - done < kPiece ? length - done : kPiece;
    long n = bksport::Write(fd, bytes + done, piece);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (hook != nullptr) hook(done, length);
  }
  return true;
}

}  // namespace

// Checks the checksum over the whole image before reading any field, then walks the entries with
// bounds on each length. After ZR_TX_ERR_SICK the vector can still hold entries read before the
// bad one, so use it only on ZR_TX_OK.
int ZrTxParseFile(const unsigned char* bytes, size_t length, uint16_t kind, std::vector<ZrTxEntry>& entries) {
  entries.clear();
  if (bytes == nullptr || length < kHeader + 4) return ZR_TX_ERR_SICK;
  uint32_t stored = 0;
  LongStore(&stored, bytes + length - 4, 0, 1);
  if (stored != Fnv(bytes, length - 4)) return ZR_TX_ERR_SICK;
  Reader in(bytes, length - 4);
  const unsigned char* magic = nullptr;
  uint16_t format = 0;
  uint16_t fileKind = 0;
  uint32_t count = 0;
  if (!in.Take(4, magic) || std::memcmp(magic, kMagic, 4) != 0) return ZR_TX_ERR_SICK;
  if (!in.U16(format) || format != kFormat || !in.U16(fileKind) || fileKind != kind || !in.U32(count))
    return ZR_TX_ERR_SICK;
  // Every entry takes at least 8 bytes: no count can promise more.
  if (count > in.Left() / 8) return ZR_TX_ERR_SICK;
  // The count is bounded by the image size at this point, so a wrong count cannot cause a huge
  // reservation.
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ZrTxEntry entry;
    uint8_t mode = 0;
    uint16_t keyLength = 0;
    const unsigned char* key = nullptr;
    uint32_t words = 0;
    if (!in.U8(mode) || !in.U16(keyLength) || keyLength == 0 || keyLength > ZR_TX_MAX_KEY ||
        !in.Take(keyLength, key) || !in.U32(words))
      return ZR_TX_ERR_SICK;
    if (mode != ZR_TX_SUBMIT_INSERT && !(mode == ZR_TX_SUBMIT_DELETE && kind == ZR_TX_FILE_PENDING))
      return ZR_TX_ERR_SICK;
    // A word takes at least 2 bytes, its length and one character, so 10 bytes left allow at most
    // 5 words.
    if ((mode == ZR_TX_SUBMIT_DELETE && words != 0) || words > in.Left() / 2) return ZR_TX_ERR_SICK;
    entry.mode = mode;
    entry.key.assign(reinterpret_cast<const char*>(key), keyLength);
    for (uint32_t w = 0; w < words; ++w) {
      uint8_t wordLength = 0;
      const unsigned char* word = nullptr;
      if (!in.U8(wordLength) || wordLength == 0 || !in.Take(wordLength, word)) return ZR_TX_ERR_SICK;
      // The set sorts the words and silently merges duplicates.
      entry.words.emplace(reinterpret_cast<const char*>(word), wordLength);
    }
    entries.push_back(std::move(entry));
  }
  if (in.Left() != 0) return ZR_TX_ERR_SICK;
  return ZR_TX_OK;
}

// Checks no lengths: keys must have 1 to 1024 bytes and words 1 to 255, or the parser rejects the
// result. Entries keep the order given, which matters for pending submissions. One insert with key
// "a" and word "b" makes 26 bytes.
std::string ZrTxImageFile(uint16_t kind, const std::vector<const ZrTxEntry*>& entries) {
  std::string out(kMagic, 4);
  Put16(out, kFormat);
  Put16(out, kind);
  Put32(out, static_cast<uint32_t>(entries.size()));
  for (const ZrTxEntry* entry : entries) {
    out.push_back(static_cast<char>(entry->mode));
    Put16(out, static_cast<uint16_t>(entry->key.size()));
    out += entry->key;
    Put32(out, static_cast<uint32_t>(entry->words.size()));
    for (const std::string& word : entry->words) {
      out.push_back(static_cast<char>(word.size()));
      out += word;
    }
  }
  Put32(out, Fnv(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
  return out;
}

int ZrTxReadFile(const std::string& path, uint16_t kind, std::vector<ZrTxEntry>& entries) {
  entries.clear();
  int fd = bksport::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return bksport::LastError() == ENOENT ? ZR_TX_ERR_NO_FILE : ZR_TX_ERR_PERMISSION;
  std::string image;
  char buffer[kPiece];
  long n = 0;
  while ((n = bksport::Read(fd, buffer, sizeof buffer)) > 0) image.append(buffer, static_cast<size_t>(n));
  bksport::Close(fd);
  if (n < 0) return ZR_TX_ERR_PERMISSION;
  return ZrTxParseFile(reinterpret_cast<const unsigned char*>(image.data()), image.size(), kind, entries);
}

int ZrTxWriteBeside(const std::string& path, const std::string& image) {
  const std::string temporary = path + ".tmp";
  int fd = bksport::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ZR_TX_ERR_PERMISSION;
  bool ok = WriteAll(fd, image.data(), image.size()) && bksport::Sync(fd) == 0;
  ok = bksport::Close(fd) == 0 && ok;
  if (!ok) {
    bksport::Remove(temporary.c_str());
    return ZR_TX_ERR_PERMISSION;
  }
  return ZR_TX_OK;
}

int ZrTxWriteFile(const std::string& path, const std::string& image) {
  const std::string temporary = path + ".tmp";
  if (ZrTxWriteBeside(path, image) != 0) return ZR_TX_ERR_PERMISSION;
  if (bksport::Rename(temporary.c_str(), path.c_str()) != 0) {
    bksport::Remove(temporary.c_str());
    return ZR_TX_ERR_PERMISSION;
  }
  // Until the directory is synced the rename may be lost with the power.
  if (bksport::SyncDirectoryOf(path.c_str()) != 0) return ZR_TX_ERR_PERMISSION;
  return ZR_TX_OK;
}

// Passing nullptr turns the hook off. A write in progress keeps the hook it loaded at its start.
ZrTxWriteHook ZrTxSetWriteHook(ZrTxWriteHook hook) { return writeHook.exchange(hook); }
