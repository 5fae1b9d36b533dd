// The root record walker: reads the data file's first record under the
// file's lock and decodes it in stored format 1 by the layout its version
// words select, reporting each element by name. Every value is read with
// the type manager's bounded load against the bytes of the record.
#include "zrrootwalk.h"

#include <cstring>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bkserrcodes.h"
#include "zrmemfile.h"
#include "zrcrits.h"
#include "zrtypemgr.h"

namespace {

const uint32_t kRootBuffer = 519;   // bytes of the root read after the record header
// Bytes 8 to 497 are summed (8 + 490 = 498), which stays inside the 519-byte buffer. Shrinking
// kRootBuffer below 498 would make the sum in Walk run past its end.
const uint32_t kSumFrom = 8;        // the checksum covers 490 bytes from here
const uint32_t kSumLength = 490;
const int kUnknownLayout = -2601;
const int kBeyondRecord = -2025;
const unsigned char kFormat = 1;

const char kUlong = 6, kUshort = 5, kString = 11, kDate = 12, kObjId = 15, kDateTime = 19;

}  // namespace

// The values of the root one after the other.
class ZrRootWalker::Reader {
 public:
  Reader(ZrTypeMgr* manager, const unsigned char* bytes, uint32_t size) : manager_(manager), bytes_(bytes), size_(size) {}
  // The loader writes through an untyped pointer, so the type code must match the variable behind
  // value: kUlong goes with a uint32_t, kUshort with a uint16_t. The position advances only after
  // a successful load, by the number of bytes the loader reports, and every negative loader result
  // becomes kBeyondRecord.
  int Read(char type, void* value) {
    if (position_ >= size_) return kBeyondRecord;
    const int32_t used = manager_->LoadBounded(type, value, bytes_ + position_, size_ - position_, kFormat, 1);
    if (used < 0) return kBeyondRecord;
    position_ += static_cast<uint32_t>(used);
    return 0;
  }

 private:
  ZrTypeMgr* manager_;
  const unsigned char* bytes_;
  uint32_t size_;
  uint32_t position_ = 0;
};

ZrRootWalker::ZrRootWalker(ZrTransactionContext* context, ADAM* file, ZrTypeMgr* typeManager)
    : context_(context), file_(file), typeManager_(typeManager) {}

ZrRootWalker::~ZrRootWalker() = default;

// The default handlers ignore what they are given, so a subclass overrides only those it needs. Of
// their return values only that of HandleInternalRecordInfo is used: it becomes the result of
// ProcessInternalRecord.
int ZrRootWalker::HandleInternalRecord(unsigned long, unsigned short) { return 0; }
int ZrRootWalker::HandleInternalRecordInfo(unsigned long, const BlkRecordProperties&, unsigned short) { return 0; }
int ZrRootWalker::HandleDBVersion(unsigned long) { return 0; }
int ZrRootWalker::HandleDBVersion2(unsigned long, unsigned long) { return 0; }
int ZrRootWalker::HandleCheckSum(unsigned long, unsigned long) { return 0; }
int ZrRootWalker::HandleRootElem(const ZrObjId&, const ZrString&) { return 0; }
int ZrRootWalker::HandleRootElem(const ZrString&, const ZrString&) { return 0; }
int ZrRootWalker::HandleRootElem(const ZrDateTime&, const ZrString&) { return 0; }
int ZrRootWalker::HandleRootElem(unsigned short, const ZrString&) { return 0; }
int ZrRootWalker::HandleRootElem(unsigned long, const ZrString&) { return 0; }
int ZrRootWalker::HandleNeededBuild(int, int, int, int) { return 0; }

int ZrRootWalker::ProcessInternalRecord(unsigned long record, unsigned short index, unsigned long flags) {
  // Without bit 0x2 the record's properties are not looked up, and the outcome is 0.
  if (!(flags & 0x2)) return 0;
  BlkRecordIterator properties(context_, file_->GetBlkh(), 0);
  int result;
  {
    // The lock covers only the lookup. The inner block ends it before the handler runs.
    ZrAutoSync sync(file_->GetMtObj());
    result = BlkRecordInfo(file_->GetBlkh(), static_cast<uint32_t>(record), properties, context_);
  }
  if (result < 0) return result;
  return HandleInternalRecordInfo(record, properties, index);
}

int ZrRootWalker::InternalRecord(Reader& reader, unsigned short index, unsigned long flags, int& result) {
  uint32_t record = 0;
  int read = reader.Read(kUlong, &record);
  if (read != 0) return read;
  HandleInternalRecord(record, index);
  // A lookup that failed stays the answer: records found after it do not
  // make the walk a success.
  if (record != 0) {
    const int processed = ProcessInternalRecord(record, index, flags);
    if (result >= 0) result = processed;
  }
  return 0;
}

int ZrRootWalker::Walk(unsigned long flags) {
  if (file_ == nullptr || file_->GetBlkh() == nullptr || typeManager_ == nullptr) return BKS_NOT_FOUND;
  // 1. The first record of the data file.
  blkh_t* blkh = file_->GetBlkh();
  std::vector<unsigned char> buffer(kRootBuffer, 0);
  uint32_t root = 0;
  {
    ZrAutoSync sync(file_->GetMtObj());
    const uint8_t kind = file_->GetRecordKind();
    BlkRecordIterator records(context_, blkh, kind);
    int found = records.Next();
    if (found != 0 && found != 301) return found;
    root = records.id;
    MemFile image(0, 64);
    uint32_t length = 0;
    int result = BlkMfRead(blkh, root, length, &image, kind, nullptr, nullptr, context_);
    if (result != 0 && result != 301) return result;
    const uint32_t header = BlkRecHdSize(blkh);
    if (length > header) {
      const uint32_t take = length - header < kRootBuffer ? length - header : kRootBuffer;
      image.Get(buffer.data(), static_cast<int32_t>(header), static_cast<int32_t>(take));
    }
  }
  // 2. The root record itself.
  HandleInternalRecord(root, 0);
  int result = ProcessInternalRecord(root, 0, flags);
  Reader reader(typeManager_, buffer.data(), kRootBuffer);
  // 3. Versions, checksum, surrogate.
  uint32_t v = 0, w = 0, stored = 0, c = 0;
  int read = reader.Read(kUlong, &v);
  if (read == 0 && v > 2319) read = reader.Read(kUlong, &stored);
  ZrObjId surrogate;
  if (read == 0) read = reader.Read(kObjId, &surrogate);
  if (read == 0) HandleRootElem(surrogate, ZrString("Surr"));
  if (read == 0) read = reader.Read(kUlong, &w);
  if (read != 0) return read;
  HandleDBVersion(v);
  bool layoutTwo = true;
  bool unknown = false;
  if (v != w) {
    HandleDBVersion2(v, w);
  } else if (w <= 10) {
    // 4a. A word and a date, not reported.
    uint32_t ignored = 0;
    ZrDate date;
    if ((read = reader.Read(kUlong, &ignored)) == 0) read = reader.Read(kDate, &date);
    if (read != 0) return read;
  } else {
    // 4b. The compatibility version.
    if ((read = reader.Read(kUlong, &c)) != 0) return read;
    HandleRootElem(static_cast<unsigned long>(c), ZrString("compat_vers"));
  }
  auto stamp = [&](const char* name) {
    ZrDateTime value;
    int r = reader.Read(kDateTime, &value);
    if (r == 0) HandleRootElem(value, ZrString(name));
    return r;
  };
  auto word = [&](const char* name) {
    uint16_t value = 0;
    int r = reader.Read(kUshort, &value);
    if (r == 0) HandleRootElem(static_cast<unsigned short>(value), ZrString(name));
    return r;
  };
  auto text = [&](const char* name) {
    ZrString value;
    int r = reader.Read(kString, &value);
    if (r == 0) HandleRootElem(value, ZrString(name));
    return r;
  };
  if (v == w && (w == 9 || w == 10)) {
    // 4c. Layout 1.
    layoutTwo = false;
    if ((read = InternalRecord(reader, 1, flags, result)) == 0 && (read = text("DictionaryName")) == 0 &&
        (read = text("DictionaryServer")) == 0 && (read = word("dbprops")) == 0 && (read = word("m_version")) == 0 &&
        (read = word("i_version")) == 0 && (read = word("revisionversion")) == 0 && (read = stamp("id_stamp")) == 0 &&
        (read = stamp("dict_stamp")) == 0 && (read = stamp("parent_stamp")) == 0)
      read = text("ParentName");
    if (read != 0) return read;
  }
  if (layoutTwo) {
    // 5. Layout 2, unless both versions are 2326 or more (c: 0 when not
    // read); differing words from 2326 on carry no compatibility version
    // that vouches for the layout.
    const bool compatibleOld = v == w && c < 2326;
    if (v < 2326 || compatibleOld) {
      for (unsigned short index = 1; index <= 3 && read == 0; ++index) read = InternalRecord(reader, index, flags, result);
      if (read == 0 && (read = stamp("id_stamp")) == 0 && (read = stamp("dict_stamp")) == 0 &&
          (read = stamp("parent_stamp")) == 0 && (read = word("dbprops")) == 0 && (read = word("l_version")) == 0 &&
          (read = word("i_version")) == 0 && (read = word("revisionversion")) == 0 &&
          (read = text("DictionaryName")) == 0 && (read = text("DictionaryServer")) == 0)
        read = text("ParentName");
      if (read != 0) return read;
    } else {
      unknown = true;
    }
  }
  // 6. The extensions by the second version word, for every layout.
  if (w > 13 && (read = word("TypeMgrVersion")) == 0) read = stamp("DictModStamp");
  if (read == 0 && w > 2318 && (read = InternalRecord(reader, 4, flags, result)) == 0)
    read = InternalRecord(reader, 5, flags, result);
  if (read == 0 && w > 2319) {
    uint32_t build = 0;
    if ((read = reader.Read(kUlong, &build)) == 0)
      HandleNeededBuild(static_cast<int>(build >> 28), static_cast<int>((build >> 24) & 0xF),
                        static_cast<int>((build >> 16) & 0xFF), static_cast<int>(build & 0xFFFF));
  }
  if (read == 0 && w > 2320 && (read = InternalRecord(reader, 6, flags, result)) == 0 &&
      (read = InternalRecord(reader, 7, flags, result)) == 0)
    read = stamp("ModStamp");
  if (read == 0 && w > 2321) read = word("Convert2DupTree");
  if (read != 0) return read;
  // An unknown layout ends here, whatever its internal records gave.
  if (unknown) return kUnknownLayout;
  // 7. The checksum, where the root stores one.
  if (w > 2319 && v > 2319) {
    const uint32_t computed = CalcCheckSum(buffer.data() + kSumFrom, kSumLength, nullptr);
    if (computed != stored) HandleCheckSum(computed, stored);
  }
  return result;
}
