// The record operations of a file with an encryption object: record bodies are
// enciphered before they are stored and deciphered after they are read, with
// the mode words that tell a re-encryption's pair of ciphers which one applies.
// Checkers always see deciphered bytes; checksums cover the stored bytes.
#include <climits>
#include <cstring>

#include "blkinternal.h"
#include "zrencbuffer.h"

using namespace blk;

namespace {

// Mode of a record's data, written or read: the flag word, and while a
// re-encryption runs (flags negative) the cipher its id stands under:
// records up to the last re-encoded id under the second (block id 1 under
// both), the others under the first. A record is written under the cipher
// it is read with: anything else would leave it unreadable.
uint32_t RecordMode(const blkh_t* blkh, uint32_t id) {
  int32_t flags = blkh->encryption->GetFlags();
  uint32_t mode = static_cast<uint32_t>(flags);
  if (flags < 0) {
    if (id <= blkh->lastRecoded) {
      mode |= ZR_ENCRYPTION_SECOND;
      if (id == 1) mode |= ZR_ENCRYPTION_FIRST;
    } else {
      mode |= ZR_ENCRYPTION_FIRST;
    }
  }
  return mode;
}

// Mode of a read: a mode with bit 0 also accepts the input buffer.
uint32_t ReadMode(const blkh_t* blkh, uint32_t id) {
  uint32_t mode = RecordMode(blkh, id);
  if (mode & ZR_ENCRYPTION_IN_PLACE) mode |= ZR_ENCRYPTION_ACCEPT_INPUT;
  return mode;
}

bool Recoding(const blkh_t* blkh) { return blkh->encryption->GetFlags() < 0; }

// Mode of a new record: 0, and while a re-encryption runs the mode of ids
// beyond the last re-encoded one (the new id is known only once stored).
uint32_t NewMode(const blkh_t* blkh) { return Recoding(blkh) ? RecordMode(blkh, UINT32_MAX) : 0; }

// The result of one cipher call over `length` bytes at `data`: in place
// (`bytes` is `data`, the length unchanged) or in a buffer of the cipher's own
// (released with the object).
class Transformed {
 public:
  Transformed(ZrEncryption* encryption, unsigned char* data, uint32_t length)
      : encryption_(encryption), input_(data, length, 0, ZrRawBufferBorrow), length_(length) {}
  ~Transformed() {
    if (output_ != nullptr && output_ != &input_) encryption_->Release(output_);
  }

  int Run(bool encrypt, uint32_t mode) {
    output_ = &input_;
    int result = encrypt ? encryption_->Encrypt(&input_, output_, mode) : encryption_->Decrypt(&input_, output_, mode);
    if (result < 0) return result;
    if (output_ == nullptr) return BLK_ENCRYPTION_LENGTH;
    if (output_ == &input_) {
      // In the same buffer the length may not change.
      if (input_.GetReserveLen() != 0) return BLK_ENCRYPTION_LENGTH;
      bytes_ = static_cast<unsigned char*>(input_.GetBuf());
      return 0;
    }
    unsigned char* start = static_cast<unsigned char*>(output_->GetBuf());
    unsigned char* reserve = static_cast<unsigned char*>(output_->GetReserveBuf());
    uint64_t total = (start != nullptr ? static_cast<uint64_t>(reserve - start) : 0) + output_->GetReserveLen();
    if (total > 0 && start == nullptr) return BLK_ENCRYPTION_LENGTH;
    if (total > INT32_MAX) return BKS_NO_MEMORY;
    bytes_ = start;
    length_ = static_cast<uint32_t>(total);
    moved_ = true;
    return 0;
  }

  bool Moved() const { return moved_; }
  const unsigned char* Bytes() const { return bytes_; }
  uint32_t Length() const { return length_; }

 private:
  ZrEncryption* encryption_;
  ZrEncryptionBuffer input_;
  ZrEncryptionBuffer* output_ = nullptr;
  unsigned char* bytes_ = nullptr;
  uint32_t length_;
  bool moved_ = false;
};

// Header room followed by the transformed bytes, in a fresh MemFile.
int Rebuild(const blkh_t* blkh, const Transformed& data, MemFile& file) {
  const uint32_t h = blkh->recHdSize;
  uint64_t total = uint64_t{h} + data.Length();
  if (total > INT32_MAX || file.SizeSet(static_cast<int32_t>(total)) != 0) return BKS_NO_MEMORY;
  if (data.Length() > 0 && file.Put(data.Bytes(), static_cast<int32_t>(h), static_cast<int32_t>(data.Length())) !=
                               static_cast<int32_t>(data.Length()))
    return BKS_NO_MEMORY;
  return 0;
}

unsigned char* Data(MemFile* file, uint32_t h) {
  uint32_t length = static_cast<uint32_t>(file->GetSize());
  unsigned char* bytes = file->GetPtr(0, &length);
  return bytes != nullptr ? bytes + h : nullptr;
}

// Reads the record raw and deciphers it into `file` behind the header room;
// the checker then sees the deciphered bytes.
int ReadDeciphered(blkh_t* blkh, uint32_t id, uint32_t& length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
                   ZrTransactionContext* context) {
  int result = _BlkMfRead(blkh, id, length, file, kind, nullptr, nullptr, context);
  if (result < 0) return result;
  const uint32_t h = blkh->recHdSize;
  unsigned char* data = Data(file, h);
  if (data == nullptr) return BKS_NO_MEMORY;
  Transformed plain(blkh->encryption, data, length - h);
  int deciphered = plain.Run(false, ReadMode(blkh, id));
  if (deciphered < 0) return deciphered;
  if (plain.Moved()) {
    uint64_t total = uint64_t{h} + plain.Length();
    if (total > INT32_MAX || file->SizeSet(static_cast<int32_t>(total)) != 0) return BKS_NO_MEMORY;
    if (plain.Length() > 0) file->Put(plain.Bytes(), static_cast<int32_t>(h), static_cast<int32_t>(plain.Length()));
    length = static_cast<uint32_t>(total);
    data = Data(file, h);
  }
  if (checker != nullptr) {
    uint32_t wanted = checker->WantedLength();
    int checked = checker->Check(data, wanted < length - h ? wanted : length - h);
    if (checked < 0) return checked;
  }
  return result;
}

// Runs the checker over the deciphered old record.
int CheckDeciphered(blkh_t* blkh, uint32_t id, uint8_t kind, BlkAppChecker* checker, ZrTransactionContext* context) {
  if (checker == nullptr) return 0;
  MemFile old;
  uint32_t length = 0;
  int result = ReadDeciphered(blkh, id, length, &old, kind, checker, context);
  return result < 0 ? result : 0;
}

// Enciphers the data of a record (header room at the start) for writing; a
// result in another buffer is placed into `rebuilt`, whose length replaces it.
int Encipher(blkh_t* blkh, unsigned char* record, uint32_t& length, uint32_t mode, MemFile& rebuilt, bool& moved) {
  const uint32_t h = blkh->recHdSize;
  Transformed cipher(blkh->encryption, record + h, length - h);
  int result = cipher.Run(true, mode);
  if (result < 0) return result;
  moved = cipher.Moved();
  if (!moved) return 0;
  if ((result = Rebuild(blkh, cipher, rebuilt)) != 0) return result;
  length = h + cipher.Length();
  return 0;
}

bool Encrypted(const blkh_t* blkh) { return blkh->encryption != nullptr; }

// Rewrites the record `id` from the plain image in `file` under the cipher
// of its id; `written` is the image stored (its header filled in).
int WriteUnderItsCipher(blkh_t* blkh, uint32_t id, uint32_t length, MemFile* file, uint8_t kind, const rechead* head,
                        ZrTransactionContext* context, MemFile& rebuilt, MemFile*& written) {
  written = file;
  unsigned char* record = Data(file, 0);
  if (record == nullptr) return Finish(blkh, BKS_NO_MEMORY);
  bool moved = false;
  int result = Encipher(blkh, record, length, RecordMode(blkh, id), rebuilt, moved);
  if (result < 0) return Finish(blkh, result);
  if (moved) written = &rebuilt;
  return _BlkMfUpd(blkh, id, length, written, kind, nullptr, head, context);
}

// While a re-encryption runs the new record's id decides its cipher, but
// is known only once the record is stored: the record is made under the
// cipher of ids beyond the last re-encoded one (`plain` keeps its image)
// and written again under the other when its id lies at or below it. A
// failed rewrite takes the new record away again.
int NewUnderItsCipher(blkh_t* blkh, uint32_t& id, int made, uint32_t length, MemFile& plain, uint8_t kind,
                      ZrTransactionContext* context, MemFile& rebuilt, MemFile*& written) {
  written = nullptr;
  if (made < 0 || !Recoding(blkh) || RecordMode(blkh, id) == NewMode(blkh)) return made;
  int result = WriteUnderItsCipher(blkh, id, length, &plain, kind, nullptr, context, rebuilt, written);
  if (result >= 0) return made;
  written = nullptr;
  _BlkDelet(blkh, id, nullptr, nullptr, context);
  id = 0;
  return Finish(blkh, result);
}

// The plain image of a new record while a re-encryption runs (none else).
int KeepPlain(const blkh_t* blkh, const unsigned char* record, uint32_t length, MemFile& plain) {
  if (!Recoding(blkh)) return 0;
  if (plain.SizeSet(static_cast<int32_t>(length)) != 0 ||
      plain.Put(record, 0, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
    return BKS_NO_MEMORY;
  return 0;
}

}  // namespace

int BlkMfNew(blkh_t* blkh, uint32_t& id, uint32_t length, MemFile* file, uint8_t kind, ZrTransactionContext* context) {
  if (!Encrypted(blkh) || file == nullptr || length < blkh->recHdSize || length > static_cast<uint32_t>(file->GetSize()) ||
      id != 0 || !IsWritable(blkh))
    return _BlkMfNew(blkh, id, length, file, kind, context);
  unsigned char* record = Data(file, 0);
  if (record == nullptr) return Finish(blkh, BKS_NO_MEMORY);
  MemFile plain;
  if (KeepPlain(blkh, record, length, plain) != 0) return Finish(blkh, BKS_NO_MEMORY);
  MemFile rebuilt;
  bool moved = false;
  uint32_t stored = length;
  int result = Encipher(blkh, record, stored, NewMode(blkh), rebuilt, moved);
  if (result < 0) return Finish(blkh, result);
  result = _BlkMfNew(blkh, id, stored, moved ? &rebuilt : file, kind, context);
  MemFile again;
  MemFile* written = nullptr;
  return NewUnderItsCipher(blkh, id, result, length, plain, kind, context, again, written);
}

int BlkMfUpd(blkh_t* blkh, uint32_t id, uint32_t length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
             const rechead* head, ZrTransactionContext* context) {
  if (!Encrypted(blkh) || file == nullptr || length < blkh->recHdSize || length > static_cast<uint32_t>(file->GetSize()) ||
      !IsWritable(blkh))
    return _BlkMfUpd(blkh, id, length, file, kind, checker, head, context);
  int result = CheckDeciphered(blkh, id, kind, checker, context);
  if (result < 0) return Finish(blkh, result);
  MemFile rebuilt;
  MemFile* written = nullptr;
  return WriteUnderItsCipher(blkh, id, length, file, kind, head, context, rebuilt, written);
}

int BlkMfRead(blkh_t* blkh, uint32_t id, uint32_t& length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
              const rechead* head, ZrTransactionContext* context) {
  if (!Encrypted(blkh) || file == nullptr) return _BlkMfRead(blkh, id, length, file, kind, checker, head, context);
  int result = ReadDeciphered(blkh, id, length, file, kind, checker, context);
  if (result < 0) length = 0;
  return Finish(blkh, result);
}

int BlkCNew(blkh_t* blkh, uint32_t& id, uint32_t length, unsigned char* buffer, uint8_t kind,
            ZrTransactionContext* context) {
  bool viaFile = (blkh->behaviour & BLK_BEHAVIOUR_PLAIN_VIA_FILE) != 0;
  if ((!Encrypted(blkh) && !viaFile) || buffer == nullptr || length < blkh->recHdSize || id != 0 || !IsWritable(blkh))
    return _BlkCNew(blkh, id, length, buffer, kind, context);
  MemFile plain;
  if (Encrypted(blkh) && KeepPlain(blkh, buffer, length, plain) != 0) return Finish(blkh, BKS_NO_MEMORY);
  const uint32_t plainLength = length;
  MemFile rebuilt;
  bool moved = false;
  bool direct = false;  // the caller's buffer stored as it stands
  if (Encrypted(blkh)) {
    int result = Encipher(blkh, buffer, length, NewMode(blkh), rebuilt, moved);
    if (result < 0) return Finish(blkh, result);
    direct = !moved && !viaFile;
  }
  if (!moved && !direct &&
      (rebuilt.SizeSet(static_cast<int32_t>(length)) != 0 ||
       rebuilt.Put(buffer, 0, static_cast<int32_t>(length)) != static_cast<int32_t>(length)))
    return Finish(blkh, BKS_NO_MEMORY);
  int result = direct ? _BlkCNew(blkh, id, length, buffer, kind, context)
                      : _BlkMfNew(blkh, id, length, &rebuilt, kind, context);
  MemFile again;
  MemFile* written = nullptr;
  if (Encrypted(blkh)) result = NewUnderItsCipher(blkh, id, result, plainLength, plain, kind, context, again, written);
  if (written == nullptr && !direct) written = &rebuilt;
  if (result >= 0 && written != nullptr) {
    // The caller's buffer learns the checksum and kind of what was stored.
    uint32_t all = BLK_RH_KIND + 1;
    if (const unsigned char* stored = written->GetPtr(0, &all)) {
      buffer[BLK_RH_CHECK] = stored[BLK_RH_CHECK];
      buffer[BLK_RH_KIND] = stored[BLK_RH_KIND];
    }
  }
  return result;
}

int BlkCUpd(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, uint8_t kind,
            ZrTransactionContext* context) {
  if (!Encrypted(blkh) || buffer == nullptr || length < blkh->recHdSize || !IsWritable(blkh))
    return _BlkCUpd(blkh, id, length, buffer, kind, context);
  MemFile rebuilt;
  bool moved = false;
  int result = Encipher(blkh, buffer, length, RecordMode(blkh, id), rebuilt, moved);
  if (result < 0) return Finish(blkh, result);
  if (!moved) return _BlkCUpd(blkh, id, length, buffer, kind, context);
  // Another length may need other blocks: the MemFile update allocates them.
  return _BlkMfUpd(blkh, id, length, &rebuilt, kind, nullptr, nullptr, context);
}

namespace {

// The read of an enciphered file: the core read, then the data deciphered.
__attribute__((noinline)) int ReadDeciphered(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer,
                                             uint32_t& length, uint8_t kind, ZrTransactionContext* context) {
  int result = _BlkCRead(blkh, id, bufferSize, buffer, length, kind, context);
  if (result < 0 || result == BLK_BUFFER_SHORT) return result;
  const uint32_t h = blkh->recHdSize;
  Transformed plain(blkh->encryption, buffer + h, length - h);
  int deciphered = plain.Run(false, ReadMode(blkh, id));
  if (deciphered < 0) return Finish(blkh, deciphered);
  if (!plain.Moved()) return result;
  uint64_t total = uint64_t{h} + plain.Length();
  length = static_cast<uint32_t>(total);
  if (total > bufferSize) return Finish(blkh, BLK_BUFFER_SHORT);
  std::memcpy(buffer + h, plain.Bytes(), plain.Length());
  return Finish(blkh, total < bufferSize ? BLK_BUFFER_LONGER : 0);
}

}  // namespace

int BlkCRead(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer, uint32_t& length, uint8_t kind,
             ZrTransactionContext* context, uint32_t pagesAhead) {
  // A plain file's read is the core read's, reached without a frame of its own.
  if (!Encrypted(blkh)) return _BlkCRead(blkh, id, bufferSize, buffer, length, kind, context, pagesAhead);
  return ReadDeciphered(blkh, id, bufferSize, buffer, length, kind, context);
}

int BlkDelet(blkh_t* blkh, uint32_t id, BlkAppChecker* checker, const rechead* head, ZrTransactionContext* context) {
  if (!Encrypted(blkh) || checker == nullptr || !IsWritable(blkh)) return _BlkDelet(blkh, id, checker, head, context);
  int result = CheckDeciphered(blkh, id, 0, checker, context);
  if (result < 0) return Finish(blkh, result);
  return _BlkDelet(blkh, id, nullptr, head, context);
}

int BlkCDelet(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, ZrTransactionContext* context) {
  return _BlkCDelet(blkh, id, length, buffer, context);
}
