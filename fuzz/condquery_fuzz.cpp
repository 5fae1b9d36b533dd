// The condition text parser over any text: ParseQuery must answer with a
// consumed length within the text, 0 or a negative position within it and
// a message, never crash, and leave any query it made (with its chain of
// sub-queries) for the caller to free. The texts are parsed against a small dictionary: Item with a
// number, a string, an array, a set of numbers, a reference to Part, a set
// of Parts and an embedded member; Part with a number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dictfixture.h"
#include "zrbase.h"
#include "zrmember.h"
#include "zrparsequery.h"
#include "zrquery.h"

namespace {

class DictBase : public ZrBase {
 public:
  explicit DictBase(ZrClassDict* dict) : dict_(dict) {}
  ZrClassDict* GetDictionary() override { return dict_; }

 private:
  ZrClassDict* dict_;
};

void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t items) {
  auto* member = new ZrTypeMember;
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetNumArrItems(items);
  if (items > 1) member->SetModifierBits(ZR_MOD_ARRAY);
  cls->AppendMember(member);
}

DictBase& Base() {
  static DictBase* base = [] {
    auto* dict = new TestDict;
    auto* item = dict->Add<ZrMetaPersClass>("Item", ZrClassId(101, 1));
    auto* part = dict->Add<ZrMetaPersClass>("Part", ZrClassId(102, 1));
    auto* ints = dict->Add<ZrMetaTypeSet>("IntSet", ZrClassId(103, 0));
    ints->SetTypeId(6);
    auto* parts = dict->Add<ZrMetaPersClassSet>("PartSet", ZrClassId(104, 0));
    Typed(part, "weight", 6, 1);
    Typed(item, "price", 6, 1);
    Typed(item, "label", 11, 1);
    Typed(item, "vec", 6, 4);
    Typed(item, "when", 19, 1);
    auto* numbers = new ZrContainerMember;
    numbers->SetName(ZrString("numbers"));
    numbers->SetResolvedType(ints->GetOwnHandle());
    item->AppendMember(numbers);
    auto* owner = new ZrOnDemandMember;
    owner->SetName(ZrString("owner"));
    owner->SetResolvedType(part->GetOwnHandle());
    item->AppendMember(owner);
    auto* partList = new ZrContainerMember;
    partList->SetName(ZrString("parts"));
    partList->SetResolvedType(parts->GetOwnHandle());
    item->AppendMember(partList);
    auto* embedded = new ZrNonPersClassMember;
    embedded->SetName(ZrString("inner"));
    item->AppendMember(embedded);
    return new DictBase(dict);
  }();
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The text up to its first NUL, as callers pass it.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  ZrQuery* query = nullptr;
  ZrString error;
  const int result = ParseQuery(text.c_str(), &Base(), "Item", &query, error);
  const int length = static_cast<int>(text.size());
  if (result > length || result < -length) abort();
  if (result < 0 && error.Len() == 0) abort();
  if (query != nullptr) query->FreeSubQueries();
  delete query;
  return 0;
}
