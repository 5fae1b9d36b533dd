// A stored class description over any record image: the image is read, as
// a load from the dictionary database reads it, into a description object
// of the kind the first byte picks (a persistent, embedded or container
// class, a set, an on-demand or basic type, a base-class entry, a member,
// an index description or entry, an alias) through the kernel's own
// description of that kind; what reads is then walked (name, class id,
// members, bases, index descriptions; an index description or entry, also
// one that names itself as its inner entry or component, is cloned,
// compared with itself and visited into its inner entries), linked and
// prepared in the
// dictionary (its bases, members and element classes looked up, its member
// parameters, positions and offsets computed), and stored into a new
// image. Every read is bounded by the image.
// Input: kind byte (picks one of the kernel's static descriptions), then
// the record image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bufresource.h"
#include "descdict.h"
#include "zrbuf.h"
#include "zrdictcodes.h"
#include "zrfunctor.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrlinkerr.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrstreambuf.h"

namespace {

// A visitor that follows a class entry into its inner entry.
struct FollowingVisitor : ZrIdxEntryFunctor {
  int HandleZrIdxClassEntry(ZrIdxClassEntry* entry) override {
    return entry->GetSubEntry() != nullptr ? (*this)(entry->GetSubEntry()) : 0;
  }
};

// The walks over an index entry: its clone, its comparison with itself and
// a visit into its inner entries.
void WalkEntry(ZrIdxEntry* entry) {
  if (entry == nullptr) return;
  delete entry->Clone();
  (void)entry->SameDescription(entry);
  FollowingVisitor visitor;
  (void)visitor(entry);
}

void WalkDefinition(ZrIdxDesc* definition) {
  if (definition == nullptr) return;
  delete definition->Clone();
  (void)definition->SameDescription(definition);
  ZrIdxEntry* entry = nullptr;
  if (definition->GetIdxEntry(entry) == 0) WalkEntry(entry);
}

void WalkIndex(ZrIndexDesc* index) {
  if (index == nullptr) return;
  delete index->Clone();
  (void)index->SameDescription(index);
  WalkDefinition(index->GetDesc());
}

// The index entry being read: a reference to its own object id is
// answered with it (and a link of its own, as a load hands out), so that
// an image can name the entry as its own inner entry or component; other
// references name no object.
ZrObject* reading = nullptr;

int GetReading(ZrObject** out, ZrRef& ref, ZrBase*, ZrTransactionResource*, int) {
  *out = nullptr;
  if (reading == nullptr || (ref.id == reading->GetObjectId()) == 0) return ERR_ZR_INVALID_REFERENCE;
  reading->Remember();
  *out = reading;
  return 0;
}

// What a description read from the image answers about itself.
void Walk(ZrObject* object) {
  if (auto* entry = dynamic_cast<ZrIdxEntry*>(object)) WalkEntry(entry);
  if (auto* index = dynamic_cast<ZrIndexDesc*>(object)) WalkIndex(index);
  if (auto* definition = dynamic_cast<ZrIdxDesc*>(object)) WalkDefinition(definition);
  auto* desc = dynamic_cast<ZrMetaType*>(object);
  if (desc == nullptr) return;
  const char* name = desc->GetName().StrGet();
  if (name != nullptr) (void)std::strlen(name);
  (void)desc->GetClassId();
  (void)desc->GetAttributes();
  if (ZrMetaClass* cls = desc->Cast2ZrMetaClass()) {
    for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
      ZrMember* member = nullptr;
      if (cls->GetMember(member, static_cast<long>(i), ZrSTART) != 0 || member == nullptr) break;
      const char* text = member->GetName().StrGet();
      if (text != nullptr) (void)std::strlen(text);
    }
    for (long i = 0; i < static_cast<long>(cls->GetNumInherit()); ++i) {
      ZrInherit* inherit = nullptr;
      if (cls->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) break;
      const char* text = inherit->GetBaseName().StrGet();
      if (text != nullptr) (void)std::strlen(text);
    }
  }
  if (ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass())
    for (long i = 0; i < static_cast<long>(cls->GetNumIdxDescs()); ++i) {
      ZrIndexDesc* index = nullptr;
      if (cls->GetIdxDesc(index, i, ZrSTART) != 0 || index == nullptr) break;
      WalkIndex(index);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static DescDict dict;
  if (!dict.ready || dict.kinds.empty()) return 0;
  ZrMetaPersClass* kind = dict.kinds[data[0] % dict.kinds.size()];

  BufResource resource(&dict, 0);
  ZrObjId id(0, 1, 0), again(0, 2, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer image(found, &resource, id, exists, 0, FLAT);
  ZrBufInfo* info = image.GetBufInfo();
  if (info == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  if (info->Reserve(length) != 0) return 0;
  if (length > 0) std::memcpy(info->ImageAt(0, length), data + 1, length);
  image.SetDataLen(length);
  if (image.SetPos(ZrRecordHeader::kSize) != 0) return 0;

  ZrPtr2SurrTuple* tuple = ZrNoSurrTuple;
  void* instance = kind->Make(&dict, &id, tuple, nullptr);
  auto* object = instance != nullptr ? static_cast<ZrObject*>(kind->GetZrObjectAddress(instance)) : nullptr;
  if (object == nullptr) return 0;
  static const bool answering = (ZrSetObjectGet(GetReading), true);
  (void)answering;
  reading = dynamic_cast<ZrIdxEntry*>(object);
  if (kind->LoadData(kind->GetObjectAddress(object), &image, 0, 0) >= 0) {
    Walk(object);
    if (auto* desc = dynamic_cast<ZrMetaType*>(object)) {
      desc->Link(0);
      desc->Prepare();
      if (ZrLinkErrorMgr* errors = dict.GetLinkErrorMgr()) errors->Clear();
    }
    ZrPersClassBuffer written(&resource, again, kind->GetVariableCount(), kind->GetFixedTotal(), exists, FLAT);
    if (written.GetBufInfo() != nullptr) kind->StoreData(kind->GetObjectAddress(object), &written, 0);
  }
  reading = nullptr;
  delete object;
  return 0;
}
