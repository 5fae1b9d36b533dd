// Destroying generic objects gives back every piece of memory their members
// own, exactly once: for each member kind that owns memory (a string, a
// blob, a set of basic values, a set of embedded values, an on-demand
// reference, an on-demand set) and for a persistent container with embedded
// elements, an object is made, filled so that the member owns memory, and
// deleted - outside a database, in a base before it was ever stored, and in
// a base with an object identifier. The leak checker of the sanitizer build
// reports what is left behind, and a second release reports as a double
// free.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dictfixture.h"
#include "memberkinds.h"
#include "zrbasiccont.h"
#include "zrblob.h"
#include "zrcanon.h"
#include "zrcanonobj.h"
#include "zrcanonops.h"
#include "zrmember.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// The member's address in a generic object's data.
template <typename T>
T& At(ZrCanonicObject* object, ZrMetaClass* cls) {
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, 0, ZrSTART);
  return *reinterpret_cast<T*>(static_cast<char*>(object->GetData()) + param->GetOffset());
}

// Where an object is made: outside a database, in a base before it is
// stored, in a base with an identifier.
enum class Place { kOutside, kUnstored, kStored };

const char* Name(Place place) {
  switch (place) {
    case Place::kOutside: return "outside a database";
    case Place::kUnstored: return "in a base, never stored";
    default: return "in a base, stored";
  }
}

class CanonicFree : public MemberKindsTest {
 protected:
  ZrBase* BaseOf(Place place) { return place == Place::kOutside ? nullptr : &dict_; }

  // A generic object of `cls` made at `place`.
  ZrCanonicObject* Make(ZrMetaPersClass* cls, Place place) {
    ZrObjId id(0, 77, 0);
    auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(
        cls, BaseOf(place), place == Place::kStored ? &id : nullptr, ZrNoSurrTuple, nullptr));
    if (object != nullptr && place == Place::kStored) object->SetObjectId(id);
    return object;
  }

  unsigned short number_ = 610;
};

ZrRef TargetRef(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(601, 0)); }

}  // namespace

// One class per member kind; the filler gives the member memory of its own.
TEST_F(CanonicFree, EveryMemberKindGivesItsMemoryBackOnce) {
  const std::string text(200, 'x');  // longer than any inline buffer
  struct Kind {
    const char* name;
    std::function<void(ZrMetaPersClass*)> declare;
    std::function<void(ZrCanonicObject*, ZrMetaPersClass*)> fill;
  };
  auto values = dict_.Add<ZrMetaTypeSet>("DWordSet", ZrClassId(603, 0), 1);
  values->SetTypeId(kZrTypeDWord);
  values->SetSetType(2);
  auto* elements = dict_.Add<ZrMetaNonPersClassSet>("ElementSet", ZrClassId(604, 0), 1);
  elements->SetElementDesc(element_);
  elements->SetSetType(2);
  elements->SetItemAccessMethod(ZR_BY_VALUE);
  auto* onDemands = dict_.Add<ZrMetaOnDemandSet>("TargetOnDemandSet", ZrClassId(605, 0), 1);
  onDemands->SetElementHandle(onDemand_->GetOwnHandle());
  onDemands->SetSetType(2);
  const Kind kinds[] = {
      {"string", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeString); },
       [&](ZrCanonicObject* o, ZrMetaPersClass* c) { At<ZrString>(o, c) = ZrString(text.c_str()); }},
      {"blob", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeBlob); },
       [&](ZrCanonicObject* o, ZrMetaPersClass* c) {
         At<ZrBlob>(o, c) = ZrBlob(text.data(), static_cast<int32_t>(text.size()));
       }},
      {"set of basic values", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", values); },
       [](ZrCanonicObject* o, ZrMetaPersClass* c) {
         auto& set = At<ZrSet>(o, c);
         for (uint32_t v = 1; v <= 100; ++v) ASSERT_EQ(set.baseAppend(&v), 0);
       }},
      {"set of embedded values", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", elements); },
       [&](ZrCanonicObject* o, ZrMetaPersClass* c) {
         auto& set = At<ZrSet>(o, c);
         for (int i = 0; i < 3; ++i) {
           void* slot = set.AppendElement();
           ASSERT_NE(slot, nullptr);
           ASSERT_EQ(CanonicConstructor(nullptr, element_, slot, 1), 0);
           ZrMemberParam* param = nullptr;
           element_->GetMemberParam(param, 1, ZrSTART);
           *reinterpret_cast<ZrString*>(static_cast<char*>(slot) + param->GetOffset()) = ZrString(text.c_str());
         }
       }},
      {"on-demand reference", [&](ZrMetaPersClass* c) { LinkedMember<ZrOnDemandMember>(c, "m", onDemand_); },
       [](ZrCanonicObject* o, ZrMetaPersClass* c) { At<ZrOnDemand>(o, c).SetRef(TargetRef(5)); }},
      {"on-demand set", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", onDemands); },
       [](ZrCanonicObject* o, ZrMetaPersClass* c) {
         auto& set = At<ZrOnDemandSet>(o, c);
         for (uint32_t i = 1; i <= 20; ++i) {
           ZrOnDemand element;
           element.SetRef(TargetRef(i));
           ASSERT_EQ(set.Append(element), 0);
         }
       }},
  };
  for (const Kind& kind : kinds) {
    auto* cls = dict_.Add<ZrMetaPersClass>(kind.name, ZrClassId(number_++, 0), 1);
    kind.declare(cls);
    ASSERT_EQ(cls->Prepare(), 0) << kind.name;
    for (Place place : {Place::kOutside, Place::kUnstored, Place::kStored}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + Name(place));
      ZrCanonicObject* object = Make(cls, place);
      ASSERT_NE(object, nullptr);
      kind.fill(object, cls);
      delete object;
      // The description's own door: made, filled and destroyed through it.
      object = Make(cls, place);
      ASSERT_NE(object, nullptr);
      kind.fill(object, cls);
      cls->DestroyObject(object);
    }
  }
}

// A persistent container's embedded elements and its node pool go with it,
// wherever it was made.
TEST_F(CanonicFree, APersistentContainerGivesItsElementsBack) {
  const std::string text(200, 'y');
  for (int kind : {1, 2, 3}) {
    auto* desc = dict_.Add<ZrMetaPersContainer>(("Box" + std::to_string(kind)).c_str(), ZrClassId(number_++, 0), 1);
    ASSERT_EQ(desc->SetElementDesc(element_), 0);
    desc->SetSetType(kind);
    ASSERT_EQ(desc->Prepare(), 0);
    for (Place place : {Place::kOutside, Place::kUnstored, Place::kStored}) {
      SCOPED_TRACE(std::to_string(kind) + ", " + Name(place));
      ZrObjId id(0, 78, 0);
      auto* container = static_cast<ZrCanonicPersContainer*>(ZrCanonicMakePersContainer(
          desc, BaseOf(place), place == Place::kStored ? &id : nullptr, ZrNoSurrTuple, nullptr));
      ASSERT_NE(container, nullptr);
      if (place == Place::kStored) container->SetObjectId(id);
      auto* structure = static_cast<ZrBasicContainer*>(container->GetRepAddress());
      ZrMemberParam* param = nullptr;
      element_->GetMemberParam(param, 1, ZrSTART);
      if (kind == 3) structure->SetExpectedSize(4);
      for (int i = 0; i < 3; ++i) {
        void* slot = nullptr;
        ZrBasicNode* node = nullptr;
        ASSERT_EQ(structure->PrepareInsert(slot, node, nullptr), 0);
        std::memset(slot, 0, element_->GetInstanceSize());
        ASSERT_EQ(CanonicConstructor(nullptr, element_, slot, 1), 0);
        *reinterpret_cast<ZrString*>(static_cast<char*>(slot) + param->GetOffset()) = ZrString(text.c_str());
        if (kind == 3)
          structure->IncrLength(1);
        else
          structure->PostInsert(node);
      }
      ASSERT_EQ(structure->GetNum(), 3u);
      delete container;
    }
  }
}

// A set of embedded values copied, assigned over a fuller one and cleared:
// each copy owns its elements' strings (a shared one would be freed twice),
// the elements replaced or cleared give theirs back, and the values stay.
TEST_F(CanonicFree, EmbeddedValuesAreCopiedAssignedAndClearedMemberByMember) {
  auto* elements = dict_.Add<ZrMetaNonPersClassSet>("ElementSet", ZrClassId(620, 0), 1);
  elements->SetElementDesc(element_);
  elements->SetSetType(2);
  elements->SetItemAccessMethod(ZR_BY_VALUE);
  auto* cls = dict_.Add<ZrMetaPersClass>("Holder", ZrClassId(621, 0), 1);
  LinkedMember<ZrContainerMember>(cls, "m", elements);
  ASSERT_EQ(cls->Prepare(), 0);
  ZrMemberParam* param = nullptr;
  element_->GetMemberParam(param, 1, ZrSTART);
  const uint32_t textAt = param->GetOffset();
  auto text = [&](void* slot) -> ZrString& { return *reinterpret_cast<ZrString*>(static_cast<char*>(slot) + textAt); };
  auto fill = [&](ZrCanonicObject* object, int count, const char* prefix) {
    auto& set = At<ZrSet>(object, cls);
    for (int i = 0; i < count; ++i) {
      void* slot = set.AppendElement();
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(CanonicConstructor(nullptr, element_, slot, 1), 0);
      text(slot) = ZrString((prefix + std::string(100, 'a' + i)).c_str());
    }
  };
  ZrCanonicObject* source = Make(cls, Place::kOutside);
  ZrCanonicObject* destination = Make(cls, Place::kUnstored);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  fill(source, 2, "s");
  fill(destination, 4, "d");
  ASSERT_EQ(CanonicAssignment(&dict_, cls, destination, source, 1, 0), 0);
  auto& copied = At<ZrSet>(destination, cls);
  ASSERT_EQ(copied.GetNum(), 2u);
  auto& original = At<ZrSet>(source, cls);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(text(copied.Element(i)), text(original.Element(i))) << i;
    EXPECT_NE(text(copied.Element(i)).StrGet(), text(original.Element(i)).StrGet()) << i;
  }
  // A copy constructed into fresh memory owns its elements too.
  alignas(ZrCanonicObject) unsigned char memory[sizeof(ZrCanonicObject)];
  auto* third = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, memory));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(CanonicAssignment(&dict_, cls, third, destination, 1, 0), 0);
  EXPECT_EQ(At<ZrSet>(third, cls).GetNum(), 2u);
  EXPECT_EQ(CanonicClearer(&dict_, cls, destination->GetData(), 1), 0);
  EXPECT_EQ(copied.GetNum(), 0u);
  delete source;
  delete destination;
  EXPECT_EQ(text(At<ZrSet>(third, cls).Element(1)), ZrString(("s" + std::string(100, 'b')).c_str()));
  third->~ZrCanonicObject();
}
