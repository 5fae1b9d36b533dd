// The job of the client/server protocol: the header fields in memory, the
// two header forms written and read field by field through the type
// manager, the body checksum, the one-line dump, and the mutual ownership
// of a job and its codec.
#include "zrcommjob.h"

#include <cstdio>
#include <new>

#include "zrcommerrcodes.h"
#include "zrimage.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

using namespace zrjobheader;

namespace {

// Moves a job's fields between memory and the front of its MemFile, where a header area of
// headerSize bytes precedes the body. For sending, StartWriting reserves that area, the body goes
// in at cursor, and WriteHeader fills the area last because it needs the final length and the
// body's checksum. For receiving, ReadHeader checks magic and sizes, then sets the fields and
// leaves cursor at the body. Both directions give the type manager this one format value, so
// stored and loaded bytes agree.
const unsigned char kFormat = kZrFormatNative;

// T is named at each call instead of being deduced, since Store reads the value through its
// address and the width has to fit the type code.
template <typename T>
void Put(ZrTypeMgr* typeMgr, unsigned char* header, uint32_t at, char type, T value) {
  typeMgr->Store(type, header + at, &value, kFormat, 1);
}

template <typename T>
T Get(ZrTypeMgr* typeMgr, const unsigned char* header, uint32_t at, char type) {
  T value{};
  typeMgr->Load(type, &value, header + at, kFormat, 1);
  return value;
}

}  // namespace

// A failed allocation passes on a null MemFile instead of throwing, which is why StartWriting,
// CalcCRC and both header methods test GetData().
ZrCommJob::ZrCommJob(Condition* condition, int32_t initialSize)
    : CommJob(condition, new (std::nothrow) MemFile(initialSize, kGrowth)) {}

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
  if (data == nullptr || data->SizeSetDontShrink(static_cast<int32_t>(headerSize)) != 0)
    return ERR_ZR_OUT_OF_MEMORY;
  // SizeSetDontShrink leaves a longer buffer long, so a reused job needs its logical size cut back
  // to the bare header area.
  data->SetLogicalSize(static_cast<int32_t>(headerSize));
  data->InitializeWith(0, 0);
  length = 0;
  // The body starts behind the header area: with a headerSize of 40, length is 0 and the first
  // body byte goes to offset 40.
  cursor = headerSize;
  jobState = ZrCS_WRITE;
  return 0;
}

uint32_t ZrCommJob::CalcCRC(uint32_t offset, uint32_t count) const {
  MemFile* data = GetData();
  return data != nullptr ? data->CheckSum(offset, count, nullptr) : 0;
}

// ---- WriteHeader

void ZrCommJob::WriteNewForm(ZrTypeMgr* typeMgr, unsigned char* header, uint32_t total) {
  Put<uint16_t>(typeMgr, header, kNewMagicAt, kZrTypeWord, kNewMagic);
  Put<uint16_t>(typeMgr, header, kNewPipeIdAt, kZrTypeWord, pipeId);
  Put<uint32_t>(typeMgr, header, kNewTotalAt, kZrTypeDWord, total);
  Put<uint32_t>(typeMgr, header, kNewObjRidAt, kZrTypeDWord, objRid);
  Put<int16_t>(typeMgr, header, kNewRetAt, kZrTypeShort, ret);
  Put<int16_t>(typeMgr, header, kNewDbIdAt, kZrTypeShort, dbId);
  Put<uint16_t>(typeMgr, header, kNewClrIdAt, kZrTypeWord, clrId);
  Put<uint16_t>(typeMgr, header, kNewScAt, kZrTypeWord, sc);
  Put<uint32_t>(typeMgr, header, kNewTransIdAt, kZrTypeDWord, transId);
}

void ZrCommJob::WriteOldForm(ZrTypeMgr* typeMgr, unsigned char* header, uint32_t total) {
  Put<uint16_t>(typeMgr, header, kOldMagicAt, kZrTypeWord, kOldMagic);
  // The old form holds the return code in four bytes, so the sign is extended here and ReadHeader
  // cuts it back to 16 bits.
  Put<int32_t>(typeMgr, header, kOldRetAt, kZrTypeLong, static_cast<int32_t>(ret));
  Put<uint32_t>(typeMgr, header, kOldTotalAt, kZrTypeDWord, total);
  Put<int16_t>(typeMgr, header, kOldDbIdAt, kZrTypeShort, dbId);
  Put<uint16_t>(typeMgr, header, kOldClrIdAt, kZrTypeWord, clrId);
  Put<uint32_t>(typeMgr, header, kOldObjRidAt, kZrTypeDWord, objRid);
  Put<uint16_t>(typeMgr, header, kOldScAt, kZrTypeWord, sc);
}

int ZrCommJob::WriteHeader(ZrTypeMgr* typeMgr, uint16_t peerVersion, int16_t returnCode, uint32_t headerSize) {
  MemFile* data = GetData();
  if (data == nullptr) return 0;
  // 1. The return code; the logical size covers header area and body.
  ret = returnCode;
  // length must already count the whole body. With headerSize 40 and a body of 100 bytes, total is
  // 140, the number ReadHeader compares with what arrived.
  const uint32_t total = headerSize + length;
  data->SizeSetDontShrink(static_cast<int32_t>(total));
  uint32_t want = kNewSize;
  unsigned char* header = data->GetPtr(0, &want);
  if (header == nullptr) return 0;
  // 3. The checksum, of the body as it is now.
  const uint32_t crc = checkSum != 0 ? CalcCRC(headerSize, length) : 0;
  // 2. The form of the partner's version.
  if (UsesOldForm(peerVersion)) {
    WriteOldForm(typeMgr, header, total);
    Put<uint32_t>(typeMgr, header, kOldCheckSumAt, kZrTypeDWord, crc);
    if (checkSum != 0) checkSum = crc;
  } else {
    WriteNewForm(typeMgr, header, total);
    Put<uint32_t>(typeMgr, header, kNewCheckSumAt, kZrTypeDWord, crc);
  }
  return 0;
}

// ---- ReadHeader

int ZrCommJob::ReadHeader(int& jobClass, ZrTypeMgr* typeMgr, uint32_t headerSize) {
  MemFile* data = GetData();
  // 1. A header needs its bytes; every check comes before any field changes.
  if (data == nullptr || data->GetSize() < 2) return ZR_COMM_PROTOCOL;
  const uint32_t received = static_cast<uint32_t>(data->GetSize());
  uint32_t want = 2;
  const unsigned char* header = data->GetPtr(0, &want);
  if (header == nullptr) return ZR_COMM_PROTOCOL;
  // 2. The magic chooses the form.
  const uint16_t magic = Get<uint16_t>(typeMgr, header, 0, kZrTypeWord);
  const bool isNew = magic == kNewMagic;
  if (!isNew && magic != kOldMagic) return ZR_COMM_PROTOCOL;
  const uint32_t formSize = isNew ? kNewSize : kOldSize;
  if (received < formSize) return ZR_COMM_PROTOCOL;
  want = formSize;
  header = data->GetPtr(0, &want);
  const uint32_t total = Get<uint32_t>(typeMgr, header, isNew ? kNewTotalAt : kOldTotalAt, kZrTypeDWord);
  // 3. The total size must cover the header area and be what arrived.
  if (total < headerSize || total != received) return ZR_COMM_PROTOCOL;
  if (isNew) {
    pipeId = Get<uint16_t>(typeMgr, header, kNewPipeIdAt, kZrTypeWord);
    objRid = Get<uint32_t>(typeMgr, header, kNewObjRidAt, kZrTypeDWord);
    ret = Get<int16_t>(typeMgr, header, kNewRetAt, kZrTypeShort);
    dbId = Get<int16_t>(typeMgr, header, kNewDbIdAt, kZrTypeShort);
    clrId = Get<uint16_t>(typeMgr, header, kNewClrIdAt, kZrTypeWord);
    sc = Get<uint16_t>(typeMgr, header, kNewScAt, kZrTypeWord);
    transId = Get<uint32_t>(typeMgr, header, kNewTransIdAt, kZrTypeDWord);
    checkSum = Get<uint32_t>(typeMgr, header, kNewCheckSumAt, kZrTypeDWord);
  } else {
    // The old form carries no pipe id, and 0 makes ReceiveRequest fall back to jobId; transId
    // keeps its earlier value.
    pipeId = 0;
    // The low 16 bits hold the code with its sign: 0xFFFFFFFF becomes 0xFFFF, which as int16_t is
    // -1.
    ret = static_cast<int16_t>(Get<int32_t>(typeMgr, header, kOldRetAt, kZrTypeLong) & 0xFFFF);
    dbId = Get<int16_t>(typeMgr, header, kOldDbIdAt, kZrTypeShort);
    clrId = Get<uint16_t>(typeMgr, header, kOldClrIdAt, kZrTypeWord);
    objRid = Get<uint32_t>(typeMgr, header, kOldObjRidAt, kZrTypeDWord);
    sc = Get<uint16_t>(typeMgr, header, kOldScAt, kZrTypeWord);
    checkSum = Get<uint32_t>(typeMgr, header, kOldCheckSumAt, kZrTypeDWord);
  }
  // Cannot wrap, because a total below headerSize was refused above: 140 - 40 gives 100, whereas
  // 30 - 40 would give 4294967286.
  length = total - headerSize;
  // A checksum failure is noted here instead of returned at once, so cursor, the buffer position
  // and jobClass are still set for the caller.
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
