// The check walker over stored object images (zrcheckwalker.h).
#include "zrcheckwalker.h"

#include <new>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmgrcodes.h"
#include "zrobjid.h"
#include "zrrepbuf.h"
#include "zrsessioncodes.h"
#include "zrtypemgr.h"

// Either pointer may be null. A given dictionary is preferred to the one of the database; with
// neither, operator() answers ERR_ZR_NOT_OPEN and PersistentClass finds no class.
ZrCheckWalker::ZrCheckWalker(ZrBase* base, ZrClassDict* dictionary) : base_(base), dictionary_(dictionary) {}

ZrCheckWalker::~ZrCheckWalker() = default;

// Reads the values only to prove that they can be read: each lands in the same scratch value and
// overwrites the one before. With a count of 3 and a failing second read, the loop ends after two
// reads and the result is ERR_ZR_BUFFER_VALUE_CORRUPTED.
int ZrCheckWalker::HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (count == 0) return 0;
  ZrTypeMgr* types = types_ != nullptr ? types_ : buffer->GetTypeMgr();
  if (types == nullptr) return ERR_ZR_BUFFER_VALUE_CORRUPTED;
  void* value = types->Create(type, 1);
  if (value == nullptr) return ERR_ZR_BUFFER_VALUE_CORRUPTED;
  int result = 0;
  // A failure ends the loop instead of returning, so that the scratch value is given back below on
  // both paths.
  for (unsigned long i = 0; i < count && result == 0; ++i)
    if (buffer->Get(value, type, 1) == 0) result = ERR_ZR_BUFFER_VALUE_CORRUPTED;
  types->Delete(type, value, 1);
  return result;
}

// Looks up the class number of each reference without reading the object it points to. A negative
// answer from the callback ends the member with that answer; zero or a positive one lets the loop
// go on, and the method then returns 0.
int ZrCheckWalker::HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (unsigned long i = 0; i < count; ++i) {
    ZrRef ref;
    if (buffer->Get(&ref, kZrTypeRef, 1) == 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
    // A null reference names no class.
    if (ref.classId.number == 0) continue;
    const int exists = PersistentClassExists(ref.classId.number);
    if (exists < 0) {
      const int answer = ClassIdCorruptedCallback(exists, cls, ref, i);
      if (answer < 0) return answer;
    }
  }
  return 0;
}

// Counts how often a start is lower than the one before. Starts of 40, 0, 56, 48, 60 make one
// descent (56 to 48): ERR_ZR_BUFFER_VARTAB_IRREGULAR for a class with at least three member
// parameters, ERR_ZR_BUFFER_VARTAB_CORRUPTED for one with fewer. Two descents are corrupted for
// either.
int ZrCheckWalker::ExamineMemberStarts(ZrBuffer* buffer, ZrMetaClass* cls) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const uint32_t variables = cls->GetVariableCount();
  // A passive view reads the table from the image's start and leaves the
  // buffer as it found it.
  ZrClassBuffer table(buffer, variables, cls->GetFixedTotal(), 1);
  if (table.SetPos(0) < 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  int result = 0;
  uint32_t descents = 0;
  uint32_t previous = 0;
  // The table holds one entry more than the class has variables, hence the <=. A failed read of
  // that last entry yields WRN_ZR_BUFFER_VARTAB_END, a failed read of an earlier one the error
  // code.
  for (uint32_t i = 0; i <= variables; ++i) {
    uint32_t start = 0;
    if (table.Get(&start, kZrTypeDWord, 1) == 0) {
      result = i == variables ? WRN_ZR_BUFFER_VARTAB_END : ERR_ZR_OBJECT_BUFFER_CORRUPTED;
      break;
    }
    // An entry of 0 belongs to a member that wrote no start (it takes no
    // room); every written start lies behind the table.
    if (start == 0) continue;
    if (start < previous) ++descents;
    previous = start;
  }
  table.SetPos(0);
  if (result == 0 && descents != 0)
    result = descents > 1 || cls->GetNumMemberParam() < 3 ? ERR_ZR_BUFFER_VARTAB_CORRUPTED
                                                          : ERR_ZR_BUFFER_VARTAB_IRREGULAR;
  return result;
}

// Each object has its table of member starts examined before ApplyBuffer goes through it. The
// object numbers given to the two callbacks start at 1, unlike the index that HandleZrObjectPtr
// passes, which starts at 0.
int ZrCheckWalker::HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A scalar member counts one object.
  const unsigned long objects = count == 0 ? 1 : count;
  // The latest positive outcome, which a later 0 does not clear: outcomes of 5 and then 0 return
  // 5.
  int kept = 0;
  for (unsigned long i = 0; i < objects; ++i) {
    const int finding = ExamineMemberStarts(buffer, cls);
    if (finding != 0) {
      const int answer = VartabCorruptedCallback(finding, cls, i + 1);
      if (answer < 0) return answer;
      if (answer > 0) kept = answer;
    }
    int result = cls->ApplyBuffer(buffer, this, 1);
    if (result < 0) {
      // The first failure ends the walk.
      return SubObjectCorruptedCallback(result, cls, i + 1);
    }
    if (result > 0) kept = result;
  }
  return kept;
}

// Answers ERR_ZR_DELETED_OBJECT as well when the database's administration object is not a
// ZrLocalAdmin, because the dynamic_cast then yields null.
int ZrCheckWalker::RefreshObjRef(const ZrBase* base, ZrRef& ref) {
  auto* admin = base != nullptr ? dynamic_cast<ZrLocalAdmin*>(const_cast<ZrBase*>(base)->GetAdmin()) : nullptr;
  if (admin == nullptr) return ERR_ZR_DELETED_OBJECT;
  return admin->RefreshObjRef(const_cast<ZrBase*>(base)->CurrentTransactionResource(), ref, nullptr);
}

// Compares the record header with the nominal reference, finds the description of the stored class
// version and walks the image as one embedded object.
int ZrCheckWalker::operator()(ZrRepairPCBuf* buffer) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const unsigned short kReindexMode = 0x40;
  // 1. The refreshed reference keeps the object identifier and class
  // number that step 2 compares; a failed refresh leaves it as it was.
  ZrRef nominal = buffer->GetNominalRef();
  // Without a class number, or with both halves of the object identifier zero, there is nothing to
  // compare the header with, and step 2 accepts whatever object it finds.
  const bool named = nominal.classId.number != 0 && (nominal.id.low != 0 || nominal.id.high != 0);
  if (named && base_ != nullptr && (base_->GetRunningMode() & kReindexMode) == 0 &&
      buffer->GetDatabaseRepair() != nullptr) {
    ZrRef refreshed = nominal;
    if (RefreshObjRef(base_, refreshed) == 0) nominal.id.base = refreshed.id.base;
  }
  // 2.
  ZrRecordHeader header;
  buffer->ReadHeader(header);
  // The class version is left out of the comparison on purpose: a record stored under another
  // version is still the same object, and step 3 looks for the description of that version.
  if (named && (header.low != nominal.id.low || header.high != nominal.id.high ||
                header.classNumber != nominal.classId.number))
    return -2018;  // another object
  const ZrClassId version(header.classNumber, header.classVersion);
  // 3.
  ZrClassDict* dictionary = dictionary_ != nullptr ? dictionary_ : base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dictionary == nullptr) return ERR_ZR_NOT_OPEN;
  ZrMetaType* desc = nullptr;
  const int found = dictionary->GetDesc(desc, header.classNumber);
  if (found < 0) return found;
  ZrMetaPersClass* persClass = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  // An older version of the class: its own description.
  if (persClass != nullptr && persClass->GetClassId().version != header.classVersion) {
    // Cleared so that the description found by number alone cannot pass for the result of the
    // lookup by version. If the header says version 2 and GetDesc gave version 3, only a
    // description of version 2 is accepted from here on.
    desc = nullptr;
    persClass = dictionary->FindDesc(desc, version) == 0 && desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (persClass != nullptr && persClass->GetClassId().version != header.classVersion) persClass = nullptr;
  }
  if (persClass == nullptr) return ERR_ZR_INVALID_PARAMETER;
  buffer->ResetPosition();
  const int walked = HandleEmbeddedObject(buffer, persClass, 1);
  // Positive outcomes kept by the walk are reduced to 0, so callers see either an error or
  // success.
  return walked < 0 ? walked : 0;
}

int ZrCheckWalker::VartabCorruptedCallback(int code, ZrMetaClass*, unsigned long) { return code; }

// Called with negative results only, so returning the code unchanged ends the walk with that
// error.
int ZrCheckWalker::SubObjectCorruptedCallback(int code, ZrMetaClass*, unsigned long) { return code; }

// Changes the code so that an unknown class inside a reference is told apart from a missing class
// of the object itself.
int ZrCheckWalker::ClassIdCorruptedCallback(int code, ZrMetaPersClass*, const ZrRef&, unsigned long) {
  return code == ERR_ZR_NO_CLASS ? ERR_ZR_BUFFER_REF_CORRUPTED : code;
}

int ZrCheckWalker::PersistentClassExists(unsigned long number) const {
  return PersistentClass(number) != nullptr ? 0 : ERR_ZR_NO_CLASS;
}

// Null stands for several cases alike: no dictionary, a failed lookup, no description, or a
// description that gives no persistent class. PersistentClassExists reports them all as
// ERR_ZR_NO_CLASS.
ZrMetaPersClass* ZrCheckWalker::PersistentClass(unsigned long number) const {
  ZrClassDict* dictionary = dictionary_ != nullptr ? dictionary_ : base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dictionary == nullptr) return nullptr;
  ZrMetaType* desc = nullptr;
  if (dictionary->GetDesc(desc, number) != 0 || desc == nullptr) return nullptr;
  return desc->Cast2ZrMetaPersClass();
}

// Hands the buffer its own copy of the record, so the caller's record stays independent of it. The
// prefix must fit into 16 bits: 65536 would be stored as 0.
int ZrAdoptStoredRecord(ZrPersClassBuffer& buffer, const MemFile& record, uint32_t prefix, const ZrObjId& id) {
  auto* info = new (std::nothrow) ZrBufInfo();
  auto* data = new (std::nothrow) MemFile();
  if (info == nullptr || data == nullptr) {
    // Deleting a null pointer does nothing, so this covers the failure of either allocation.
    delete info;
    delete data;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  *data = record;
  info->data = data;
  info->prefixLength = static_cast<uint16_t>(prefix);
  info->SetDataLength(static_cast<uint32_t>(record.GetSize()));
  info->objectId = id;
  // The link counted here is the one the callers drop after Abandon, deleting the information when
  // the count reaches zero.
  info->IncrementLinkCount();
  buffer.Adopt(info);
  return 0;
}

// A result of 0 means that no fault was found, which includes the records that are not walked for
// want of a resource or a description. Callers must not read it as proof of a completed walk.
int ZrCheckStoredRecord(ZrBase* base, const MemFile& record, uint32_t prefix, const ZrRef& nominal) {
  auto& file = const_cast<MemFile&>(record);
  unsigned char bytes[ZrRecordHeader::kSize];
  // The size is tested before the read: with a prefix of 8 the record must hold at least 8 + kSize
  // bytes.
  if (static_cast<uint32_t>(file.GetSize()) < prefix + ZrRecordHeader::kSize ||
      file.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) != static_cast<int32_t>(ZrRecordHeader::kSize))
    return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  ZrRecordHeader header;
  ZrReadRecordHeader(&header, bytes);
  if (nominal.classId.number != 0 &&
      (header.low != nominal.id.low || header.high != nominal.id.high || header.classNumber != nominal.classId.number))
    return -2018;  // another object
  // The values are read through the thread's transaction resource of the
  // database; without one the object is not walked.
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  ZrClassDict* dictionary = base != nullptr ? base->GetDictionary() : nullptr;
  if (resource == nullptr || dictionary == nullptr) return 0;
  ZrMetaType* desc = nullptr;
  // Without the description of the record's own class version (the
  // database's own objects among them) the object is not walked.
  if (dictionary->FindDesc(desc, ZrClassId(header.classNumber, header.classVersion)) != 0 || desc == nullptr)
    return 0;
  ZrMetaPersClass* persClass = desc->Cast2ZrMetaPersClass();
  if (persClass == nullptr || persClass->GetClassId().version != header.classVersion) return 0;
  ZrPersClassBuffer buffer(resource, ZrDepthMode());
  const ZrObjId id(0, header.low, header.high);
  if (ZrAdoptStoredRecord(buffer, record, prefix, id) < 0) return ERR_ZR_OUT_OF_MEMORY;
  ZrCheckWalker walker(base);
  const int walked = walker(persClass, &buffer);
  // The information is taken back before the buffer goes out of scope, whatever the walk returned.
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return walked < 0 ? walked : 0;
}
