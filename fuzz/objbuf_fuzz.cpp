// Object buffers over any stored record image: the record header in both
// byte orders, then class views nested as the first input bytes say, each
// reading its variable-member slots, values of a few types at the slots'
// offsets and its end offset, all bounded by the image; then the image read
// again as the stored form of an on-demand reference, a set of on-demand
// references, a set of references or a persistent container.
// Input: variable count byte (its value / 9 picks the stored form), fixed
// size byte, prefix byte, type byte, then the record image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbasiccont.h"
#include "zrbuf.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrstreambuf.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const char kTypes[] = {0, 1, 2, 6, 11, 15, 16, 17, 18};

void ReadClass(ZrBuffer* outer, uint32_t variables, uint32_t fixed, char type, int depth) {
  ZrClassBuffer view(outer, variables, fixed, 1);
  for (uint32_t slot = 0; slot < variables; ++slot) {
    if (view.ReadMemberStart(4 * slot) < 0) break;
    if (depth > 0 && slot == 0) {
      ReadClass(&view, variables / 2, fixed / 2, type, depth - 1);
      continue;
    }
    unsigned char value[64] = {};
    if (type == 11) {
      ZrString text;
      view.Get(&text, type, 1);
    } else if (type == 18 || type == 17 || type == 15 || type == 16) {
      void* image = nullptr;
      view.GetPtr(type, 1, image);
    } else {
      view.Get(value, type, 1);
    }
  }
  view.SeekEnd();
}

// A set that keeps the count of what a load appends.
class CountingSet : public ZrObjectSet {
 public:
  CountingSet() : ZrObjectSet(ZrACCESS_ONDEMAND, ZrSET_C, nullptr, 0, nullptr) {}
  int nts_Append(ZrOnDemand&) override { return ++count, 0; }
  int Append(ZrObject*, int) override { return ++count, 0; }
  uint32_t GetNum() override { return count; }
  int Clear() override { return count = 0, 0; }
  int Assign(ZrBase*, ZrTransaction*) override { return 0; }
  void BeginCriticalSection() override {}
  void EndCriticalSection() override {}
  uint32_t count = 0;
};

// A container of 8-byte elements.
class BlockContainer : public ZrBasicContainer {
 public:
  BlockContainer() : ZrBasicContainer(3) {}
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) override {
    blocks.emplace_back(8, 0);
    data = blocks.back().data();
    node = nullptr;
    return 0;
  }
  int Delete(ZrBasicNode*) override { return blocks.pop_back(), 0; }
  uint32_t GetNum() override { return static_cast<uint32_t>(blocks.size()); }
  std::vector<std::vector<unsigned char>> blocks;
};

// Every loaded reference names an object that was deleted.
int NoObjects(ZrObject** out, ZrRef&, ZrBase*, ZrTransactionResource*, int) {
  *out = nullptr;
  return -2017;
}

// The descriptions of the stored forms, made once.
struct Forms {
  TestDict dict;
  ZrMetaOnDemand* onDemand;
  ZrMetaOnDemandSet* onDemandSet;
  ZrMetaPersClassSet* referenceSet;
  ZrMetaPersContainer* container;

  Forms() {
    auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    auto* element = dict.Add<ZrMetaNonPersClass>("Element", ZrClassId(301, 1), 1);
    auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    value->SetTypeId(kZrTypeLong);
    value->SetAccessMethod(ZR_BY_VALUE);
    value->SetNumArrItems(1);
    value->SetName(ZrString("l"));
    value->SetLinkState(ZR_MEMBER_LINKED);
    element->AppendMember(value);
    target->Prepare();
    element->Prepare();
    onDemand = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(302, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    onDemand->Prepare();
    onDemandSet = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandLSet", ZrClassId(303, 1), 1);
    onDemandSet->SetSetType(2);
    onDemandSet->SetElementHandle(onDemand->GetOwnHandle());
    referenceSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(304, 1), 1);
    referenceSet->SetSetType(2);
    container = dict.Add<ZrMetaPersContainer>("Box", ZrClassId(305, 1), 1);
    container->SetSetType(3);
    container->SetElementDesc(element);
    container->Prepare();
    container->SetContainerOffset(0);
    ZrSetObjectGet(NoObjects);
  }
};

void LoadForm(ZrBuffer* buffer, int form) {
  static Forms forms;
  switch (form) {
    case 1: {
      ZrOnDemand reference;
      forms.onDemand->LoadData(&reference, buffer, 0, 1);
      break;
    }
    case 2:
    case 3: {
      CountingSet set;
      ZrMetaType* desc = form == 2 ? static_cast<ZrMetaType*>(forms.onDemandSet) : forms.referenceSet;
      desc->LoadData(&set, buffer, 0, 0);
      break;
    }
    case 4: {
      BlockContainer container;
      forms.container->LoadData(&container, buffer, 0, 1);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ZrRecordHeader header;
  if (size >= 16) {
    ZrRecordHeader::Load(&header, data + 4, 1, 1);
    ZrRecordHeader::Load(&header, data + 4, 2, 1);
  }
  const uint32_t variables = data[0] % 9;
  const uint32_t fixed = data[1];
  const uint16_t prefix = data[2] % 2 == 0 ? 0 : 14;
  const char type = kTypes[data[3] % sizeof(kTypes)];

  BufResource resource(nullptr, prefix);
  ZrObjId id(0, 1, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  ZrBufInfo* info = buffer.GetBufInfo();
  if (info == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(size - 4);
  if (info->Reserve(length) != 0) return 0;
  if (length > 0) std::memcpy(info->ImageAt(0, length), data + 4, length);
  buffer.SetDataLen(length + prefix);
  buffer.ReadHeader(header);
  buffer.SetHeaderSize();
  if (buffer.SetPos(ZrRecordHeader::kSize) == 0) ReadClass(&buffer, variables, fixed, type, 2);
  if (buffer.SetPos(ZrRecordHeader::kSize) == 0) LoadForm(&buffer, data[0] / 9 % 5);
  return 0;
}
