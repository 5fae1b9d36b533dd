// Tests of the canonical form: the padding rule, the data blocks of canonical
// objects and persistent containers (inline or in caller memory, failures),
// the generic maker of a description, the footprint list, and the canonical
// memory operations (copy into several instances, clearing, set assignment
// with its size rules and the reported set failures), and the element
// functions a set of embedded values takes from its element class.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "dictfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrbasicarray.h"
#include "zrbasiccont.h"
#include "zrbasictree.h"
#include "zrcanon.h"
#include "zrcanonobj.h"
#include "zrcanonops.h"
#include "zrfootprint.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// The tests describe small classes in a dictionary local to the test, let the canonical functions
// build blocks, objects, sets and containers from those descriptions, and check the result. Fields
// are reached by raw offset: a description gets its members first, is prepared next, and then
// yields the offsets with which a test reads and writes the block. Member helpers at the top serve
// the plain classes, while embedded members are set up by the tests that need them. The fixture
// keeps a type manager installed throughout. Objects made in a caller's buffer are ended by an
// explicit destructor call, objects on the heap by delete or by their class.
ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  // The member is handed over to the class here, and no caller of this helper deletes it. Name,
  // type, access and link state are all set beforehand, so the class receives a finished member.
  cls->AppendMember(member);
  return member;
}

// The offset of the member parameter at a position.
uint32_t OffsetOf(ZrMetaClass* cls, long position) {
  // The pointer starts as null, so a position with no parameter gives 0. That is also a possible
  // offset of a real first member, so a result of 0 doesn't prove that the member exists.
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, position, ZrSTART);
  return param != nullptr ? param->GetOffset() : 0;
}

// A class with a long "n" and a string "s", prepared for the canonical form.
template <typename T>
T* LongAndString(TestDict& dict, const char* name, unsigned short number) {
  auto* cls = dict.Add<T>(name, ZrClassId(number, 0), 1);
  AddTyped(cls, "n", kZrTypeLong);
  AddTyped(cls, "s", kZrTypeString);
  // Callers read offsets and the instance size only after this step. The check is an EXPECT
  // because an ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(cls->Prepare(), 0);
  return cls;
}

// These two accessors trust the offset: it must come from the class that the block was built for.
// The string accessor also needs a string already constructed at that place, since assigning to
// raw memory would treat its bytes as a live string.
int32_t& LongAt(void* block, uint32_t offset) { return *reinterpret_cast<int32_t*>(static_cast<char*>(block) + offset); }
ZrString& StringAt(void* block, uint32_t offset) {
  return *reinterpret_cast<ZrString*>(static_cast<char*>(block) + offset);
}

// The canonical form needs a type manager: the process's default one.
class Canonic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager is built once, on the first set-up, and then shared by the tests of this
    // fixture. A local object would leave a dangling default whenever there was no earlier manager
    // to put back.
    static ZrTypeMgr types(5);  // outlives the test: it stays the default
    previous_ = DefaultTypeMgr(&types);
  }
  void TearDown() override {
    // With no earlier manager there is nothing to restore, and the static one remains the default
    // after the test.
    if (previous_ != nullptr) DefaultTypeMgr(previous_);
  }

 private:
  ZrTypeMgr* previous_ = nullptr;
};
using CanonicOps = Canonic;

}  // namespace

// Padding is the number of bytes up to the next multiple of 8. A size of 13 needs 3 to reach 16
// and 17 needs 7 to reach 24, while 0, 8 and 16 need none.
TEST_F(Canonic, Padding) {
  const struct {
    int n, padding;
  } cases[] = {{0, 0}, {8, 0}, {13, 3}, {1, 7}, {7, 1}, {16, 0}, {17, 7}};
  for (const auto& c : cases) EXPECT_EQ(CanonicPadding(c.n), c.padding) << c.n;
}

// The canonical size is the instance size plus its padding, and it is given out only for some link
// states. Otherwise the answer is -1, which callers must tell apart from a size.
TEST_F(Canonic, SizeNeedsLinkStateOneOrFour) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(300, 0), 1);
  cls->SetInstanceSize(13);
  // The description is asked as the dictionary added it: 13 bytes plus 3 of padding make 16. State
  // 4 then gives the same size, and state 2 gives none.
  EXPECT_EQ(ZrCanonicSize(cls), 16);
  cls->SetLinkState(4);
  EXPECT_EQ(ZrCanonicSize(cls), 16);
  cls->SetLinkState(2);
  EXPECT_EQ(ZrCanonicSize(cls), -1);
  EXPECT_EQ(ZrCanonicSize(nullptr), -1);
  // The table reaches the same function and the sizes the offsets use.
  EXPECT_EQ(ZrCanonicFactories().canonicSize, &ZrCanonicSize);
  EXPECT_EQ(&ZrCanonicTable(), &ZrCanonicFactories().sizes);
  // The table entry is a lower bound check: the structure has to fit in the space the offsets
  // reserve for it, but that space may be larger.
  EXPECT_GE(ZrCanonicTable().onDemand, static_cast<int32_t>(sizeof(ZrCanonicOnDemand)));
  EXPECT_GE(ZrCanonicTable().tree, static_cast<int32_t>(sizeof(ZrBasicTree)));
}

// Checks the layout of a container's data for the three kinds that have one: the members first,
// then padding to a multiple of 8, then the structure itself.
TEST_F(Canonic, PersContainerBlockHoldsMembersPaddingAndStructure) {
  TestDict dict;
  auto* element = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(301, 0), 1);
  element->SetInstanceSize(8);
  const struct {
    int kind;
    int32_t structure;
  } kinds[] = {{1, ZrCanonicTable().list}, {2, ZrCanonicTable().tree}, {3, ZrCanonicTable().array}};
  // Class numbers have to differ within one dictionary, so the loop counts up from 302 and leaves
  // 305 for the container of kind 4 at the end.
  unsigned short number = 302;
  for (const auto& k : kinds) {
    auto* desc = dict.Add<ZrMetaPersContainer>(("C" + std::to_string(k.kind)).c_str(), ZrClassId(number++, 0), 1);
    ASSERT_EQ(desc->SetElementDesc(element), 0);
    desc->SetSetType(k.kind);
    desc->SetInstanceSize(13);
    // Members end at byte 13 and the structure is declared to follow at once, yet it has to be
    // aligned. The canonical block therefore puts it at 16, and its total size is 13 + 3 + the
    // size of the structure.
    desc->SetContainerOffset(13);
    auto* container = static_cast<ZrCanonicPersContainer*>(
        ZrCanonicMakePersContainer(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_NE(container, nullptr) << k.kind;
    EXPECT_EQ(container->GetDataSize(), static_cast<uint32_t>(13 + 3 + k.structure)) << k.kind;
    // The structure is found at the padded offset 16, not at the declared container offset of 13.
    // Code that adds the raw offset to the data would land inside the padding.
    EXPECT_EQ(container->GetRepAddress(), static_cast<char*>(container->GetData()) + 16);
    EXPECT_EQ(container->GetBaseAddress(), container->GetData());
    // The structure is already constructed when the maker returns, so it can be asked for its
    // count without any further set-up.
    EXPECT_EQ(static_cast<ZrBasicContainer*>(container->GetRepAddress())->GetNum(), 0u);
    EXPECT_EQ(container->GetClassIdentifier().GetLocalClassId().number, desc->GetClassId().number);
    EXPECT_EQ(container->GetElementIdentifier().GetLocalClassId().number, 301);
    // The container goes before the dictionary, whose description it was built from, leaves scope.
    delete container;
  }
  // No canonical form for another container kind.
  auto* other = dict.Add<ZrMetaPersContainer>("C4", ZrClassId(number, 0), 1);
  other->SetElementDesc(element);
  other->SetSetType(4);
  // A kind outside 1 to 3 yields null instead of an object, so a caller has to test the result
  // before using it.
  EXPECT_EQ(ZrCanonicMakePersContainer(other, nullptr, nullptr, ZrNoSurrTuple, nullptr), nullptr);
}

// With no memory passed in, the object and its data share one allocation, with the data directly
// behind the object.
TEST_F(Canonic, ObjectWithoutCallerMemoryKeepsDataInline) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaPersClass>(dict, "P", 310);
  auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->HasInlineData());
  // The data begin exactly at the end of the object, so the data address is derived from the
  // object's own address and is not a separate block to free.
  EXPECT_EQ(object->GetData(), reinterpret_cast<char*>(object) + sizeof(ZrCanonicObject));
  EXPECT_EQ(object->GetStartAddress(), object->GetData());
  // Two addresses must not be mixed up: the address point for the object's own class is the object
  // itself, while the start address is where the member data begin.
  EXPECT_EQ(object->GetAddressPoint(object->GetClassIdentifier()), object);
  EXPECT_EQ(object->GetFlags(), 0);
  EXPECT_EQ(object->GetClassIdentifier().GetLocalClassId().number, 310);
  // A fresh block is ready for use: the long reads 0 and the string is a constructed empty one, so
  // both can be read or assigned at once.
  EXPECT_EQ(LongAt(object->GetData(), OffsetOf(cls, 0)), 0);
  EXPECT_EQ(StringAt(object->GetData(), OffsetOf(cls, 1)), ZrString());
  // One block: deleting the object frees everything.
  delete object;
}

// Objects of many sizes, the small ones sharing blocks of a size class and
// the large ones beyond every class: each object's data lie apart from the
// others', come zero-filled (also in a block that held another object
// before) and keep what is written to them until the object goes.
TEST_F(Canonic, InlineObjectsOfEverySizeKeepTheirOwnData) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaPersClass>(dict, "P", 315);
  const uint32_t least = cls->GetInstanceSize();
  const uint32_t object = static_cast<uint32_t>(sizeof(ZrCanonicObject));
  // Block sizes (object and data) around a 16-byte step, the last one that
  // pools serve (512 bytes with the header) and far beyond it.
  const uint32_t wholes[] = {object + least, 480, 481, 495, 496, 497, 512, 4096};
  for (uint32_t whole : wholes) {
    const uint32_t size = std::max(least, whole > object ? whole - object : 0u);
    SCOPED_TRACE(size);
    cls->SetInstanceSize(size);
    for (int round = 0; round < 2; ++round) {
      std::vector<ZrCanonicObject*> made;
      for (int i = 0; i < 6; ++i) {
        auto* one = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
        ASSERT_NE(one, nullptr);
        ASSERT_TRUE(one->HasInlineData());
        auto* data = static_cast<unsigned char*>(one->GetData());
        for (uint32_t at = least; at < size; ++at) ASSERT_EQ(data[at], 0) << "byte " << at;
        std::memset(data + least, 0xA0 + i, size - least);
        made.push_back(one);
      }
      for (size_t i = 0; i < made.size(); ++i) {
        auto* data = static_cast<unsigned char*>(made[i]->GetData());
        for (uint32_t at = least; at < size; ++at) ASSERT_EQ(data[at], 0xA0 + i) << "object " << i << " byte " << at;
        EXPECT_EQ(StringAt(data, OffsetOf(cls, 1)), ZrString());
      }
      // Every other one first, so that the next round takes the blocks back
      // in another order.
      for (size_t i = 0; i < made.size(); i += 2) delete made[i];
      for (size_t i = 1; i < made.size(); i += 2) delete made[i];
    }
  }
  cls->SetInstanceSize(least);
}

// The blocks' pools are shared by all threads: objects made and destroyed
// on several threads at once keep what each thread wrote into them while
// the others come and go, and no two live objects share memory.
TEST_F(Canonic, InlineObjectsMadeAndFreedOnSeveralThreadsStayApart) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaPersClass>(dict, "P", 316);
  const uint32_t least = cls->GetInstanceSize();
  const uint32_t size = least + 24;
  cls->SetInstanceSize(size);
  // The class's plan is built once, before the threads share it.
  delete static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  const uint32_t kThreads = 4, kLive = 64, kRounds = 40;
  std::vector<std::vector<ZrCanonicObject*>> kept(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  auto mark = [](uint32_t thread, size_t place) { return static_cast<unsigned char>(thread * 64 + place % 64); };
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<ZrCanonicObject*>& live = kept[t];
      for (uint32_t round = 0; round < kRounds; ++round) {
        for (uint32_t n = 0; n < kLive; ++n) {
          auto* one = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
          if (one == nullptr) {
            damaged.fetch_add(1);
            continue;
          }
          std::memset(static_cast<unsigned char*>(one->GetData()) + least, mark(t, n), size - least);
          live.push_back(one);
        }
        for (size_t i = 0; i < live.size(); ++i) {
          const auto* data = static_cast<const unsigned char*>(live[i]->GetData());
          for (uint32_t at = least; at < size; ++at)
            if (data[at] != mark(t, i % kLive)) damaged.fetch_add(1);
        }
        // The older half goes; the newer half is checked and stays a round.
        if (live.size() > kLive) {
          for (size_t i = 0; i < kLive; ++i) delete live[i];
          live.erase(live.begin(), live.begin() + kLive);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  std::set<const void*> places;
  for (const auto& live : kept)
    for (const ZrCanonicObject* one : live) EXPECT_TRUE(places.insert(one).second);
  for (auto& live : kept)
    for (ZrCanonicObject* one : live) delete one;
  cls->SetInstanceSize(least);
}

// Covers the maker when the caller supplies the memory. A failure answers null and the same memory
// can be used again for a later attempt.
TEST_F(Canonic, FailedConstructionInCallerMemoryLeavesTheMemory) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaPersClass>(dict, "P", 311);
  // The buffer has room for the object alone, none for its members, and needs the object's
  // alignment because the object is built in it directly.
  alignas(ZrCanonicObject) unsigned char memory[sizeof(ZrCanonicObject)];
  std::memset(memory, 0xAB, sizeof memory);
  // Object size 0 with member parameters: no canonical data.
  const uint32_t size = cls->GetInstanceSize();
  // The class still has two member parameters, so a size of 0 contradicts them and no data block
  // can be made. The true size was saved first and is put back for the second attempt.
  cls->SetInstanceSize(0);
  EXPECT_EQ(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, memory), nullptr);
  // Made in the memory once the size is back: the data lie apart.
  cls->SetInstanceSize(size);
  auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, memory));
  ASSERT_EQ(static_cast<void*>(object), static_cast<void*>(memory));
  // Data can't follow the object in a buffer of exactly its size, so they are held in a block of
  // their own.
  EXPECT_FALSE(object->HasInlineData());
  EXPECT_NE(object->GetData(), nullptr);
  // The object lives in a stack buffer, so only its destructor may run. A delete would try to free
  // memory that never came from the heap.
  object->~ZrCanonicObject();
}

// Goes through the class description's own maker instead of calling the canonical function
// directly, then writes a member by name and reads it back by offset.
TEST_F(Canonic, GenericMakerAndMemberAccess) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaPersClass>(dict, "P", 312);
  void* made = cls->_Make(nullptr, nullptr, ZrNoSurrTuple, nullptr, 1);
  ASSERT_NE(made, nullptr);
  auto* object = static_cast<ZrObject*>(made);
  // The dynamic cast shows which road the maker took: the object it returned is a canonical one.
  ASSERT_NE(dynamic_cast<ZrCanonicObject*>(object), nullptr);
  {
    // The accessor lives in an inner scope, so it is gone before the object it refers to is
    // destroyed.
    ZrMemberAccessor number(object, ZrString("n"));
    int32_t value = 42;
    ASSERT_EQ(number.Set(value), 0);
  }
  // The value set through the name "n" has to appear at the offset the description gives. This
  // ties the access by name to the raw access that the other tests rely on.
  EXPECT_EQ(LongAt(object->GetStartAddress(), OffsetOf(cls, 0)), 42);
  cls->DestroyObject(object);
}

// The generic maker of a persistent class and of a persistent container
// gives each its own canonical kind, carrying the class's number and the
// description's own handle.
TEST_F(Canonic, GenericMakerGivesEachPersistentKindItsOwnObject) {
  TestDict dict;
  auto* element = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(320, 0), 1);
  element->SetInstanceSize(8);
  auto* container = dict.Add<ZrMetaPersContainer>("C", ZrClassId(321, 0), 1);
  ASSERT_EQ(container->SetElementDesc(element), 0);
  container->SetSetType(1);
  container->SetInstanceSize(13);
  container->SetContainerOffset(13);
  auto* plain = LongAndString<ZrMetaPersClass>(dict, "P", 322);
  const struct {
    ZrMetaPersClass* cls;
    bool isContainer;
    unsigned short number;
  } cases[] = {{plain, false, 322}, {container, true, 321}};
  for (const auto& c : cases) {
    void* made = c.cls->_Make(nullptr, nullptr, ZrNoSurrTuple, nullptr, 1);
    ASSERT_NE(made, nullptr) << c.number;
    auto* object = static_cast<ZrObject*>(made);
    EXPECT_EQ(dynamic_cast<ZrCanonicPersContainer*>(object) != nullptr, c.isContainer) << c.number;
    EXPECT_EQ(dynamic_cast<ZrCanonicObject*>(object) != nullptr, !c.isContainer) << c.number;
    EXPECT_EQ(object->GetClassIdentifier().GetLocalClassId().number, c.number);
    EXPECT_EQ(object->GetMetaTypeHandle(), c.cls->GetOwnHandle()) << c.number;
    c.cls->DestroyObject(object);
  }
}

TEST_F(Canonic, FootPrintListFindsTheFirstOfOneSource) {
  ZrFootPrint empty;
  EXPECT_EQ(empty.source.id, ZrObjId());
  EXPECT_EQ(empty.target.id, ZrObjId());
  const ZrRef a(ZrObjId(0, 1, 0), 0, ZrClassId(400, 0));
  const ZrRef b(ZrObjId(0, 2, 0), 0, ZrClassId(400, 0));
  const ZrRef first(ZrObjId(0, 10, 0), 1, ZrClassId(400, 0));
  const ZrRef second(ZrObjId(0, 11, 0), 1, ZrClassId(400, 0));
  ZrFootPrintList list;
  ASSERT_EQ(list.Append(ZrFootPrint(b, second)), 0);
  ASSERT_EQ(list.Append(ZrFootPrint(a, first)), 0);
  ASSERT_EQ(list.Append(ZrFootPrint(a, second)), 0);
  ZrFootPrint found;
  ASSERT_EQ(list.Get(a, found), 0);
  EXPECT_EQ(found.target.id, first.id);
  unsigned long position = 99;
  EXPECT_EQ(list.FindRef(a, &position), 0);
  EXPECT_EQ(position, 1u);
  ASSERT_EQ(list.Get(2ul, found), 0);
  EXPECT_EQ(found.target.id, second.id);
  const ZrRef missing(ZrObjId(0, 3, 0), 0, ZrClassId(400, 0));
  // Nothing found is the list's own error, -502, as for a position past
  // the end.
  EXPECT_EQ(list.Get(missing, found), -502);
  EXPECT_EQ(list.FindRef(missing), -502);
  EXPECT_EQ(list.Get(3ul, found), -502);
}

TEST_F(Canonic, PersistentFootPrintIsClass99) {
  ZrPersistentFootPrint footPrint;
  EXPECT_EQ(footPrint.GetClassIdentifier().GetLocalClassId().number, 99);
  EXPECT_EQ(footPrint.newRef.id, ZrObjId());
}

// One source block fills three instances, then an assignment changes just one of them. This shows
// that the instances hold strings of their own.
TEST_F(CanonicOps, CopyOneSourceIntoThreeInstances) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaNonPersClass>(dict, "E", 320);
  const uint32_t size = cls->GetInstanceSize();
  void* source = ZrCanonicMakeDataBlock(cls, nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  LongAt(source, OffsetOf(cls, 0)) = 7;
  StringAt(source, OffsetOf(cls, 1)) = ZrString("seven");
  // The destination is zeroed but holds no constructed strings yet. That is why the first step is
  // a copy construction, and assignment comes only once live instances exist.
  void* destination = std::calloc(3, size);
  // The last two arguments are the number of instances and a flag. With the flag at 1 the source
  // doesn't advance, so one block serves all three; otherwise the second and third copies would be
  // read from beyond it.
  ASSERT_EQ(CanonicCopyConstructor(&dict, cls, destination, source, 3, 1), 0);
  for (int i = 0; i < 3; ++i) {
    void* instance = static_cast<char*>(destination) + i * size;
    EXPECT_EQ(LongAt(instance, OffsetOf(cls, 0)), 7) << i;
    EXPECT_EQ(StringAt(instance, OffsetOf(cls, 1)), ZrString("seven")) << i;
  }
  // Assignment over the second instance only.
  StringAt(source, OffsetOf(cls, 1)) = ZrString("eight");
  // The address is moved on by one instance and the count is 1, so instance 0 keeps "seven" while
  // instance 1 becomes "eight".
  ASSERT_EQ(CanonicAssignment(&dict, cls, static_cast<char*>(destination) + size, source, 1, 0), 0);
  EXPECT_EQ(StringAt(static_cast<char*>(destination) + size, OffsetOf(cls, 1)), ZrString("eight"));
  EXPECT_EQ(StringAt(destination, OffsetOf(cls, 1)), ZrString("seven"));
  // The strings in all three instances are destroyed before the raw memory is freed, as free runs
  // no destructors. The source was made as a data block, so its class destroys it.
  EXPECT_EQ(CanonicDestructor(&dict, cls, destination, 3), 0);
  std::free(destination);
  cls->DestroyObject(source);
}

// Fixes which code answers which bad argument. The codes differ between operations, so callers
// can't treat a missing class alike everywhere.
TEST_F(CanonicOps, ArgumentCodes) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaNonPersClass>(dict, "E", 321);
  char a[64] = {}, b[64] = {};
  // A missing class has its own code when copying, while the constructor below answers the general
  // code for an invalid parameter in the same case.
  EXPECT_EQ(CanonicCopyConstructor(&dict, nullptr, a, b, 1, 0), ERR_ZR_NO_CLASS);
  // Copying insists on a dictionary. Construction and destruction are less strict: later tests
  // call both with a null dictionary and a plain class, and they succeed.
  EXPECT_EQ(CanonicCopyConstructor(nullptr, cls, a, b, 1, 0), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(CanonicAssignment(&dict, cls, nullptr, b, 1, 0), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(CanonicConstructor(&dict, nullptr, a, 1), ERR_ZR_INVALID_PARAMETER);
  auto* set = dict.Add<ZrMetaContainerSet>("CS", ZrClassId(322, 0), 1);
  // A description of the general container set type can't be built or destroyed as a value,
  // although it is a valid entry in the dictionary.
  EXPECT_EQ(CanonicConstructor(&dict, set, a, 1), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(CanonicDestructor(&dict, set, a, 1), ERR_ZR_INVALID_PARAMETER);
}

TEST_F(CanonicOps, ClearingAStringGivesAFreshString) {
  TestDict dict;
  auto* cls = LongAndString<ZrMetaNonPersClass>(dict, "E", 323);
  void* block = ZrCanonicMakeDataBlock(cls, nullptr, nullptr);
  ASSERT_NE(block, nullptr);
  LongAt(block, OffsetOf(cls, 0)) = 5;
  StringAt(block, OffsetOf(cls, 1)) = ZrString("text");
  // Clearing leaves the block constructed: the string can be read right away, and the class still
  // destroys the block as usual afterwards.
  EXPECT_EQ(CanonicClearer(&dict, cls, block, 1), 0);
  EXPECT_EQ(StringAt(block, OffsetOf(cls, 1)), ZrString());
  cls->DestroyObject(block);
}

// Numbers, a short array and a string spread over a class, its base, its
// base's base and an array of embedded objects, all cleared: every value
// takes the value a fresh construction gives it, never the contents of
// the heap block a fresh value was made in.
TEST_F(CanonicOps, ClearingResetsEveryValueOfBasesAndEmbeddedArrays) {
  TestDict dict;
  auto* inner = dict.Add<ZrMetaNonPersClass>("Inner", ZrClassId(330, 0), 1);
  AddTyped(inner, "n", kZrTypeLong);
  AddTyped(inner, "d", kZrTypeDouble);
  AddTyped(inner, "s", kZrTypeString);
  ASSERT_EQ(inner->Prepare(), 0);
  ZrMetaNonPersClass* base = nullptr;
  ZrMetaNonPersClass* cls = nullptr;
  for (unsigned short number = 331; number <= 333; ++number) {
    const std::string name = "Level" + std::to_string(number);
    auto* level = dict.Add<ZrMetaNonPersClass>(name.c_str(), ZrClassId(number, 0), 1);
    if (base != nullptr) {
      auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
      inherit->SetBaseName(base->GetName());
      inherit->SetBaseHandle(base->GetOwnHandle());
      level->AppendInherit(inherit);
    }
    AddTyped(level, "v", kZrTypeLong);
    if (number == 333) {
      auto* items = new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple);
      items->SetName(ZrString("items"));
      items->SetAccessMethod(ZR_BY_VALUE);
      items->SetResolvedType(inner->GetOwnHandle());
      items->SetModifierBits(ZR_MOD_ARRAY);
      items->SetNumArrItems(3);
      items->SetLinkState(ZR_MEMBER_LINKED);
      level->AppendMember(items);
      ZrTypeMember* shorts = AddTyped(level, "w", kZrTypeShort);
      shorts->SetModifierBits(ZR_MOD_ARRAY);
      shorts->SetNumArrItems(4);
      AddTyped(level, "t", kZrTypeString);
    }
    ASSERT_EQ(level->Prepare(), 0);
    base = cls = level;
  }
  // Parameters: 0..2 the v of each level, 3 items, 4 w, 5 t.
  ASSERT_EQ(cls->GetNumMemberParam(), 6u);
  const uint32_t items = OffsetOf(cls, 3);
  const uint32_t step = inner->GetInstanceSize();
  auto item = [&](int i, long position) { return items + i * step + OffsetOf(inner, position); };
  auto shortAt = [&](void* block, int i) -> int16_t& {
    return *reinterpret_cast<int16_t*>(static_cast<char*>(block) + OffsetOf(cls, 4) + 2 * i);
  };
  void* block = ZrCanonicMakeDataBlock(cls, nullptr, nullptr);
  ASSERT_NE(block, nullptr);
  for (long position = 0; position < 3; ++position) LongAt(block, OffsetOf(cls, position)) = 7 + position;
  for (int i = 0; i < 3; ++i) {
    LongAt(block, item(i, 0)) = 100 + i;
    *reinterpret_cast<double*>(static_cast<char*>(block) + item(i, 1)) = 2.5 + i;
    StringAt(block, item(i, 2)) = ZrString("element");
  }
  for (int i = 0; i < 4; ++i) shortAt(block, i) = static_cast<int16_t>(-1 - i);
  StringAt(block, OffsetOf(cls, 5)) = ZrString("text");
  // Small heap blocks freed just before: the fresh values of numbers come
  // from recycled memory, as they do in a running process.
  for (size_t size : {2, 4, 8, 16}) {
    void* used = std::malloc(size);
    std::memset(used, 0xA5, size);
    std::free(used);
  }
  EXPECT_EQ(CanonicClearer(&dict, cls, block, 1), 0);
  for (long position = 0; position < 3; ++position) EXPECT_EQ(LongAt(block, OffsetOf(cls, position)), 0) << position;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LongAt(block, item(i, 0)), 0) << i;
    EXPECT_EQ(*reinterpret_cast<double*>(static_cast<char*>(block) + item(i, 1)), 0.0) << i;
    EXPECT_EQ(StringAt(block, item(i, 2)), ZrString()) << i;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(shortAt(block, i), 0) << i;
  EXPECT_EQ(StringAt(block, OffsetOf(cls, 5)), ZrString());
  cls->DestroyObject(block);
}

// Assignment between sets of simple values depends on equal element sizes. A mismatch is refused
// before the destination changes, and a match carries over both the elements and the current
// position.
TEST_F(CanonicOps, TypeSetsOfAnotherElementSizeAreNotAssigned) {
  TestDict dict;
  auto* longs = dict.Add<ZrMetaTypeSet>("L", ZrClassId(330, 0), 1);
  longs->SetTypeId(kZrTypeLong);
  longs->SetSetType(2);
  longs->SetItemAccessMethod(1);
  auto* shorts = dict.Add<ZrMetaTypeSet>("S", ZrClassId(331, 0), 1);
  shorts->SetTypeId(kZrTypeShort);
  shorts->SetSetType(2);
  shorts->SetItemAccessMethod(1);
  // Each buffer is sized and aligned for a canonical list set, and the set is built in place. The
  // walker later needs the start address of both buffers.
  alignas(16) char sourceBlock[sizeof(ZrCanonicLSet)];
  alignas(16) char destinationBlock[sizeof(ZrCanonicLSet)];
  auto* source = static_cast<ZrSet*>(ZrCanonicMakeTypeSet(longs, nullptr, nullptr, sourceBlock));
  auto* destination = static_cast<ZrSet*>(ZrCanonicMakeTypeSet(shorts, nullptr, nullptr, destinationBlock));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  int32_t values[] = {1, 2, 3};
  for (int32_t& v : values) source->baseAppend(&v);
  int16_t kept = 9;
  destination->baseAppend(&kept);
  // The walker is given both blocks, and each call below names only the source set. The
  // destination is whatever set lies in the destination block, which lets the same walker be used
  // again after that set is replaced.
  ZrCanonicAssignment walker(&dict, destinationBlock, sourceBlock);
  // The description passed in is the one for longs, so the clash is found from the destination
  // set: its elements take 2 bytes and those of the source take 4.
  EXPECT_EQ(walker.HandleTypeSet(source, longs), ERR_ZR_INTERNAL);
  ASSERT_EQ(destination->GetNum(), 1u);
  // The single old element is still there with its value, so the refusal came before any deletion.
  EXPECT_EQ(*static_cast<int16_t*>(destination->Element(0)), 9);
  // Of one element size the destination takes the elements and the position.
  source->Seek(1, ZrSTART);
  // The set of shorts is ended before a set of longs is built in the same memory. Without this,
  // whatever the old set owned would be overwritten and lost.
  destination->~ZrSet();
  ASSERT_NE(ZrCanonicMakeTypeSet(longs, nullptr, nullptr, destinationBlock), nullptr);
  auto* copy = reinterpret_cast<ZrSet*>(destinationBlock);
  EXPECT_EQ(walker.HandleTypeSet(source, longs), 0);
  ASSERT_EQ(copy->GetNum(), 3u);
  EXPECT_EQ(*static_cast<int32_t*>(copy->Element(2)), 3);
  // The source was moved to position 1 before the call, and the copy stands there too, not at its
  // start or its end.
  EXPECT_EQ(copy->GetCurrentPos(), 1u);
  // Both sets live in stack buffers, so they are ended by explicit destructor calls, which run
  // while the descriptions still exist.
  copy->~ZrSet();
  source->~ZrSet();
}

namespace {

// The elements of an object set in order.
std::vector<ZrObject*> ElementsOf(ZrObjectSet* set) {
  std::vector<ZrObject*> out;
  // The set answers the address of its stored pointer, hence the extra dereference. No link is
  // added, so the pointers in the vector are valid only while a set holds the objects.
  for (uint32_t i = 0; i < set->GetNum(); ++i) out.push_back(*static_cast<ZrObject**>(set->ElementAt(i)));
  return out;
}

}  // namespace

// Assigns a set of object pointers over a longer one. The result shares the source's objects
// rather than copying them, and the surplus entries go.
TEST_F(CanonicOps, PersClassSetOfFiveOverSevenDeletesTheLastTwo) {
  TestDict dict;
  auto* element = LongAndString<ZrMetaPersClass>(dict, "P", 340);
  auto* desc = dict.Add<ZrMetaPersClassSet>("PSet", ZrClassId(341, 0), 1);
  desc->SetSetType(2);
  desc->SetItemAccessMethod(ZR_BY_POINTER);
  ASSERT_EQ(desc->SetElementDesc(element), 0);
  alignas(16) char sourceBlock[sizeof(ZrCanonicObjectSet)];
  alignas(16) char destinationBlock[sizeof(ZrCanonicObjectSet)];
  auto* source = static_cast<ZrObjectSet*>(ZrCanonicMakePersClassSet(desc, nullptr, sourceBlock));
  auto* destination = static_cast<ZrObjectSet*>(ZrCanonicMakePersClassSet(desc, nullptr, destinationBlock));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  // A new element handed to a set, which then holds its only link.
  auto append = [&](ZrObjectSet* set) {
    auto* object = static_cast<ZrObject*>(ZrCanonicMakeObject(element, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_EQ(set->Append(object, 0), 0);
    // Appending gives the set its own link, and this call drops the creator's. The count is then
    // 1, which the check of link counts further down depends on.
    object->Forget(nullptr, nullptr);
  };
  for (int i = 0; i < 5; ++i) append(source);
  for (int i = 0; i < 7; ++i) append(destination);
  source->Seek(3, ZrSTART);
  ZrCanonicAssignment walker(&dict, destinationBlock, sourceBlock);
  ASSERT_EQ(walker.HandlePersClassSet(source, desc), 0);
  EXPECT_EQ(destination->GetNum(), 5u);
  // The comparison is between pointers, so it proves that both sets name the same objects in the
  // same order.
  EXPECT_EQ(ElementsOf(destination), ElementsOf(source));
  EXPECT_EQ(destination->GetCurrentPos(), 3);
  // The walk runs through the source to copy it but leaves its position at 3, so an assignment
  // doesn't disturb a caller who is iterating.
  EXPECT_EQ(source->GetCurrentPos(), 3);
  // Each set holds its own link of the shared elements.
  for (ZrObject* object : ElementsOf(source)) EXPECT_EQ(object->GetLinkCount(), 2u);
  destination->~ZrObjectSet();
  source->~ZrObjectSet();
}

// A canonical on-demand set answers its set type and, as its element, the
// class its references lead to; assigned over a larger one it takes the
// source's elements and position.
TEST_F(CanonicOps, OnDemandSetAssignedOverALargerOneTakesTheSourcePosition) {
  TestDict dict;
  auto* target = LongAndString<ZrMetaPersClass>(dict, "P", 350);
  auto* onDemand = dict.Add<ZrMetaOnDemand>("POnDemand", ZrClassId(351, 0), 1);
  onDemand->SetTargetHandle(target->GetOwnHandle());
  auto* desc = dict.Add<ZrMetaOnDemandSet>("POnDemandSet", ZrClassId(352, 0), 1);
  desc->SetSetType(2);
  desc->SetElementHandle(onDemand->GetOwnHandle());
  alignas(16) char sourceBlock[sizeof(ZrCanonicOnDemandSet)];
  alignas(16) char destinationBlock[sizeof(ZrCanonicOnDemandSet)];
  auto* source = static_cast<ZrOnDemandSet*>(ZrCanonicMakeOnDemandSet(desc, nullptr, sourceBlock));
  auto* destination = static_cast<ZrOnDemandSet*>(ZrCanonicMakeOnDemandSet(desc, nullptr, destinationBlock));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  // The set type, and as element the class its references lead to.
  EXPECT_EQ(source->GetClassIdentifier().GetLocalClassId().number, 352);
  EXPECT_EQ(source->GetDescIdentifier().GetLocalClassId().number, 350);
  auto reference = [](uint32_t low) {
    ZrOnDemand element;
    element.SetRef(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(350, 0)));
    return element;
  };
  for (uint32_t i = 1; i <= 3; ++i) {
    ZrOnDemand element = reference(i);
    ASSERT_EQ(source->Append(element), 0);
  }
  for (uint32_t i = 11; i <= 16; ++i) {
    ZrOnDemand element = reference(i);
    ASSERT_EQ(destination->Append(element), 0);
  }
  destination->Seek(5, ZrSTART);
  source->Seek(1, ZrSTART);
  ZrCanonicAssignment walker(&dict, destinationBlock, sourceBlock);
  ASSERT_EQ(walker.HandleOnDemandSet(source, desc), 0);
  ASSERT_EQ(destination->GetNum(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(destination->ElementAt(i)->GetRef().id.low, i + 1) << i;
  EXPECT_EQ(destination->GetCurrentPos(), 1);
  destination->~ZrOnDemandSet();
  source->~ZrOnDemandSet();
}

// A destination set that cannot take another element: the assertion is
// reported and, when the handler returns, the walk answers -2030.
TEST_F(CanonicOps, FailedAppendIsReportedAndAnswersOutOfMemory) {
  // The configuration and the fatal error callback are settings of the process, so this runs in a
  // child. Only the returned text comes back, which is why all results are packed into one string.
  std::string text = InChild([] {
    TestConfig config;
    config.Set("debug", "assertMode", "1");  // report and return
    PublishedConfig published(&config);
    // The callback is a plain function pointer, and only a lambda without captures converts to
    // one. The list it fills must therefore be static instead of a captured local.
    static std::vector<std::string> seen;
    ZrFatalErrorCallback previous =
        SetFatalErrorCallback([](const char* expression, const char* file, int) {
          seen.push_back(std::string(expression) + "|" + file);
        });
    TestDict dict;
    auto* list = dict.Add<ZrMetaTypeSet>("L", ZrClassId(360, 0), 1);
    list->SetTypeId(kZrTypeLong);
    list->SetSetType(2);
    list->SetItemAccessMethod(1);
    auto* array = dict.Add<ZrMetaTypeSet>("C", ZrClassId(361, 0), 1);
    array->SetTypeId(kZrTypeLong);
    // Among sets, kind 1 is the array form and kind 2 the list form. Persistent containers number
    // theirs differently: 1 is a list, 2 a tree and 3 an array.
    array->SetSetType(1);
    array->SetItemAccessMethod(1);
    alignas(16) static char sourceBlock[sizeof(ZrCanonicLSet)];
    alignas(16) static char destinationBlock[sizeof(ZrCanonicLSet)];
    auto* source = static_cast<ZrSet*>(ZrCanonicMakeTypeSet(list, nullptr, nullptr, sourceBlock));
    auto* destination = static_cast<ZrSet*>(ZrCanonicMakeTypeSet(array, nullptr, nullptr, destinationBlock));
    // More elements than an array set holds.
    for (int32_t i = 0; i <= ZrCList::kMaxCount; ++i) source->baseAppend(&i);
    ZrCanonicAssignment walker(&dict, destinationBlock, sourceBlock);
    int result = walker.HandleTypeSet(source, list);
    SetFatalErrorCallback(previous);
    std::string answer = std::to_string(result) + " " + std::to_string(destination->GetNum());
    for (const std::string& line : seen) answer += " " + line;
    destination->~ZrSet();
    source->~ZrSet();
    return answer;
  });
  // The text holds the walker's code, the number of elements that did fit, and the failed
  // expression with its file. The expression occurs once, so a single assertion was reported.
  EXPECT_EQ(text, "-2030 32767 dest->Append(PtrS) == 0|zrcanon");
}

// A container's elements are copied by assignment of the container object,
// and destroying the containers frees their elements and node pools.
TEST_F(CanonicOps, ContainerElementsAreCopiedAndFreed) {
  TestDict dict;
  auto* element = LongAndString<ZrMetaNonPersClass>(dict, "E", 370);
  for (int kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    auto* desc = dict.Add<ZrMetaPersContainer>(("Box" + std::to_string(kind)).c_str(),
                                               ZrClassId(static_cast<unsigned short>(370 + kind), 0), 1);
    ASSERT_EQ(desc->SetElementDesc(element), 0);
    desc->SetSetType(kind);
    // Here the sizes and the container offset come from preparing the description, not from values
    // set by hand as in the layout test.
    ASSERT_EQ(desc->Prepare(), 0);
    auto make = [&] {
      return static_cast<ZrCanonicPersContainer*>(
          ZrCanonicMakePersContainer(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    };
    ZrCanonicPersContainer* source = make();
    ZrCanonicPersContainer* destination = make();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    // The description and the object must agree on where the structure lies; code that has only
    // the data block depends on the description's answer.
    EXPECT_EQ(source->GetRepAddress(), desc->GetContainerAddress(static_cast<ZrObject*>(source->GetData())));
    auto* elements = static_cast<ZrBasicContainer*>(source->GetRepAddress());
    void* value = ZrCanonicMakeDataBlock(element, nullptr, nullptr);
    // An insertion takes three steps: get a slot, construct the element in it, then commit. The
    // count must not include an element before it has been constructed, or a later walk would read
    // raw memory.
    for (int32_t i = 1; i <= 3; ++i) {
      LongAt(value, OffsetOf(element, 0)) = i;
      StringAt(value, OffsetOf(element, 1)) = ZrString(std::to_string(i).c_str());
      void* slot = nullptr;
      ZrBasicNode* node = nullptr;
      // The array is told to expect 4 elements, enough for the three inserted here. The list and
      // the tree supply a node per element and are not given a size.
      if (kind == 3) elements->SetExpectedSize(4);
      ASSERT_EQ(elements->PrepareInsert(slot, node, nullptr), 0);
      // A slot is raw memory and may hold old bytes, so it is zeroed before the copy constructor
      // builds the string in it.
      std::memset(slot, 0, element->GetInstanceSize());
      ASSERT_EQ(CanonicCopyConstructor(&dict, element, slot, value, 1, 0), 0);
      // The commit depends on the structure: an array has no nodes and just raises its length,
      // while a list or tree links in the node that came with the slot.
      if (kind == 3)
        elements->IncrLength(1);
      else
        elements->PostInsert(node);
    }
    // The value block can go now because each element was copy constructed and has a string of its
    // own.
    element->DestroyObject(value);
    ASSERT_EQ(CanonicAssignment(&dict, desc, destination, source, 1, 0), 0);
    auto* copied = static_cast<ZrBasicContainer*>(destination->GetRepAddress());
    ASSERT_EQ(copied->GetNum(), 3u);
    // The elements are added up instead of compared by position, so the check doesn't depend on
    // the order in which a structure visits them: 1 + 2 + 3 = 6. Each string is compared with the
    // long beside it.
    int32_t sum = 0;
    ZrBasicIterator* it = copied->Begin();
    for (; it->NotDone(); it->Next()) {
      sum += LongAt(it->Current(), OffsetOf(element, 0));
      EXPECT_EQ(StringAt(it->Current(), OffsetOf(element, 1)),
                ZrString(std::to_string(LongAt(it->Current(), OffsetOf(element, 0))).c_str()));
    }
    // The iterator handed out by the container belongs to the caller and is deleted before the
    // container changes.
    delete it;
    EXPECT_EQ(sum, 6);
    // Clearing empties the structure.
    EXPECT_EQ(CanonicClearer(&dict, desc, source->GetData(), 1), 0);
    EXPECT_EQ(elements->GetNum(), 0u);
    // One container is deleted with an object id and the other without, so both go through
    // destruction.
    source->SetObjectId(ZrObjId(0, 1, 0));
    delete source;
    delete destination;
  }
}

// The constructor walker's codes for set and container descriptions it
// cannot build, the memory left as it was.
TEST_F(CanonicOps, ConstructorCodesForUnbuildableSets) {
  TestDict dict;
  auto* element = LongAndString<ZrMetaNonPersClass>(dict, "E", 380);
  auto* big = dict.Add<ZrMetaNonPersClass>("Big", ZrClassId(381, 0), 1);
  // 0x10000 is the first size above 0xffff, the largest element size the case below accepts.
  big->SetInstanceSize(0x10000);
  auto* persistent = LongAndString<ZrMetaPersClass>(dict, "P", 382);
  auto* unlinked = dict.Add<ZrMetaNonPersClass>("U", ZrClassId(383, 0), 1);
  unsigned short number = 390;
  auto typeSet = [&](char type, int setType) {
    auto* desc = dict.Add<ZrMetaTypeSet>("T", ZrClassId(number++, 0), 1);
    desc->SetTypeId(type);
    desc->SetSetType(setType);
    return desc;
  };
  auto classSet = [&](ZrMetaType* of, int setType, int access) {
    auto* desc = dict.Add<ZrMetaNonPersClassSet>("N", ZrClassId(number++, 0), 1);
    desc->SetSetType(setType);
    // Access 1 stores elements by value and 2 by pointer. Sets of embedded classes need the first
    // and sets of persistent objects the second, and two of the cases swap them.
    desc->SetItemAccessMethod(access);
    desc->SetElementDesc(of);
    return desc;
  };
  auto objectSet = [&](int setType, int access) {
    auto* desc = dict.Add<ZrMetaPersClassSet>("O", ZrClassId(number++, 0), 1);
    desc->SetSetType(setType);
    desc->SetItemAccessMethod(access);
    desc->SetElementDesc(persistent);
    return desc;
  };
  ZrCanonicConstructor walker(&dict);
  alignas(16) char memory[512];
  // The memory is zeroed before each case, so any nonzero byte afterwards means that the walker
  // began to build before it refused.
  auto untouched = [&] {
    for (char c : memory)
      if (c != 0) return false;
    return true;
  };
  struct Case {
    const char* what;
    // Wrapping the call delays it until the loop runs it. Called while the table was being filled,
    // it would run before the memory is zeroed for its case.
    std::function<int()> run;
    int code;
  };
  // No set exists at these addresses. The constructor walker takes the place where a set is to be
  // built, so the pointers must not be used as sets after a refusal.
  auto* set = reinterpret_cast<ZrSet*>(memory);
  auto* objects = reinterpret_cast<ZrObjectSet*>(memory);
  const Case cases[] = {
      {"type set kind 4", [&] { return walker.HandleTypeSet(set, typeSet(kZrTypeLong, 4)); }, -2014},
      {"type set of an invalid type", [&] { return walker.HandleTypeSet(set, typeSet(50, 1)); }, -2014},
      {"class set by pointer", [&] { return walker.HandleNonPersClassSet(set, classSet(element, 1, 2)); }, -2014},
      {"class set of an unlinked class",
       [&] {
         auto* desc = classSet(unlinked, 1, 1);
         // The link state is dropped only after the set description has taken the class, so the
         // refusal comes from the walker. A class that isn't linked has its own code, -2006,
         // unlike the wrong kinds and access methods.
         unlinked->SetLinkState(0);
         desc->SetElementDesc(nullptr);
         return walker.HandleNonPersClassSet(set, desc);
       },
       -2006},
      {"class set of a class above 0xffff bytes", [&] { return walker.HandleNonPersClassSet(set, classSet(big, 1, 1)); },
       -2014},
      {"class set kind 0", [&] { return walker.HandleNonPersClassSet(set, classSet(element, 0, 1)); }, -2014},
      {"object set by value", [&] { return walker.HandlePersClassSet(objects, objectSet(1, 1)); }, -2014},
      {"object set kind 5", [&] { return walker.HandlePersClassSet(objects, objectSet(5, 2)); }, -2014},
  };
  for (const Case& c : cases) {
    std::memset(memory, 0, sizeof memory);
    EXPECT_EQ(c.run(), c.code) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
}

namespace {

// Class operations of a compiled embedded class over "n" (a long) and "s"
// (a string); each counts its calls and marks "n", so a test sees which
// road an embedded object took.
struct Registered {
  // These are the offsets of the two members. A test must set them from its prepared class before
  // an operation runs, since the functions get only an address and have no description to ask.
  static uint32_t n, s;
  static int constructs, destructs, assigns, copies;
  // Only the counters go back to zero; the offsets stay as the test set them.
  static void Reset() { constructs = destructs = assigns = copies = 0; }
  static int32_t& N(void* at) { return LongAt(at, n); }
  static ZrString& S(void* at) { return StringAt(at, s); }
  // The counter grows by the count, but only the object at the given address is built. The
  // function thus relies on being called for one object at a time, as do the others here.
  static void Construct(void* at, uint32_t count, int) {
    constructs += static_cast<int>(count);
    // The memory is raw at this point, so the string is built by placement new and not assigned.
    new (&S(at)) ZrString();
    N(at) = 42;
  }
  static void Destruct(void* at, uint32_t count, int) {
    destructs += static_cast<int>(count);
    S(at).~ZrString();
  }
  // Both sides are live objects here, so the string is assigned. Adding 1000 separates this road
  // from copy construction, which adds 100: a source of 7 gives 1007 here and 107 there.
  static void Assign(void* to, const void* from, uint32_t count, int) {
    assigns += static_cast<int>(count);
    S(to) = S(const_cast<void*>(from));
    N(to) = N(const_cast<void*>(from)) + 1000;
  }
  static void Copy(void* to, const void* from, uint32_t count, int) {
    copies += static_cast<int>(count);
    new (&S(to)) ZrString(S(const_cast<void*>(from)));
    N(to) = N(const_cast<void*>(from)) + 100;
  }
  // The order depends on the long alone. A search key therefore needs just that member and no
  // constructed string.
  static int Compare(const void* left, const void* right) {
    const int32_t a = N(const_cast<void*>(left)), b = N(const_cast<void*>(right));
    return a < b ? -1 : a > b ? 1 : 0;
  }
};
uint32_t Registered::n = 0, Registered::s = 0;
int Registered::constructs = 0, Registered::destructs = 0, Registered::assigns = 0, Registered::copies = 0;

const ZrClassOperations kRegistered = {&Registered::Construct, &Registered::Destruct, &Registered::Assign,
                                       &Registered::Copy, nullptr};
const ZrClassOperations kRegisteredWithCompare = {&Registered::Construct, &Registered::Destruct,
                                                  &Registered::Assign, &Registered::Copy, &Registered::Compare};

// A class "H" whose only member "m" is a list set of embedded values of
// `element`; the set's offset in an "H" block.
ZrMetaNonPersClass* SetHolder(TestDict& dict, ZrMetaType* element, unsigned short number, uint32_t& offset) {
  // This takes the given number for the set and the next one for the holder. With the element
  // class that makes three numbers, so a caller that loops has to step by 3.
  auto* elements = dict.Add<ZrMetaNonPersClassSet>("ESet", ZrClassId(number, 0), 1);
  elements->SetElementDesc(element);
  elements->SetSetType(2);
  elements->SetItemAccessMethod(ZR_BY_VALUE);
  auto* holder = dict.Add<ZrMetaNonPersClass>("H", ZrClassId(number + 1, 0), 1);
  auto* member = new ZrContainerMember(holder->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("m"));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetResolvedType(elements->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  holder->AppendMember(member);
  // The holder is prepared only after its member is complete, and the offset handed back to the
  // caller is read after that.
  EXPECT_EQ(holder->Prepare(), 0);
  offset = OffsetOf(holder, 0);
  return holder;
}

}  // namespace

// An embedded object of a class with registered operations is constructed,
// copied, assigned and destroyed by them, one object per call; a generic
// description of the same class is walked member by member instead.
TEST_F(CanonicOps, EmbeddedObjectsUseTheOperationsTheirCompiledClassRegistered) {
  struct Case {
    const char* name;
    bool generic;
    int32_t constructed, copied, assigned;  // "n" after each step
    int calls;                              // of each registered operation
  };
  // With registered operations a new object reads 42, a copy of 7 reads 107 and an assignment of 7
  // reads 1007. The generic description leaves the marks out: 0, then 7, then 7, with no calls.
  const Case cases[] = {
      {"registered operations", false, 42, 107, 1007, 2},
      {"generic description", true, 0, 7, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDict dict;
    auto* element = LongAndString<ZrMetaNonPersClass>(dict, "E", 330);
    element->SetClassOperations(&kRegistered);
    // The operations are registered in both cases. The generic mark alone makes the walkers ignore
    // them.
    if (c.generic) element->SetGeneric();
    Registered::n = OffsetOf(element, 0);
    Registered::s = OffsetOf(element, 1);
    auto* holder = dict.Add<ZrMetaNonPersClass>("H", ZrClassId(331, 0), 1);
    auto* member = new ZrNonPersClassMember(holder->GetBase(), nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("e"));
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetResolvedType(element->GetOwnHandle());
    member->SetLinkState(ZR_MEMBER_LINKED);
    holder->AppendMember(member);
    ASSERT_EQ(holder->Prepare(), 0);
    const uint32_t size = holder->GetInstanceSize();
    ASSERT_GE(size, element->GetInstanceSize());
    const uint32_t at = OffsetOf(holder, 0);
    // The embedded object of instance i lies i holder sizes into the block, plus the member's
    // offset in the holder.
    auto embedded = [&](void* block, int i) -> void* { return static_cast<char*>(block) + i * size + at; };
    Registered::Reset();
    void* source = std::calloc(2, size);
    void* destination = std::calloc(2, size);
    ASSERT_EQ(CanonicConstructor(&dict, holder, source, 2), 0);
    EXPECT_EQ(Registered::constructs, c.calls);
    EXPECT_EQ(Registered::N(embedded(source, 1)), c.constructed);
    Registered::N(embedded(source, 0)) = 7;
    Registered::S(embedded(source, 0)) = ZrString("seven");
    // Only the first source object was set to 7 and "seven". Since the flag is 1, both destination
    // objects are copied from it, and the second source object is not read.
    ASSERT_EQ(CanonicCopyConstructor(&dict, holder, destination, source, 2, 1), 0);
    EXPECT_EQ(Registered::copies, c.calls);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Registered::N(embedded(destination, i)), c.copied) << i;
      EXPECT_EQ(Registered::S(embedded(destination, i)), ZrString("seven")) << i;
    }
    Registered::N(embedded(source, 0)) = 7;
    ASSERT_EQ(CanonicAssignment(&dict, holder, destination, source, 2, 1), 0);
    EXPECT_EQ(Registered::assigns, c.calls);
    // The value is 7 + 1000. The earlier copy's 107 is overwritten, not added to.
    EXPECT_EQ(Registered::N(embedded(destination, 1)), c.assigned);
    EXPECT_EQ(CanonicDestructor(&dict, holder, destination, 2), 0);
    EXPECT_EQ(CanonicDestructor(&dict, holder, source, 2), 0);
    // Two objects in each of two blocks are destroyed, so there are twice as many calls as for
    // construction: 4 with registered operations and 0 for the generic description.
    EXPECT_EQ(Registered::destructs, 2 * c.calls);
    std::free(source);
    std::free(destination);
  }
}

// A container of persistent elements holds canonical objects, unless the
// container or the element class registered class operations: then each
// element takes the element class's own size.
TEST_F(CanonicOps, PersistentContainerElementsAreCanonicalObjectsWithoutRegisteredOperations) {
  struct Case {
    const char* name;
    bool onContainer, onElement;
    bool canonical;
  };
  const Case cases[] = {
      {"none registered", false, false, true},
      {"the element class", false, true, false},
      {"the container class", true, false, false},
  };
  unsigned short number = 340;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDict dict;
    auto* element = dict.Add<ZrMetaPersClass>("P", ZrClassId(number++, 0), 1);
    // The size is set by hand to 24, giving the class's own elements a known size to compare with
    // that of a canonical object.
    element->SetInstanceSize(24);
    auto* desc = dict.Add<ZrMetaPersContainer>("Array", ZrClassId(number++, 0), 1);
    ASSERT_EQ(desc->SetElementDesc(element), 0);
    desc->SetSetType(3);
    desc->SetInstanceSize(8);
    desc->SetContainerOffset(8);
    if (c.onElement) element->SetClassOperations(&kRegistered);
    if (c.onContainer) desc->SetClassOperations(&kRegistered);
    auto* container = static_cast<ZrCanonicPersContainer*>(
        ZrCanonicMakePersContainer(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_NE(container, nullptr);
    auto* array = static_cast<ZrBasicArray*>(container->GetRepAddress());
    // The element size is fixed when the array is built, so the class operations must be
    // registered before the container is made. A registration on either of the two classes is
    // enough to switch to 24.
    EXPECT_EQ(array->ElementSize(), c.canonical ? uint32_t{sizeof(ZrCanonicObject)} : 24u);
    delete container;
  }
}

// The elements of a set of embedded values whose class registered class
// operations are copied and destroyed by them; a generic description's
// elements are walked member by member.
TEST_F(CanonicOps, EmbeddedSetElementsUseTheRegisteredOperations) {
  for (bool generic : {false, true}) {
    SCOPED_TRACE(generic ? "generic description" : "registered operations");
    TestDict dict;
    auto* element = LongAndString<ZrMetaNonPersClass>(dict, "E", 350);
    element->SetClassOperations(&kRegistered);
    if (generic) element->SetGeneric();
    Registered::n = OffsetOf(element, 0);
    Registered::s = OffsetOf(element, 1);
    auto* elements = dict.Add<ZrMetaNonPersClassSet>("ESet", ZrClassId(351, 0), 1);
    elements->SetElementDesc(element);
    elements->SetSetType(2);
    elements->SetItemAccessMethod(ZR_BY_VALUE);
    auto* holder = dict.Add<ZrMetaNonPersClass>("H", ZrClassId(352, 0), 1);
    auto* member = new ZrContainerMember(holder->GetBase(), nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("m"));
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetResolvedType(elements->GetOwnHandle());
    member->SetLinkState(ZR_MEMBER_LINKED);
    holder->AppendMember(member);
    ASSERT_EQ(holder->Prepare(), 0);
    void* source = ZrCanonicMakeDataBlock(holder, nullptr, nullptr);
    void* destination = ZrCanonicMakeDataBlock(holder, nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    auto& set = *reinterpret_cast<ZrSet*>(static_cast<char*>(source) + OffsetOf(holder, 0));
    for (int32_t i = 1; i <= 3; ++i) {
      // This append only makes room and returns the slot without constructing anything, so the
      // next step must build the element before its string is assigned.
      void* slot = set.AppendElement();
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(CanonicConstructor(nullptr, element, slot, 1), 0);
      Registered::N(slot) = i;
      Registered::S(slot) = ZrString(std::to_string(i).c_str());
    }
    // Counting starts after the source is filled, so that only the calls made by the assignment
    // and the destruction are seen.
    Registered::Reset();
    ASSERT_EQ(CanonicAssignment(&dict, holder, destination, source, 1, 0), 0);
    auto& copied = *reinterpret_cast<ZrSet*>(static_cast<char*>(destination) + OffsetOf(holder, 0));
    ASSERT_EQ(copied.GetNum(), 3u);
    // The destination set starts empty, so its elements are copy constructed and not assigned.
    // That is why the values read 101, 102 and 103 with registered operations, not 1001 and up.
    EXPECT_EQ(Registered::copies, generic ? 0 : 3);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Registered::N(copied.Element(i)), static_cast<int32_t>(i + 1) + (generic ? 0 : 100)) << i;
      EXPECT_EQ(Registered::S(copied.Element(i)), ZrString(std::to_string(i + 1).c_str())) << i;
    }
    holder->DestroyObject(destination);
    // The count is read before the source holder goes, so the 3 calls belong to the destination's
    // elements alone.
    EXPECT_EQ(Registered::destructs, generic ? 0 : 3);
    holder->DestroyObject(source);
  }
}

// A set of embedded values takes its element functions from its element
// class: the operations the compiled class registered, its compare
// function for sorting and searching, and the canonical operation for
// whatever it did not register (a generic description registers nothing).
// The set's own appends, deletes and clear then construct, copy and destroy
// each element exactly once, also when the walkers destroy the holder.
TEST_F(CanonicOps, ASetOfEmbeddedValuesTakesItsElementFunctionsFromTheElementClass) {
  struct Case {
    const char* name;
    const ZrClassOperations* ops;
    bool generic;
    bool registered, sortable;
  };
  // The generic case registers a full table, including a compare function, and still ends up with
  // none of it. Leaving out just the compare function costs only sorting and searching.
  const Case cases[] = {
      {"registered with compare", &kRegisteredWithCompare, false, true, true},
      {"registered without compare", &kRegistered, false, true, false},
      {"generic description", &kRegisteredWithCompare, true, false, false},
      {"nothing registered", nullptr, false, false, false},
  };
  unsigned short number = 360;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDict dict;
    auto* element = LongAndString<ZrMetaNonPersClass>(dict, "E", number);
    if (c.ops != nullptr) element->SetClassOperations(c.ops);
    if (c.generic) element->SetGeneric();
    Registered::n = OffsetOf(element, 0);
    Registered::s = OffsetOf(element, 1);
    uint32_t at = 0;
    auto* holder = SetHolder(dict, element, number + 1, at);
    // The element, its set and its holder used up three class numbers.
    number += 3;
    Registered::Reset();
    void* block = ZrCanonicMakeDataBlock(holder, nullptr, nullptr);
    ASSERT_NE(block, nullptr);
    auto& set = *reinterpret_cast<ZrSet*>(static_cast<char*>(block) + at);
    EXPECT_EQ(set.GetElementType(), element);
    const ZrElementFunctions& functions = set.GetElementFunctions();
    if (c.registered) {
      EXPECT_EQ(functions.construct, &Registered::Construct);
      EXPECT_EQ(functions.destruct, &Registered::Destruct);
      EXPECT_EQ(functions.assign, &Registered::Assign);
      EXPECT_EQ(functions.copy, &Registered::Copy);
    } else {
      // The table holds markers in place of the class's functions, so code must test for a marker
      // before it treats an entry as a registered operation.
      EXPECT_TRUE(ZrIsCanonicElementMarker(functions.construct));
      EXPECT_TRUE(ZrIsCanonicElementMarker(functions.destruct));
      EXPECT_TRUE(ZrIsCanonicElementMarker(functions.assign));
      EXPECT_TRUE(ZrIsCanonicElementMarker(functions.copy));
    }
    EXPECT_EQ(functions.compare, c.sortable ? &Registered::Compare : nullptr);
    // New elements are constructed: 42 by the registered constructor, 0
    // and an empty string canonically.
    const int32_t values[] = {3, 1, 2};
    for (int32_t v : values) {
      // A null value asks the set for a newly constructed element, unlike the bare append in the
      // test before, which leaves construction to the caller.
      ASSERT_EQ(set.baseAppend(nullptr), 0);
      void* added = set.Element(set.GetNum() - 1);
      EXPECT_EQ(Registered::N(added), c.registered ? 42 : 0);
      EXPECT_EQ(Registered::S(added), ZrString(""));
      Registered::N(added) = v;
      Registered::S(added) = ZrString(std::to_string(v).c_str());
    }
    EXPECT_EQ(Registered::constructs, c.registered ? 3 : 0);
    // An appended value is copied: its string is the element's own.
    std::vector<char> local(element->GetInstanceSize());
    // The bytes of the vector are no object yet, and the set will copy from the string in them, so
    // the value is constructed first and destroyed again further down.
    ASSERT_EQ(CanonicConstructor(nullptr, element, local.data(), 1), 0);
    Registered::N(local.data()) = 4;
    Registered::S(local.data()) = ZrString("four");
    ASSERT_EQ(set.baseAppend(local.data()), 0);
    Registered::S(local.data()) = ZrString("changed");
    void* copied = set.Element(3);
    // The value 4 gains 100 from the registered copy. The string still reads "four" although the
    // local one was changed after the append.
    EXPECT_EQ(Registered::N(copied), c.registered ? 104 : 4);
    EXPECT_EQ(Registered::S(copied), ZrString("four"));
    EXPECT_EQ(Registered::copies, c.registered ? 1 : 0);
    // A get assigns the element to the caller's value.
    ASSERT_EQ(set.Seek(0, ZrSTART), 0);
    // The element at position 0 holds 3, so the registered assignment gives 1003. The target must
    // be a live object, because its old string is assigned over.
    ASSERT_EQ(set.baseGet(local.data()), 0);
    EXPECT_EQ(Registered::N(local.data()), c.registered ? 1003 : 3);
    EXPECT_EQ(Registered::S(local.data()), ZrString("3"));
    // Called on the class itself, the walker goes through the members and not through the
    // registered operations. The count of destroyed elements below therefore doesn't include this
    // value.
    ASSERT_EQ(CanonicDestructor(nullptr, element, local.data(), 1), 0);
    // Sorting and searching need the class's compare function.
    std::vector<char> key(element->GetInstanceSize());
    // The key's string is never constructed, which is enough because the compare function reads
    // only the long.
    Registered::N(key.data()) = 3;
    uint32_t position = 99;
    if (c.sortable) {
      ASSERT_EQ(set.Sort(nullptr), 0);
      std::vector<int32_t> order;
      for (uint32_t i = 0; i < set.GetNum(); ++i) order.push_back(Registered::N(set.Element(i)));
      // The values 3, 1, 2 and 104 come out in ascending order. The string is checked with its
      // number, since an element has to move as a whole.
      EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 104}));
      EXPECT_EQ(Registered::S(set.Element(2)), ZrString("3"));
      EXPECT_EQ(set.Search(key.data(), position, nullptr), 0);
      EXPECT_EQ(position, 2u);
    } else {
      // Without a compare function, both calls answer -2106 instead of falling back to some order
      // of their own.
      EXPECT_EQ(set.Sort(nullptr), -2106);
      EXPECT_EQ(set.Search(key.data(), position, nullptr), -2106);
    }
    // A delete destroys its element; destroying the holder destroys the
    // other three once each.
    ASSERT_EQ(set.Seek(0, ZrSTART), 0);
    // The element at the current position is removed and destroyed at once, so the seek before it
    // decides which one goes.
    ASSERT_EQ(set.Delete(0), 0);
    EXPECT_EQ(set.GetNum(), 3u);
    EXPECT_EQ(Registered::destructs, c.registered ? 1 : 0);
    holder->DestroyObject(block);
    // One element went with the delete and three with the holder, so 1 + 3 = 4. A higher number
    // would mean that the set and the walker both destroyed the same element.
    EXPECT_EQ(Registered::destructs, c.registered ? 4 : 0);
  }
}

// Setting a set up for no element class changes nothing.
TEST_F(CanonicOps, SettingUpASetForNoElementClassChangesNothing) {
  ZrStringLSet strings;
  // This is a copy of the function table, not a reference to it. A reference would follow the
  // set's table and the comparisons would hold whatever happened.
  const ZrElementFunctions before = strings.GetElementFunctions();
  // The cast gives the null a type, so that the call for a class description is meant. The answer
  // is 1, while the set keeps its own string functions and still has no element class.
  EXPECT_EQ(strings.SetupForType(static_cast<ZrMetaType*>(nullptr)), 1);
  EXPECT_EQ(strings.GetElementFunctions().copy, before.copy);
  EXPECT_EQ(strings.GetElementFunctions().destruct, before.destruct);
  EXPECT_EQ(strings.GetElementType(), nullptr);
}
