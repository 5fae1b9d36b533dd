// The application class of the workspace and reference tests: "Item" with
// one 32-bit member "value", its extent, its factory rows and its
// declaration in a dictionary (with an index over the member where asked);
// and the text of a dictionary stamp for the class association.
#ifndef ITEMCLASS_H
#define ITEMCLASS_H

#include <cstdio>
#include <new>
#include <string>

#include "zrallset.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrtypemgr.h"

namespace {

// Gives tests a minimal persistent class, from its identifier to its dictionary entry. The same
// identifier ties together the objects, the extent and the factory row, while the dictionary entry
// carries the name "Item" and the layout. The row leads to the function that constructs an object
// and the one that reports where its member lies.
const ZrClassIdentifier kItemClass(0, 100, nullptr);

class Item : public ZrObject {
 public:
  Item() = default;
  explicit Item(int32_t v) : value(v) {}
  Item(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t value = 0;
};

class ItemExtent : public ZrAllSet {
 public:
  explicit ItemExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

void* MakeItem(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  // With memory given, the object is built in place and the caller keeps the storage; otherwise it
  // comes from the heap.
  return memory != nullptr ? new (memory) Item(base, id, entry) : new Item(base, id, entry);
}
int ItemOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  // Without an object the offset is measured on this sample, so null is a valid argument.
  static const Item sample;
  const Item* item = object != nullptr ? static_cast<const Item*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&item->value) -
                                       reinterpret_cast<const char*>(item))
                    : 0;
}
// The row of nulls ends the table.
ZrFactoryTab kItemRows[] = {
    {&kItemClass, MakeItem, ItemOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Item), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

// "Item": "value" (32 bits), with an index of the name `index` over it
// when one is given.
int DeclareItem(ZrClassDict& dict, const char* index = nullptr) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  if (index != nullptr) {
    auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("value"));
    auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Item"));
    definition->SetIndexName(ZrString(index));
    definition->AppendIdxEntry(key);
    auto* entry = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    entry->SetIndexName(ZrString(index));
    entry->SetDesc(definition);
    desc->AppendIdxDesc(entry);
  }
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

std::string StampText(const ZrDateTime& t) {
  // A usual stamp such as "2001-02-03 04:05:06" takes 19 characters and the null; snprintf cuts
  // off anything longer than the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

}  // namespace

#endif
