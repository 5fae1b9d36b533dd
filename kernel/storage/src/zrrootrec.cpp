// The root record's stored forms: the current layout (format 1296 on, with
// its checksum) and the older layouts, read within the bytes given and
// written into a zero-filled payload (zrrootformat.h).
#include <cstring>

#include "zrimage.h"
#include "zrmemfile.h"
#include "zrrootblk.h"
#include "zrrootformat.h"
#include "zrstoragecodes.h"
#include "zrtypemgr.h"

namespace {

// Turns the members of ZrRootBlock into the bytes of a root record and back, one field after
// another. StoreRecord and LoadRecord handle the layout with a checksum, StoreOlderRecord and
// LoadOlderRecord those without. They share Writer and Reader, cursors whose failure flag sticks,
// so a method can run through its field list and test Failed() near the end. The order of calls is
// the layout itself, so a field moved or added in a store method needs the same change in its load
// method.
const unsigned char kFormat = kZrFormatNative;  // little-endian

const ZrTypeMgr& Types() {
  static const ZrTypeMgr manager(5);
  return manager;
}

// Writes fields one after another; `failed` once a field would pass the
// payload's end.
class Writer {
 public:
  explicit Writer(unsigned char* payload, uint32_t at = 0) : payload_(payload), at_(at) {}
  void U32(uint32_t value) {
    if (Room(4)) at_ += LongStore(payload_ + at_, &value, kFormat, 1);
  }
  void U16(uint16_t value) {
    if (Room(2)) at_ += ShortStore(payload_ + at_, &value, kFormat, 1);
  }
  void Id(const ZrObjId& id) {
    if (Room(10)) at_ += ZrObjId::Store(payload_ + at_, &id, kFormat, 1);
  }
  void Time(const ZrDateTime& time) {
    if (Room(7)) at_ += DaTimeStore(payload_ + at_, &time, kFormat, 1);
  }
  void Text(const ZrString& text) {
    if (Room(Size(text))) at_ += Types().Store(kZrTypeString, payload_ + at_, &text, kFormat, 1);
  }
  static uint32_t Size(const ZrString& text) {
    return Types().DiskLenGet(kZrTypeString, &text, kFormat, 1, kZrFormatInMemory);
  }
  uint32_t At() const { return at_; }
  bool Failed() const { return failed_; }

 private:
  // Once a field does not fit, later ones are refused too, even smaller ones that would fit, so
  // nothing lands at an offset meant for an earlier field.
  bool Room(uint32_t size) {
    if (failed_ || at_ + size > kZrRootPayloadSize) failed_ = true;
    return !failed_;
  }
  unsigned char* payload_;
  uint32_t at_;
  bool failed_ = false;
};

// Reads fields within `length` bytes; `failed` once one would pass them.
class Reader {
 public:
  Reader(const unsigned char* payload, uint32_t length) : payload_(payload), length_(length) {}
  void U32(uint32_t& value) {
    if (Room(4)) at_ += LongStore(&value, payload_ + at_, kFormat, 1);
  }
  void U16(uint16_t& value) {
    if (Room(2)) at_ += ShortStore(&value, payload_ + at_, kFormat, 1);
  }
  void Id(ZrObjId& id) {
    if (Room(10)) at_ += ZrObjId::Load(&id, payload_ + at_, kFormat, 1);
    id.base = 0;
  }
  void Time(ZrDateTime& time) {
    if (Room(7)) at_ += DaTimeLoad(&time, payload_ + at_, kFormat, 1);
  }
  // A text's size is known only from its own bytes, so the bounded load is given what is left and
  // reports an overrun as a negative value.
  void Text(ZrString& text) {
    if (failed_) return;
    int32_t read = Types().LoadBounded(kZrTypeString, &text, payload_ + at_, length_ - at_, kFormat, 1);
    if (read < 0)
      failed_ = true;
    else
      at_ += static_cast<uint32_t>(read);
  }
  void Skip(uint32_t size) {
    if (Room(size)) at_ += size;
  }
  bool Failed() const { return failed_; }

 private:
  // Subtracting from length_ avoids a sum that could wrap. With length 20 and at_ 18, a four-byte
  // read finds 2 bytes left and fails, leaving its target unchanged.
  bool Room(uint32_t size) {
    if (failed_ || at_ > length_ || length_ - at_ < size) failed_ = true;
    return !failed_;
  }
  const unsigned char* payload_;
  uint32_t length_;
  uint32_t at_ = 0;
  bool failed_ = false;
};

// The sum includes the unused tail, so that tail must be zero-filled before storing. The range
// must leave out the checksum word, which is still zero when StoreRecord sums and filled when
// LoadRecord does.
uint32_t Checksum(const unsigned char* payload) {
  return CalcCheckSum(payload + kZrRootChecksumFrom, kZrRootPayloadSize - kZrRootChecksumFrom, nullptr);
}

}  // namespace

// The payload must have room for kZrRootPayloadSize bytes. On failure it is zeroed again, so no
// half-written record is left.
int ZrRootBlock::StoreRecord(unsigned char* payload) {
  std::memset(payload, 0, kZrRootPayloadSize);
  Writer out(payload);
  out.U32(format_);
  out.U32(0);  // the checksum, below
  out.Id(highWater_);
  out.U32(format_);
  out.U32(compatFormat_ != 0 ? compatFormat_ : kZrRootFormatWritten);
  out.U32(internalIds_[1]);
  out.U32(internalIds_[2]);
  out.U32(internalIds_[3]);
  out.Time(creationTime_);
  out.Time(dictVersInfo_.time1);
  out.Time(parentTime_);
  out.U16(flags_);
  out.U16(dictVersInfo_.version3);
  out.U16(dictVersInfo_.version2);
  out.U16(dictVersInfo_.version1);
  // The fixed fields so far take 67 bytes: 26 through the compatible format, 12 of ids, 21 of
  // times and 8 of short words. Both names must fit behind them with the reserve to spare. The
  // parent name is not counted, so Failed() below catches one that overruns the payload.
  if (Writer::Size(dictName_) + Writer::Size(dictPath_) + out.At() + kZrRootNameReserve > kZrRootPayloadSize) {
    std::memset(payload, 0, kZrRootPayloadSize);
    return ERR_ZR_DICT_NAME_TOO_LONG;
  }
  out.Text(dictName_);
  out.Text(dictPath_);
  out.Text(parentName_);
  out.U16(typeMgrVersion_);
  out.Time(dictVersInfo_.time2);
  out.U32(internalIds_[4]);
  out.U32(internalIds_[5]);
  out.U32(build_);
  if (format_ >= kZrRootFormatMoreIds) {
    out.U32(internalIds_[6]);
    out.U32(internalIds_[7]);
    out.Time(conversionTime_);
  }
  if (format_ >= kZrRootFormatDupTree) out.U16(convert2DupTree_);
  if (format_ >= kZrRootFormatUpper) {
    out.U32(internalIds_[8]);
    out.U32(internalIds_[9]);
    out.Id(upperCounter_);
  }
  if (out.Failed()) {
    std::memset(payload, 0, kZrRootPayloadSize);
    return ERR_ZR_DICT_NAME_TOO_LONG;
  }
  // Summed only once the last field is in place, then written over the zero word put near the
  // start.
  checksum_ = Checksum(payload);
  LongStore(payload + kZrRootChecksum, &checksum_, kFormat, 1);
  return 0;
}

// Members are overwritten as fields are read, so after a non-zero return they can mix old and new
// values. Fields the stored format lacks keep what they held.
int ZrRootBlock::LoadRecord(const unsigned char* payload, uint32_t length, int checkChecksum) {
  if (length < kZrRootPayloadSize) return ERR_ZR_ROOT_CHECKSUM;
  Reader in(payload, length);
  uint32_t again = 0;
  in.U32(format_);
  in.U32(checksum_);
  in.Id(highWater_);
  in.U32(again);
  in.U32(compatFormat_);
  in.U32(internalIds_[1]);
  in.U32(internalIds_[2]);
  in.U32(internalIds_[3]);
  in.Time(creationTime_);
  in.Time(dictVersInfo_.time1);
  in.Time(parentTime_);
  in.U16(flags_);
  in.U16(dictVersInfo_.version3);
  in.U16(dictVersInfo_.version2);
  in.U16(dictVersInfo_.version1);
  in.Text(dictName_);
  in.Text(dictPath_);
  in.Text(parentName_);
  in.U16(typeMgrVersion_);
  in.Time(dictVersInfo_.time2);
  in.U32(internalIds_[4]);
  in.U32(internalIds_[5]);
  in.U32(build_);
  if (format_ >= kZrRootFormatMoreIds) {
    in.U32(internalIds_[6]);
    in.U32(internalIds_[7]);
    in.Time(conversionTime_);
  }
  if (format_ >= kZrRootFormatDupTree) in.U16(convert2DupTree_);
  if (format_ >= kZrRootFormatUpper) {
    in.U32(internalIds_[8]);
    in.U32(internalIds_[9]);
    in.Id(upperCounter_);
  }
  if (in.Failed()) return ERR_ZR_ROOT_CHECKSUM;
  // A newer format still loads if it declares itself compatible: with W for kZrRootFormatWritten,
  // format W+1 with compatible format W passes, but W+1 with W+1 is refused. Testing versions
  // before the checksum reports such a record as too new even if its sum would not match.
  if (format_ > kZrRootFormatWritten && compatFormat_ > kZrRootFormatWritten) return ERR_ZR_NEEDS_NEWER;
  if (build_ > kZrRootBuildRunning) return ERR_ZR_NEEDS_NEWER;
  if (checkChecksum && Checksum(payload) != checksum_) return ERR_ZR_ROOT_CHECKSUM;
  (void)again;
  return 0;
}

int ZrRootBlock::LoadOlderRecord(const unsigned char* payload, uint32_t length) {
  Reader in(payload, length);
  uint32_t again = 0;
  in.U32(format_);
  in.Id(highWater_);
  in.U32(again);
  // A short read is not reported here but at the end, as ERR_ZR_ROOT_CHECKSUM; a mismatch counts
  // only when both words were really read.
  if (!in.Failed() && again != format_) return ERR_ZR_OLD_FORMAT;
  if (format_ > 10) {
    in.U32(compatFormat_);
  } else {
    compatFormat_ = 0;
    in.Skip(8);  // a zero word and a zero date
  }
  // Formats 9 and 10 hold a single internal id and put the names before the flags and times;
  // internalIds_[2] and [3] keep their earlier values.
  if (format_ == 9 || format_ == 10) {
    in.U32(internalIds_[1]);
    in.Text(dictName_);
    in.Text(dictPath_);
    in.U16(flags_);
    in.U16(dictVersInfo_.version3);
    in.U16(dictVersInfo_.version2);
    in.U16(dictVersInfo_.version1);
    in.Time(creationTime_);
    in.Time(dictVersInfo_.time1);
    in.Time(parentTime_);
    in.Text(parentName_);
  } else {
    in.U32(internalIds_[1]);
    in.U32(internalIds_[2]);
    in.U32(internalIds_[3]);
    in.Time(creationTime_);
    in.Time(dictVersInfo_.time1);
    in.Time(parentTime_);
    in.U16(flags_);
    in.U16(dictVersInfo_.version3);
    in.U16(dictVersInfo_.version2);
    in.U16(dictVersInfo_.version1);
    in.Text(dictName_);
    in.Text(dictPath_);
    in.Text(parentName_);
  }
  // Formats up to 13 store no type manager version, so it is derived: 11 gives 3, while 12 and 13
  // give 4. From 14 on the stored value replaces it.
  typeMgrVersion_ = format_ > 11 ? 4 : 3;
  if (format_ > 13) {
    in.U16(typeMgrVersion_);
    in.Time(dictVersInfo_.time2);
  }
  if (format_ >= 1295) {
    in.U32(internalIds_[4]);
    in.U32(internalIds_[5]);
  }
  return in.Failed() ? ERR_ZR_ROOT_CHECKSUM : 0;
}

// Writes the field order that LoadOlderRecord reads for formats above 10. Unlike StoreRecord, it
// writes compatFormat_ as it is, zero included.
int ZrRootBlock::StoreOlderRecord(unsigned char* payload) {
  std::memset(payload, 0, kZrRootPayloadSize);
  Writer out(payload);
  out.U32(format_);
  out.Id(highWater_);
  out.U32(format_);
  out.U32(compatFormat_);
  out.U32(internalIds_[1]);
  out.U32(internalIds_[2]);
  out.U32(internalIds_[3]);
  out.Time(creationTime_);
  out.Time(dictVersInfo_.time1);
  out.Time(parentTime_);
  out.U16(flags_);
  out.U16(dictVersInfo_.version3);
  out.U16(dictVersInfo_.version2);
  out.U16(dictVersInfo_.version1);
  if (Writer::Size(dictName_) + Writer::Size(dictPath_) + out.At() + kZrRootNameReserve > kZrRootPayloadSize) {
    std::memset(payload, 0, kZrRootPayloadSize);
    return ERR_ZR_DICT_NAME_TOO_LONG;
  }
  out.Text(dictName_);
  out.Text(dictPath_);
  out.Text(parentName_);
  // These thresholds must match LoadOlderRecord: format 13 ends at the parent name, 14 adds a
  // version and a time, and 1295 two more ids.
  if (format_ > 13) {
    out.U16(typeMgrVersion_);
    out.Time(dictVersInfo_.time2);
  }
  if (format_ >= 1295) {
    out.U32(internalIds_[4]);
    out.U32(internalIds_[5]);
  }
  if (out.Failed()) {
    std::memset(payload, 0, kZrRootPayloadSize);
    return ERR_ZR_DICT_NAME_TOO_LONG;
  }
  return 0;
}
