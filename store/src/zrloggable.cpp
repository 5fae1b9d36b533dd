// The generic Dump and Restore of loggables: the field list is walked in
// order through the file's write and read protocol, and the body, when the
// loggable has one, follows as its own entity. The stamped base adds the
// time stamp that the reader decoded from the entity header.
#include "zrloggable.h"

#include "bkserrcodes.h"
#include "zrassert.h"
#include "zrlogfil.h"
#include "zrstring.h"

namespace {

const char kSource[] = "src\\zrlogfil";

ZrBinaryLoggableDesc* emptyList[] = {nullptr};

}  // namespace

ZrBinaryLoggable::~ZrBinaryLoggable() = default;

void ZrBinaryLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) { desc = emptyList; }

void ZrBinaryLoggable::GetMemFile(MemFile*& body, uint32_t& bodyType) {
  body = nullptr;
  bodyType = 0;
}

// The field list and the body; false (after the assertion) without a list.
bool ZrBinaryLoggable::DescAndBody(ZrBinaryLoggableDesc**& desc, MemFile*& body, uint32_t& bodyType,
                                   const char* assertion, int line) {
  desc = nullptr;
  GetDesc(desc);
  GetMemFile(body, bodyType);
  if (desc != nullptr) return true;
  ZARN_assert(assertion, kSource, line);
  return false;
}

int ZrBinaryLoggable::Dump(ZrBinaryLogFile* file) {
  // 1. The field list and the body.
  ZrBinaryLoggableDesc** desc;
  MemFile* body;
  uint32_t bodyType;
  if (!DescAndBody(desc, body, bodyType, "desc && \"need a desription how to Dump\"", __LINE__))
    return BKS_LOG_STATE;
  // 2. The fields; a failure stops the walk and ends the dump.
  int result = file->DumpStarted(EntityType());
  for (ZrBinaryLoggableDesc** field = desc; result >= 0 && *field != nullptr; ++field)
    result = file->Write((*field)->typeId, MemberOf(**field));
  if (result < 0) return result;
  // 3. The body.
  if (body != nullptr) {
    result = file->WriteMemFile(bodyType != 0 ? bodyType : EntityType(), body);
    if (result < 0) return result;
  }
  // 4. The group.
  return file->DumpFinished();
}

int ZrBinaryLoggable::Restore(const ZrBinaryLogFile* file, ZrBinaryLogFileUser* user) {
  // 1. The field list and the body.
  ZrBinaryLoggableDesc** desc;
  MemFile* body;
  uint32_t bodyType;
  if (!DescAndBody(desc, body, bodyType, "desc && \"need a desription how to Restore\"", __LINE__))
    return BKS_LOG_STATE;
  // 2. The checked entity, then its fields until one fails.
  int result = file->RestoreStarted(user);
  for (ZrBinaryLoggableDesc** field = desc; result == 0 && *field != nullptr; ++field)
    result = file->Read((*field)->typeId, MemberOf(**field), user);
  // 3. The buffer goes.
  if (result >= 0) file->RestoreFinished(user);
  // 4. The body entity behind it.
  if (body == nullptr || result < 0) return result;
  const int bodyResult = file->ReadMemFile(bodyType != 0 ? bodyType : EntityType(), body, user);
  return bodyResult < 0 || result == 0 ? bodyResult : result;
}

// ---- The stamped base

ZrStampedBinaryLoggable::~ZrStampedBinaryLoggable() = default;

int ZrStampedBinaryLoggable::Restore(const ZrBinaryLogFile* file, ZrBinaryLogFileUser* user) {
  const ZrLogTimeStamp stamp = user != nullptr ? user->GetHeader().timeStamp : ZrLogTimeStamp::Null();
  const int result = ZrBinaryLoggable::Restore(file, user);
  timeStamp_ = stamp;
  return result;
}

ZrShellOperation* ZrStampedBinaryLoggable::CreateOperation() { return nullptr; }

void ZrStampedBinaryLoggable::GetCaller(ZrString& caller) { caller = ZrString::EmptyString(); }
