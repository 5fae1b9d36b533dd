// The job of the client/server protocol: the header fields in memory, the
// two header forms written and read field by field, the body checksum, the
// one-line dump, and the mutual ownership of a job and its codec.
#include "zrcommjob.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "zrcommerrcodes.h"
#include "zrimage.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

using namespace zrjobheader;

namespace {

// The header's fields are fixed-width integers in the native format, which
// holds each value as its bytes in memory: they are copied as they are, as
// the type manager's store and load of the native format do.
template <typename T>
void Put(unsigned char* header, uint32_t at, T value) {
  std::memcpy(header + at, &value, sizeof value);
}

template <typename T>
T Get(const unsigned char* header, uint32_t at) {
  T value;
  std::memcpy(&value, header + at, sizeof value);
  return value;
}

}  // namespace

// A failed allocation passes on a null MemFile instead of throwing, which is why StartWriting,
// CalcCRC and both header methods test GetData().
ZrCommJob::ZrCommJob(Condition* condition, int32_t initialSize)
    : CommJob(condition, new (std::nothrow) MemFile(initialSize, kGrowth)) {}

ZrCommJob::ZrCommJob(Condition* condition, MemFile* data) : CommJob(condition, data) {}

ZrCommJob::ZrCommJob(int32_t initialSize) : ZrCommJob(nullptr, initialSize) {}

ZrCommJob::~ZrCommJob() {
  if (codec_ != nullptr) {
    // The link is cut on both sides before the delete, so the codec's destructor finds no job to
    // go back to while this one is being destroyed.
    ZrZarnComJob* codec = codec_;
    codec_ = nullptr;
    codec->job_ = nullptr;
    delete codec;
  }
  SetData(nullptr);
}

void ZrCommJob::Renew(Condition* condition) {
  ZrZarnComJob* codec = codec_;
  MemFile* data = TakeData();
  codec_ = nullptr;
  // Every field of the job and of its bases starts over as in a new one.
  // The job is a ZrCommJob itself (it is made new as one), so the
  // constructor is inlined here. No destructor runs first: without codec
  // and data, and in no list, it would change nothing (it frees only these
  // and unlinks only a linked job).
  new (this) ZrCommJob(condition, data);
  codec_ = codec;
}

const char* ZrCommJob::StateName(int32_t state) {
  switch (state) {
    case ZrCS_NONE: return "ZrCS_NONE";
    case ZrCS_STARTREADING: return "ZrCS_STARTREADING";
    case ZrCS_READ: return "ZrCS_READ";
    case ZrCS_WRITE: return "ZrCS_WRITE";
    case ZrCS_ERROR: return "ZrCS_ERROR";
    case ZrCS_TIMEDOUT: return "ZrCS_TIMEDOUT";
    default: return "unknown";
  }
}

uint16_t ZrCommJob::SetHeader(uint16_t serviceKind, uint32_t recordId, uint16_t operation) {
  clrId = serviceKind;
  objRid = recordId;
  sc = operation;
  return sc;
}

void ZrCommJob::GetHeader(uint16_t& serviceKind, uint32_t& recordId) const {
  serviceKind = clrId;
  recordId = objRid;
}

int ZrCommJob::StartWriting(uint32_t headerSize) {
  MemFile* data = GetData();
  // Once the size is set the file holds exactly the header area (its
  // capacity at least as much): only the area's bytes are zeroed.
  if (data == nullptr || data->SizeSetDontShrink(static_cast<int32_t>(headerSize)) != 0)
    return ERR_ZR_OUT_OF_MEMORY;
  data->InitializeWith(0, 0);
  length = 0;
  cursor = headerSize;
  jobState = ZrCS_WRITE;
  return 0;
}

uint32_t ZrCommJob::CalcCRC(uint32_t offset, uint32_t count) const {
  MemFile* data = GetData();
  return data != nullptr ? data->CheckSum(offset, count, nullptr) : 0;
}

// ---- WriteHeader

void ZrCommJob::WriteNewForm(unsigned char* header, uint32_t total) {
  Put<uint16_t>(header, kNewMagicAt, kNewMagic);
  Put<uint16_t>(header, kNewPipeIdAt, pipeId);
  Put<uint32_t>(header, kNewTotalAt, total);
  Put<uint32_t>(header, kNewObjRidAt, objRid);
  Put<int16_t>(header, kNewRetAt, ret);
  Put<int16_t>(header, kNewDbIdAt, dbId);
  Put<uint16_t>(header, kNewClrIdAt, clrId);
  Put<uint16_t>(header, kNewScAt, sc);
  Put<uint32_t>(header, kNewTransIdAt, transId);
}

void ZrCommJob::WriteOldForm(unsigned char* header, uint32_t total) {
  Put<uint16_t>(header, kOldMagicAt, kOldMagic);
  Put<int32_t>(header, kOldRetAt, static_cast<int32_t>(ret));
  Put<uint32_t>(header, kOldTotalAt, total);
  Put<int16_t>(header, kOldDbIdAt, dbId);
  Put<uint16_t>(header, kOldClrIdAt, clrId);
  Put<uint32_t>(header, kOldObjRidAt, objRid);
  Put<uint16_t>(header, kOldScAt, sc);
}

int ZrCommJob::WriteHeader(ZrTypeMgr*, uint16_t peerVersion, int16_t returnCode, uint32_t headerSize) {
  MemFile* data = GetData();
  if (data == nullptr) return 0;
  // 1. The return code; the logical size covers header area and body.
  ret = returnCode;
  const uint32_t total = headerSize + length;
  data->SizeSetDontShrink(static_cast<int32_t>(total));
  uint32_t want = kNewSize;
  unsigned char* header = data->GetPtr(0, &want);
  if (header == nullptr) return 0;
  // 3. The checksum, of the body as it is now.
  const uint32_t crc = checkSum != 0 ? CalcCRC(headerSize, length) : 0;
  // 2. The form of the partner's version.
  if (UsesOldForm(peerVersion)) {
    WriteOldForm(header, total);
    Put<uint32_t>(header, kOldCheckSumAt, crc);
    if (checkSum != 0) checkSum = crc;
  } else {
    WriteNewForm(header, total);
    Put<uint32_t>(header, kNewCheckSumAt, crc);
  }
  return 0;
}

// ---- ReadHeader

int ZrCommJob::ReadHeader(int& jobClass, ZrTypeMgr*, uint32_t headerSize) {
  MemFile* data = GetData();
  // 1. A header needs its bytes; every check comes before any field changes.
  if (data == nullptr || data->GetSize() < 2) return ZR_COMM_PROTOCOL;
  const uint32_t received = static_cast<uint32_t>(data->GetSize());
  uint32_t want = 2;
  const unsigned char* header = data->GetPtr(0, &want);
  if (header == nullptr) return ZR_COMM_PROTOCOL;
  // 2. The magic chooses the form.
  const uint16_t magic = Get<uint16_t>(header, 0);
  const bool isNew = magic == kNewMagic;
  if (!isNew && magic != kOldMagic) return ZR_COMM_PROTOCOL;
  const uint32_t formSize = isNew ? kNewSize : kOldSize;
  if (received < formSize) return ZR_COMM_PROTOCOL;
  want = formSize;
  header = data->GetPtr(0, &want);
  const uint32_t total = Get<uint32_t>(header, isNew ? kNewTotalAt : kOldTotalAt);
  // 3. The total size must cover the header area and be what arrived.
  if (total < headerSize || total != received) return ZR_COMM_PROTOCOL;
  if (isNew) {
    pipeId = Get<uint16_t>(header, kNewPipeIdAt);
    objRid = Get<uint32_t>(header, kNewObjRidAt);
    ret = Get<int16_t>(header, kNewRetAt);
    dbId = Get<int16_t>(header, kNewDbIdAt);
    clrId = Get<uint16_t>(header, kNewClrIdAt);
    sc = Get<uint16_t>(header, kNewScAt);
    transId = Get<uint32_t>(header, kNewTransIdAt);
    checkSum = Get<uint32_t>(header, kNewCheckSumAt);
  } else {
    pipeId = 0;
    ret = static_cast<int16_t>(Get<int32_t>(header, kOldRetAt) & 0xFFFF);
    dbId = Get<int16_t>(header, kOldDbIdAt);
    clrId = Get<uint16_t>(header, kOldClrIdAt);
    objRid = Get<uint32_t>(header, kOldObjRidAt);
    sc = Get<uint16_t>(header, kOldScAt);
    checkSum = Get<uint32_t>(header, kOldCheckSumAt);
  }
  length = total - headerSize;
  int result = 0;
  // 4. A checksum of the new form is checked; the field becomes the mark 1.
  if (isNew && checkSum != 0) {
    if (CalcCRC(headerSize, length) != checkSum) result = ZR_COMM_CHECKSUM;
    checkSum = 1;
  }
  // 5. The partner reports a checksum failure of its own.
  if (ret == ZR_COMM_CHECKSUM && result >= 0) result = ZR_COMM_CHECKSUM;
  // 6. The body follows the header area.
  cursor = headerSize;
  data->Seek(static_cast<int32_t>(headerSize), 0, nullptr);
  // 7. The job class.
  switch (clrId) {
    case ZrSK_JOBCLASS2: jobClass = ZrJC_CLASS2; break;
    case ZrSK_EVENT: jobClass = ZrJC_EVENT; break;
    case ZrSK_SYNC_EVENT: jobClass = ZrJC_SYNC_EVENT; break;
    default: jobClass = ZrJC_REQUEST; break;
  }
  return result;
}

int ZrCommJob::Dump(char* text) const {
  // text must have room for kDumpSize characters; longer output is cut and terminated. Where long
  // has 32 bits, an objRid of 4294967295 prints as -1.
  std::snprintf(text, kDumpSize, "ID=%ld/%ld MF=%ld ret=%d length=%ld dbid=%d sc=%d objrid=%ld clrid=%d transID=0x%08lx",
                static_cast<long>(jobId), static_cast<long>(secondId), static_cast<long>(Size()),
                static_cast<int>(ret), static_cast<long>(length), static_cast<int>(dbId), static_cast<int>(sc),
                static_cast<long>(objRid), static_cast<int>(clrId), static_cast<unsigned long>(transId));
  return 0;
}
