// Tests of storing and loading object data over a test transaction
// resource: a class holding basic arrays, a text, an embedded class and
// pointers round-trips; sets of references keep their length with blank
// bytes, keep their old elements when a load fails and hold one link per
// element once loaded; sets of embedded objects refuse too many elements
// before reading any; sets of basic values; an empty class image; the
// typed stream of basic types; on-demand references within and across
// databases, sets of them and persistent containers; the transaction rules
// of referenced objects and sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "sessionroot.h"
#include "testconfig.h"
#include "zrbasiccont.h"
#include "zrblob.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrstreambuf.h"
#include "zrtypemgr.h"

namespace {

// Shared last step of AddTyped and AddLinked. The members are built in memory, so the name and the
// linked state are filled in here before the class takes the member. The tests then call Prepare
// on the class, which needs its members in place.
ZrMember* Prepared(ZrMember* member, ZrMetaClass* cls, const char* name) {
  member->SetName(ZrString(name));
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

// A basic type of the type `type`, outside any dictionary.
struct BasicType : ZrMetaBasicType {
  explicit BasicType(char type) { SetTypeId(type); }
};

// Adds a member of a basic type held by value. With a count above 1 it is an array inside the
// instance: AddTyped(cls, "arr", kZrTypeLong, 3) describes three consecutive longs.
ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(count);
  Prepared(member, cls, name);
  return member;
}

// Adds a member whose type is another description. The target is given as its own handle, so it
// has to be added to the dictionary first. The concrete member type is returned so that a caller
// can go on to set modifier bits on it.
template <typename T>
T* AddLinked(ZrMetaClass* cls, const char* name, ZrMetaType* target, int32_t access) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetAccessMethod(access);
  member->SetResolvedType(target->GetOwnHandle());
  Prepared(member, cls, name);
  return member;
}

// Finds a member's offset by comparing names over the member parameters. An unknown name gives
// 0xFFFFFFFF, which must not be passed on to Instance::At, because that adds it to the address
// unchecked.
uint32_t OffsetOf(ZrMetaClass* cls, const char* name) {
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    cls->GetMemberParam(param, static_cast<long>(i), ZrSTART);
    if (std::strcmp(param->GetMember()->GetName().StrGet(), name) == 0) return param->GetOffset();
  }
  return 0xFFFFFFFF;
}

// Objects the test object manager hands out by object number.
std::map<uint32_t, ZrObject*>* objects = nullptr;
// Object lookup installed with ZrSetObjectGet. Only the low word of the object id selects the
// entry; base, high word and database are ignored. An unknown number answers -2017 and leaves the
// output as it was, which a pointer member takes as a deleted target and not as a failed load.
int GetFromTable(ZrObject** out, ZrRef& ref, ZrBase*, ZrTransactionResource*, int) {
  auto found = objects->find(ref.id.low);
  if (found == objects->end()) return -2017;
  *out = found->second;
  return 0;
}

// A set of references held in a vector.
class VectorSet : public ZrObjectSet {
 public:
  // The inner set only shows the sizing before a load.
  VectorSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_C, nullptr, 0, nullptr) {
    // The inner set made by the base constructor is replaced by one with pointer-sized elements,
    // and deleted first so that it does not leak. The elements themselves live in items; rep_
    // merely reacts to sizing calls, which a test reads back through GetMemorySize.
    delete rep_;
    rep_ = new ZrCSet(sizeof(ZrObject*), ZR_BY_VALUE, nullptr, 0);
  }
  // Treats the offset as an absolute index whatever seek mode is passed. The pointer is handed out
  // without taking a link on the object, which is why Unget has nothing to give back.
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= items.size()) return ERR_ZR_NOT_ALLOWED;
    *out = items[static_cast<size_t>(offset)];
    return 0;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(items.size()); }
  int Assign(ZrBase*, ZrTransaction*) override { return 0; }
  int Append(ZrObject* element, int) override {
    items.push_back(element);
    return 0;
  }
  // Moves the cursor that Delete works on. The cursor is changed even when the answer is
  // ERR_ZR_NOT_ALLOWED, so Delete may follow only a Seek that returned 0. A negative offset
  // becomes a huge index and is refused by the same comparison.
  int Seek(long offset, ZrSeekMode) override {
    cursor = static_cast<size_t>(offset);
    return cursor < items.size() ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  // Erases the element at the cursor. The cursor keeps its number and so stands on the following
  // element, or at the end if the last one was erased.
  int Delete(int) override {
    items.erase(items.begin() + static_cast<long>(cursor));
    return 0;
  }
  int Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) override { return 0; }
  void BeginCriticalSection() override {}
  void EndCriticalSection() override {}
  std::vector<ZrObject*> items;
  size_t cursor = 0;
};

// A set of on-demand references held in a vector.
class OnDemandVectorSet : public ZrObjectSet {
 public:
  explicit OnDemandVectorSet(ZrSetType type = ZrSET_C) : ZrObjectSet(ZrACCESS_ONDEMAND, type, nullptr, 0, nullptr) {}
  int odGet(ZrOnDemand& out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= items.size()) return ERR_ZR_NOT_ALLOWED;
    out = items[static_cast<size_t>(offset)];
    return 0;
  }
  int nts_Append(ZrOnDemand& element) override {
    items.push_back(element);
    return 0;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(items.size()); }
  int Clear() override {
    items.clear();
    return 0;
  }
  int Unget(ZrOnDemand&, const ZrLockSpec*, const ZrWatchSpec*) override { return 0; }
  void BeginCriticalSection() override {}
  void EndCriticalSection() override {}
  std::vector<ZrOnDemand> items;
};

// A dictionary that a database section of the configuration can name.
class NamedDict : public TestDict {
 public:
  // The logical name selects the configuration section: a dictionary named "home" reads its
  // settings from databases\home. It is set here directly, without opening a database.
  explicit NamedDict(const char* name) { logicalName_ = ZrString(name); }
  // Switches between opened and unconnected. The test of final object ids needs both, since a
  // reference is written as held while the database is not opened.
  void SetOpened(bool opened) { state_ = opened ? ZrBaseOpened : ZrBaseUnconnected; }
};

// Common ground of the tests: a dictionary, a resource that keeps the stored images by object id,
// and eight target objects numbered 501 to 508. Store writes an instance into a new image and Load
// reads that image back through a second buffer, so both directions pass through the same bytes.
class ObjectData : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the lookup function is installed, because GetFromTable dereferences this pointer
    // without a check.
    objects = &table;
    previous = ZrSetObjectGet(GetFromTable);
    target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    AddTyped(target, "n", kZrTypeLong);
    // The target class must be prepared before the objects below take its handle as their type.
    ASSERT_EQ(target->Prepare(), 0);
    for (uint32_t i = 1; i <= 8; ++i) {
      auto object = std::make_unique<ZrObject>();
      object->Assign(&dict, nullptr);
      object->SetObjectId(ZrObjId(0, 500 + i, 0));
      object->SetMetaTypeHandle(target->GetOwnHandle());
      // The table holds plain pointers while targets owns the objects. Tests may therefore erase
      // an entry to play a deleted object without destroying it.
      table[500 + i] = object.get();
      targets.push_back(std::move(object));
    }
  }
  void TearDown() override {
    // Puts back the lookup that was active before SetUp, even if a test has installed another one
    // in between, and does so before the table pointer is cleared.
    ZrSetObjectGet(previous);
    objects = nullptr;
  }

  // Stores `instance` of `cls` as a new image and answers the result.
  int Store(ZrMetaClass* cls, void* instance, ZrObjId id, ZrDepthMode depth = FLAT) {
    unsigned short exists = 0;
    // The variable count and fixed total reserve the front part of the image: one 4-byte slot per
    // variable-length member and the end offset. An empty class thus still gets 4 bytes behind the
    // 12-byte header.
    ZrPersClassBuffer buffer(&resource, id, cls->GetVariableCount(), cls->GetFixedTotal(), exists, depth);
    held.push_back(buffer.GetBufInfo());
    // An additional link is taken on the image before the local buffer ends, so that tests can go
    // on to inspect and alter its bytes through Info.
    buffer.GetBufInfo()->IncrementLinkCount();
    // The last argument is the store flags, here with bit 0x8 set. For pointer members this does
    // not replace the member's own modifier bit: a holder without that bit does not store its
    // target under SHALLOW.
    return cls->StoreData(instance, &buffer, 8);
  }
  int Load(ZrMetaClass* cls, void* instance, ZrObjId id, unsigned long flags = 0) {
    unsigned short found = 0, exists = 0;
    // This constructor opens the image that exists under the id, in contrast to the one in Store,
    // which creates one from sizes.
    ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
    // Skips the 12-byte header, so that LoadData starts at the class image.
    buffer.SetHeaderSize();
    return cls->LoadData(instance, &buffer, 0, flags);
  }
  ZrBufInfo* Info(ZrObjId id) { return resource.Find(id); }

  // Declared before the resource, which keeps its address: members are built in this order and
  // destroyed in reverse, so the dictionary outlives the resource.
  NamedDict dict{"home"};
  BufResource resource{&dict};
  ZrMetaPersClass* target = nullptr;
  std::map<uint32_t, ZrObject*> table;
  std::vector<std::unique_ptr<ZrObject>> targets;
  std::vector<ZrBufInfo*> held;
  ZrObjectGetFunc previous = nullptr;
};

// The memory of one instance of a generic class, 8-aligned.
struct Instance {
  std::vector<uint64_t> words;
  // Rounds down to whole words and adds eight, which covers the remainder and leaves room behind
  // it: 20 bytes give 2 + 8 = 10 words, or 80 bytes. The words start as zero, so pointer members
  // begin as null, but class-type members such as ZrString still have to be constructed in place.
  explicit Instance(ZrMetaClass* cls) : words(cls->GetInstanceSize() / 8 + 8) {}
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
  template <typename T>
  T& At(uint32_t offset) {
    // Neither type nor range is checked; the offset has to come from the prepared class, and T has
    // to match the member there.
    return *reinterpret_cast<T*>(Bytes() + offset);
  }
};

// Reads four bytes of an image, low byte first, independent of the host's byte order: 07 00 00 00
// gives 7. A range outside the image gives 0xFFFFFFFF, so a comparison with an expected small
// value fails instead of reading through null.
uint32_t Word(ZrBufInfo* info, uint32_t at) {
  unsigned char* p = info->ImageAt(at, 4);
  return p == nullptr ? 0xFFFFFFFF : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Uses a class without a compiled layout, so Prepare works out the offsets and the test asks for
// them with OffsetOf. Text and embedded members are reached by adding the inner offset to that of
// the embedded object.
TEST_F(ObjectData, MembersOfEveryKindRoundTrip) {
  auto* emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(301, 1), 1);
  AddTyped(emb, "s", kZrTypeShort);
  AddTyped(emb, "word", kZrTypeString);
  auto* cls = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(302, 1), 1);
  AddTyped(cls, "arr", kZrTypeLong, 3);
  AddTyped(cls, "text", kZrTypeString);
  AddLinked<ZrNonPersClassMember>(cls, "emb", emb, ZR_BY_VALUE);
  AddLinked<ZrPersClassMember>(cls, "ptr", target, ZR_BY_POINTER)->SetModifierBits(0x8);
  AddLinked<ZrPersClassMember>(cls, "none", target, ZR_BY_POINTER);
  ASSERT_EQ(cls->Prepare(), 0);
  // emb was not prepared by the test itself; preparing the class that embeds it must have done so,
  // which the offsets taken from emb below depend on.
  ASSERT_EQ(emb->GetLinkState(), 2);

  const uint32_t embText = OffsetOf(emb, "word");
  // Instance supplies zeroed bytes and no objects. Both texts must exist before one is assigned or
  // loaded into, and destruct has to match this list, since the vector of words runs no
  // destructors for them.
  auto construct = [&](Instance& in) {
    new (&in.At<ZrString>(OffsetOf(cls, "text"))) ZrString();
    new (&in.At<ZrString>(OffsetOf(cls, "emb") + embText)) ZrString();
  };
  auto destruct = [&](Instance& in) {
    in.At<ZrString>(OffsetOf(cls, "text")).~ZrString();
    in.At<ZrString>(OffsetOf(cls, "emb") + embText).~ZrString();
  };
  Instance out(cls), in(cls);
  construct(out);
  construct(in);
  int32_t* arr = &out.At<int32_t>(OffsetOf(cls, "arr"));
  arr[0] = 7;
  arr[1] = -8;
  arr[2] = 9;
  out.At<ZrString>(OffsetOf(cls, "text")) = ZrString("hello");
  out.At<int16_t>(OffsetOf(cls, "emb") + OffsetOf(emb, "s")) = 321;
  out.At<ZrString>(OffsetOf(cls, "emb") + embText) = ZrString("inner");
  out.At<ZrObject*>(OffsetOf(cls, "ptr")) = table[503];
  // A null pointer member must come back as null and not be looked up as object number 0, which
  // the table does not hold.
  out.At<ZrObject*>(OffsetOf(cls, "none")) = nullptr;

  ZrObjId id(0, 1, 0);
  ASSERT_EQ(Store(cls, out.Bytes(), id), 0);
  ASSERT_EQ(Load(cls, in.Bytes(), id), 0);
  int32_t* back = &in.At<int32_t>(OffsetOf(cls, "arr"));
  EXPECT_EQ(back[0], 7);
  EXPECT_EQ(back[1], -8);
  EXPECT_EQ(back[2], 9);
  EXPECT_STREQ(in.At<ZrString>(OffsetOf(cls, "text")).StrGet(), "hello");
  EXPECT_EQ(in.At<int16_t>(OffsetOf(cls, "emb") + OffsetOf(emb, "s")), 321);
  EXPECT_STREQ(in.At<ZrString>(OffsetOf(cls, "emb") + embText).StrGet(), "inner");
  EXPECT_EQ(in.At<ZrObject*>(OffsetOf(cls, "ptr")), table[503]);
  EXPECT_EQ(in.At<ZrObject*>(OffsetOf(cls, "none")), nullptr);

  // A deleted target leaves the pointer null and succeeds; a damaged one
  // is -2621.
  table.erase(503);
  // Reset by hand, since the earlier load left the old address here and the check below would
  // otherwise not show what a load with a missing target yields.
  in.At<ZrObject*>(OffsetOf(cls, "ptr")) = nullptr;
  EXPECT_EQ(Load(cls, in.Bytes(), id), 0);
  EXPECT_EQ(in.At<ZrObject*>(OffsetOf(cls, "ptr")), nullptr);
  // Replaces the table lookup for the rest of the test; TearDown puts back the function from
  // before SetUp. The code -2611 is reported by the load as -2621.
  ZrSetObjectGet([](ZrObject** out, ZrRef&, ZrBase*, ZrTransactionResource*, int) {
    *out = nullptr;
    return -2611;
  });
  EXPECT_EQ(Load(cls, in.Bytes(), id), -2621);
  destruct(out);
  destruct(in);
}

// No member is read, so a null instance is accepted. The image is the 12-byte header and one end
// offset: 16 bytes in all, with the offset 4 counted from the end of the header.
TEST_F(ObjectData, EmptyClassImage) {
  auto* cls = dict.Add<ZrMetaPersClass>("Empty", ZrClassId(303, 1), 1);
  ASSERT_EQ(cls->Prepare(), 0);
  ZrObjId id(0, 2, 0);
  ASSERT_EQ(Store(cls, nullptr, id), 0);
  EXPECT_EQ(Info(id)->dataLength, 16u);
  EXPECT_EQ(Word(Info(id), 12), 4u);
}

TEST_F(ObjectData, ReferenceSetsKeepTheirLength) {
  auto* setDesc = dict.Add<ZrMetaPersClassSet>("TargetIndirectCSet", ZrClassId(304, 1), 1);
  setDesc->SetSetType(1);
  auto* cls = dict.Add<ZrMetaPersClass>("Holder", ZrClassId(305, 1), 1);
  AddLinked<ZrContainerMember>(cls, "refs", setDesc, ZR_BY_VALUE);
  ASSERT_EQ(cls->Prepare(), 0);
  // The set object itself is passed as the holder's instance below, which works only if the set
  // member lies at offset 0.
  ASSERT_EQ(OffsetOf(cls, "refs"), 0u);

  VectorSet out;
  // Ten elements are expected and seven are held, so the store pads for the three others: 3 * 14 =
  // 42 zero bytes behind the references.
  out.SetExpectedNum(10);
  for (uint32_t i = 1; i <= 7; ++i) out.items.push_back(table[500 + i]);
  ZrObjId id(0, 3, 0);
  ASSERT_EQ(Store(cls, &out, id), 0);
  ZrBufInfo* info = Info(id);
  // Header, slot 12 and end offset, then count 7, seven references, 42 zeros.
  const uint32_t data = 12 + 8;
  // Offsets are counted from the end of the header. The set's slot and the end offset take 8
  // bytes, so the set data starts at 8, which is byte 20 of the image.
  EXPECT_EQ(Word(info, 12), 8u);
  // The end offset includes the blank bytes: 8 + 4 + 98 + 42 = 152. With the 12-byte header that
  // makes a data length of 164.
  EXPECT_EQ(Word(info, 16), 8u + 4 + 7 * 14 + 42);
  EXPECT_EQ(Word(info, data), 7u);
  EXPECT_EQ(info->dataLength, data + 4 + 7 * 14 + 42);
  unsigned char* blanks = info->ImageAt(data + 4 + 7 * 14, 42);
  ASSERT_NE(blanks, nullptr);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(blanks[i], 0) << i;

  VectorSet in;
  in.items.push_back(table[508]);  // old contents, replaced on success
  // No refresh flag is passed, yet the old element is gone afterwards. The seven references are
  // read by count, so the blank bytes do not turn into elements.
  ASSERT_EQ(Load(cls, &in, id), 0);
  EXPECT_GE(in.GetMemorySize(), 8u);  // sized for the old and the new elements
  ASSERT_EQ(in.items.size(), 7u);
  EXPECT_EQ(in.items[0], table[501]);
  EXPECT_EQ(in.items[6], table[507]);

  // A damaged image (the count promises more than it holds) keeps the old
  // elements.
  unsigned char* count = info->ImageAt(data, 4);
  // Changing the low byte is enough, as the count was 7 and its upper bytes are zero. It now
  // announces nine references while the shortened image ends after three, so the load runs out of
  // data partway.
  count[0] = 9;
  info->dataLength = data + 4 + 3 * 14;
  VectorSet damaged;
  damaged.items.push_back(table[508]);
  EXPECT_EQ(Load(cls, &damaged, id), -2025);
  // The references that could still be read must not be left in the set: after a failure it holds
  // exactly what it held before.
  ASSERT_EQ(damaged.items.size(), 1u);
  EXPECT_EQ(damaged.items[0], table[508]);
}

// Both kinds of value set are stored through a holder class with a single container member, so the
// ZrCSet can be passed as the instance itself. The element size given to each ZrCSet must fit the
// element type: the instance size of the embedded class, or 4 for a long.
TEST_F(ObjectData, SetsOfEmbeddedObjectsAndBasicValues) {
  auto* emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(306, 1), 1);
  AddTyped(emb, "l", kZrTypeLong);
  auto* embSet = dict.Add<ZrMetaNonPersClassSet>("EmbCSet", ZrClassId(307, 1), 1);
  embSet->SetSetType(1);
  ASSERT_EQ(embSet->SetElementDesc(emb), 0);
  auto* longSet = dict.Add<ZrMetaTypeSet>("longCSet", ZrClassId(308, 1), 1);
  longSet->SetSetType(1);
  longSet->SetTypeId(kZrTypeLong);
  auto* embHolder = dict.Add<ZrMetaPersClass>("EmbHolder", ZrClassId(309, 1), 1);
  AddLinked<ZrContainerMember>(embHolder, "set", embSet, ZR_BY_VALUE);
  auto* longHolder = dict.Add<ZrMetaPersClass>("LongHolder", ZrClassId(310, 1), 1);
  AddLinked<ZrContainerMember>(longHolder, "set", longSet, ZR_BY_VALUE);
  ASSERT_EQ(embHolder->Prepare(), 0);
  ASSERT_EQ(longHolder->Prepare(), 0);

  ZrCSet embOut(static_cast<uint16_t>(emb->GetInstanceSize()), ZR_BY_VALUE, nullptr, 0);
  // The long is the sole member of the embedded class and lies at its start, so the element
  // address can be written as an int32_t.
  for (int32_t v : {11, 22, 33}) *static_cast<int32_t*>(embOut.AppendElement()) = v;
  ZrObjId embId(0, 4, 0);
  ASSERT_EQ(Store(embHolder, &embOut, embId), 0);
  ZrCSet embIn(static_cast<uint16_t>(emb->GetInstanceSize()), ZR_BY_VALUE, nullptr, 0);
  ASSERT_EQ(Load(embHolder, &embIn, embId), 0);
  ASSERT_EQ(embIn.GetNum(), 3u);
  EXPECT_EQ(*static_cast<int32_t*>(embIn.Element(2)), 33);

  // 0x8000 announced elements in an array set: refused before any is read.
  ZrBufInfo* info = Info(embId);
  // The count follows the 12-byte header, the member's slot and the end offset: 12 + 4 + 4 = 20.
  unsigned char* count = info->ImageAt(20, 4);
  // Low byte first, 00 80 over the old count of 3 gives 0x8000, or 32768; the two upper bytes are
  // zero already.
  count[0] = 0x00;
  count[1] = 0x80;
  ZrCSet tooMany(static_cast<uint16_t>(emb->GetInstanceSize()), ZR_BY_VALUE, nullptr, 0);
  EXPECT_EQ(Load(embHolder, &tooMany, embId), -2025);
  EXPECT_EQ(tooMany.GetNum(), 0u);

  ZrCSet longOut(4, ZR_BY_VALUE, nullptr, 0);
  for (int32_t v : {5, -6}) *static_cast<int32_t*>(longOut.AppendElement()) = v;
  ZrObjId longId(0, 5, 0);
  ASSERT_EQ(Store(longHolder, &longOut, longId), 0);
  ZrCSet longIn(4, ZR_BY_VALUE, nullptr, 0);
  ASSERT_EQ(Load(longHolder, &longIn, longId), 0);
  ASSERT_EQ(longIn.GetNum(), 2u);
  EXPECT_EQ(*static_cast<int32_t*>(longIn.Element(1)), -6);
}

// Counts of a kernel set of basic values or of embedded objects that the
// rest of the image cannot hold (every element takes at least a byte, an
// embedded image at least its end offset) come from a damaged record: they
// are refused before the set is sized or an element is made.
TEST_F(ObjectData, KernelSetCountsTheImageCannotHoldAreRefusedBeforeTheSetIsSized) {
  auto* emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(306, 1), 1);
  AddTyped(emb, "l", kZrTypeLong);
  auto* none = dict.Add<ZrMetaNonPersClass>("NoMembers", ZrClassId(311, 1), 1);
  auto* embSet = dict.Add<ZrMetaNonPersClassSet>("EmbLSet", ZrClassId(307, 1), 1);
  embSet->SetSetType(2);
  ASSERT_EQ(embSet->SetElementDesc(emb), 0);
  auto* noneSet = dict.Add<ZrMetaNonPersClassSet>("NoMembersLSet", ZrClassId(312, 1), 1);
  noneSet->SetSetType(2);
  ASSERT_EQ(noneSet->SetElementDesc(none), 0);
  auto* longSet = dict.Add<ZrMetaTypeSet>("longLSet", ZrClassId(308, 1), 1);
  longSet->SetSetType(2);
  longSet->SetTypeId(kZrTypeLong);
  // The sets hold their elements by value: an embedded object's slot holds
  // its class's instance (at least the 4 bytes the values written take).
  struct Case {
    const char* name;
    ZrMetaType* set;
    ZrMetaType* element;
  };
  const Case cases[] = {
      {"embedded objects", embSet, emb},
      {"embedded objects without members", noneSet, none},
      {"basic values", longSet, nullptr},
  };
  uint32_t serial = 40;
  for (const Case& c : cases) {
    auto* holder = dict.Add<ZrMetaPersClass>("Holder", ZrClassId(static_cast<uint16_t>(320 + serial), 1), 1);
    AddLinked<ZrContainerMember>(holder, "set", c.set, ZR_BY_VALUE);
    ASSERT_EQ(holder->Prepare(), 0);
    const uint32_t instance = c.element != nullptr ? c.element->GetInstanceSize() : 0;
    const uint16_t elementSize = static_cast<uint16_t>(instance > 4 ? instance : 4);
    ZrLSet out(elementSize, ZR_BY_VALUE, nullptr, 0);
    for (int32_t v : {11, 22}) *static_cast<int32_t*>(out.AppendElement()) = v;
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(Store(holder, &out, id), 0);
    // Header, the holder's offset table (slot and end), then the count.
    unsigned char* count = Info(id)->ImageAt(20, 4);
    ASSERT_NE(count, nullptr);
    for (uint32_t n : {0x100u, 0x1000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << c.name << " count " << n);
      for (int k = 0; k < 4; ++k) count[k] = static_cast<unsigned char>(n >> (8 * k));
      ZrLSet in(elementSize, ZR_BY_VALUE, nullptr, 0);
      EXPECT_EQ(Load(holder, &in, id), -2025);
      EXPECT_EQ(in.GetNum(), 0u);
      EXPECT_LT(in.GetMemorySize(), 0x100u);
    }
    for (int k = 0; k < 4; ++k) count[k] = k == 0 ? 2 : 0;
    ZrLSet whole(elementSize, ZR_BY_VALUE, nullptr, 0);
    ASSERT_EQ(Load(holder, &whole, id), 0);
    EXPECT_EQ(whole.GetNum(), 2u);
  }
}

TEST_F(ObjectData, StreamBuffer) {
  BasicType blobType(kZrTypeBlob);
  BasicType textType(kZrTypeString);
  ZrObjId id(0, 6, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  ZrStreamBuffer blobs(&buffer, &blobType);
  ZrStreamBuffer texts(&buffer, &textType);
  EXPECT_EQ(blobs.Put(ZrString("x")), -2037);
  EXPECT_EQ(blobs.Put(ZrBoolean{1}), -2037);
  EXPECT_EQ(texts.FlushedPut(reinterpret_cast<const unsigned char*>("x"), 1), -2037);
  EXPECT_EQ(blobs.Put(reinterpret_cast<const unsigned char*>("x"), 1), -2999);
  EXPECT_EQ(blobs.Flush(), 0);
  unsigned char hundred[100];
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<unsigned char>(i);
  const uint32_t start = buffer.GetPosition();
  EXPECT_EQ(blobs.FlushedPut(hundred, 100), 0);
  EXPECT_EQ(texts.Put(ZrString("tail")), 0);

  buffer.SetPos(start);
  unsigned long length = 0;
  EXPECT_EQ(blobs.GetLen(length), 0);
  EXPECT_EQ(length, 100u);
  unsigned char small[10];
  std::memset(small, 0xEE, sizeof(small));
  length = sizeof(small);
  EXPECT_EQ(blobs.Get(small, length), -2002);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(small[0], 0xEE);
  buffer.SetPos(start);
  unsigned char big[128] = {};
  length = sizeof(big);
  EXPECT_EQ(blobs.Get(big, length), 0);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(big[99], 99);
  ZrString tail;
  EXPECT_EQ(texts.Get(tail), 0);
  EXPECT_STREQ(tail.StrGet(), "tail");
  unsigned long untouched = 7;
  EXPECT_EQ(texts.GetLen(untouched), 0);
  EXPECT_EQ(untouched, 7u);
}

// A read that the image cannot satisfy, at its end or for a value stored
// longer than the rest of the image, is a corrupted buffer.
TEST_F(ObjectData, StreamReadsThatTheImageCannotHoldAreCorrupted) {
  BasicType blobType(kZrTypeBlob);
  BasicType textType(kZrTypeString);
  BasicType flagType(kZrTypeBoolean);
  ZrObjId id(0, 16, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  ZrStreamBuffer blobs(&buffer, &blobType);
  ZrStreamBuffer texts(&buffer, &textType);
  ZrStreamBuffer flags(&buffer, &flagType);
  unsigned char hundred[100];
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<unsigned char>(i);
  const uint32_t start = buffer.GetPosition();
  ASSERT_EQ(blobs.FlushedPut(hundred, 100), 0);
  ASSERT_EQ(texts.Put(ZrString("tail")), 0);
  ASSERT_EQ(flags.Put(ZrBoolean{1}), 0);
  const uint32_t end = buffer.GetPosition();

  // Read back in order, the last value included.
  buffer.SetPos(start);
  unsigned char bytes[128] = {};
  unsigned long length = sizeof bytes;
  EXPECT_EQ(blobs.Get(bytes, length), 0);
  EXPECT_EQ(length, 100u);
  ZrString text;
  EXPECT_EQ(texts.Get(text), 0);
  EXPECT_STREQ(text.StrGet(), "tail");
  ZrBoolean flag = 0;
  EXPECT_EQ(flags.Get(flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(buffer.GetPosition(), end);

  // Past the blob's two length words its bytes 0, 1, 2, 3 read as a
  // length far beyond the image.
  struct Case {
    const char* what;
    uint32_t at;
    char type;
  } cases[] = {{"string at the end", end, kZrTypeString},
               {"boolean at the end", end, kZrTypeBoolean},
               {"blob at the end", end, kZrTypeBlob},
               {"string longer than the image", start + 8, kZrTypeString},
               {"blob longer than the image", start + 8, kZrTypeBlob}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(buffer.SetPos(c.at), 0);
    int result = 0;
    if (c.type == kZrTypeString) {
      ZrString past;
      result = texts.Get(past);
    } else if (c.type == kZrTypeBoolean) {
      ZrBoolean past = 0;
      result = flags.Get(past);
    } else {
      length = sizeof bytes;
      result = blobs.Get(bytes, length);
    }
    EXPECT_EQ(result, -2025);
  }
}

TEST_F(ObjectData, ContainerSetsWithoutHandlerAndTheContainerPreLink) {
  ZrMetaContainerSet containerSet;
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  // Without a factory row there is no container handler, and the call ends with -2999 before the
  // null container matters.
  EXPECT_EQ(containerSet.StoreData(nullptr, &buffer, 0), -2999);
  EXPECT_EQ(containerSet.LoadData(nullptr, &buffer, 0, 0), -2999);
  ZrMetaPersContainer container;
  EXPECT_EQ(container.PreLinkWith(nullptr), -2084);
  ZrMetaBasicType element;
  element.SetClassId(ZrClassId(400, 2));
  // Pre-linking takes over the class id of the element description; a null description is -2084.
  EXPECT_EQ(container.PreLinkWith(&element), 0);
  EXPECT_EQ(container.GetElementClassId().number, 400);
}

namespace {

// A container handler over std::vector<int32_t>, and basic values held as
// std::string written through the typed stream.
class VectorHandler : public ZrContainerHandler {
 public:
  using Values = std::vector<int32_t>;
  // Basic values arrive here as std::string. The stream's own result is passed on, which is how a
  // blob type ends up reporting -2037 for a text.
  int StoreValue(ZrMetaType*, void* value, ZrStreamBuffer* stream) override {
    return stream->Put(ZrString(static_cast<std::string*>(value)->c_str()));
  }
  int LoadValue(ZrMetaType*, void* value, ZrStreamBuffer* stream) override {
    ZrString text;
    int result = stream->Get(text);
    *static_cast<std::string*>(value) = text.StrGet();
    return result;
  }
  // The address points into the vector and is valid until the vector next changes, so it must be
  // used before an insert or Empty.
  int GetElement(ZrMetaType*, void* container, unsigned long index, void*& element) override {
    Values& values = *static_cast<Values*>(container);
    if (index >= values.size()) return ERR_ZR_NOT_ALLOWED;
    element = &values[index];
    return 0;
  }
  // Hands out the same spare slot on each call. That is enough because InsertElement copies the
  // value into the vector before the next element is asked for.
  int NewElement(ZrMetaType*, void*, void*& element) override {
    element = &spare;
    return 0;
  }
  int InsertElement(ZrMetaType*, void* container, void* element) override {
    static_cast<Values*>(container)->push_back(*static_cast<int32_t*>(element));
    return 0;
  }
  // Records the count told before loading, so the test can compare it with the number stored.
  int AnnounceCount(ZrMetaType*, void*, unsigned long count) override {
    announced = count;
    return 0;
  }
  int Bind(ZrMetaType*, void*, ZrBase* base) override {
    bound = base;
    return 0;
  }
  int GetCount(ZrMetaType*, void* container, unsigned long& count) override {
    count = static_cast<Values*>(container)->size();
    return 0;
  }
  int Empty(ZrMetaType*, void* container) override {
    static_cast<Values*>(container)->clear();
    return 0;
  }
  int32_t spare = 0;
  unsigned long announced = 0;
  ZrBase* bound = nullptr;
};

// A set of longs whose values a VectorHandler holds.
struct HandlerLongSet {
  HandlerLongSet() {
    row.containerHandler = &handler;
    set.SetTypeId(kZrTypeLong);
    set.BindFactoryRow(&row);
  }
  VectorHandler handler;
  ZrFactoryTab row{};
  ZrMetaTypeSet set;
};

}  // namespace

TEST_F(ObjectData, ContainerHandlerSetsAndBasicTypes) {
  HandlerLongSet longs;
  VectorHandler& handler = longs.handler;
  ZrFactoryTab& row = longs.row;
  ZrMetaTypeSet& set = longs.set;
  ZrObjId id(0, 8, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  VectorHandler::Values out{4, -5, 6};
  const uint32_t start = buffer.GetPosition();
  EXPECT_EQ(set.StoreData(&out, &buffer, 0), 0);
  EXPECT_EQ(handler.bound, &dict);
  EXPECT_EQ(Word(buffer.GetBufInfo(), start), 3u);
  buffer.SetPos(start);
  VectorHandler::Values in{99};
  EXPECT_EQ(set.LoadData(&in, &buffer, 0, 1), 0);  // refresh: emptied first
  EXPECT_EQ(in, out);
  EXPECT_EQ(handler.announced, 3u);

  // Embedded-class sets need their element class; container sets a handler.
  ZrMetaNonPersClassSet embeddedSet;
  embeddedSet.BindFactoryRow(&row);
  buffer.SetPos(start);
  EXPECT_EQ(embeddedSet.StoreData(&out, &buffer, 0), -2003);
  EXPECT_EQ(Word(buffer.GetBufInfo(), start), 0u);
  ZrMetaContainerSet containerSet;
  EXPECT_EQ(containerSet.StoreData(&out, &buffer, 0), -2999);

  // A basic type with a handler writes through the typed stream.
  BasicType text(kZrTypeString);
  text.BindFactoryRow(&row);
  std::string value = "streamed";
  buffer.SetPos(start);
  EXPECT_EQ(text.StoreData(&value, &buffer, 0), 0);
  buffer.SetPos(start);
  std::string back;
  EXPECT_EQ(text.LoadData(&back, &buffer, 0, 0), 0);
  EXPECT_EQ(back, "streamed");
  BasicType blob(kZrTypeBlob);
  blob.BindFactoryRow(&row);
  EXPECT_EQ(blob.StoreData(&value, &buffer, 0), -2037);
}

// A handler's set of basic values whose count the rest of the image cannot
// hold (each value takes at least its stored length) is refused before the
// handler hears of the count or is asked for an element.
TEST_F(ObjectData, ContainerHandlerValueSetCountsTheImageCannotHoldAreRefused) {
  HandlerLongSet longs;
  VectorHandler& handler = longs.handler;
  ZrMetaTypeSet& set = longs.set;
  ZrObjId id(0, 9, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  VectorHandler::Values out{4, -5};
  const uint32_t start = buffer.GetPosition();
  ASSERT_EQ(set.StoreData(&out, &buffer, 0), 0);
  unsigned char* count = buffer.GetBufInfo()->ImageAt(start, 4);
  ASSERT_NE(count, nullptr);
  for (uint32_t n : {3u, 0x100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "count " << n);
    for (int k = 0; k < 4; ++k) count[k] = static_cast<unsigned char>(n >> (8 * k));
    handler.announced = 0;
    buffer.SetPos(start);
    VectorHandler::Values in;
    EXPECT_EQ(set.LoadData(&in, &buffer, 0, 0), -2025);
    EXPECT_EQ(handler.announced, 0u);
    EXPECT_TRUE(in.empty());
  }
  for (int k = 0; k < 4; ++k) count[k] = k == 0 ? 2 : 0;
  buffer.SetPos(start);
  VectorHandler::Values in;
  ASSERT_EQ(set.LoadData(&in, &buffer, 0, 0), 0);
  EXPECT_EQ(in, out);
}

namespace {

// An object of a class with a compiled layout that holds a member of every
// kind: a basic array, an embedded object, a pointer and a null pointer, an
// on-demand reference, sets of references and of on-demand references, a
// set of embedded objects and a set of basic values.
struct Everything {
  // The declaration order has to agree with the fields array in EverythingOffsets and with the
  // order in which the test adds the members.
  int32_t arr[3] = {};
  int32_t emb[2] = {};  // the embedded class: one long at 0
  ZrObject* ptr = nullptr;
  ZrObject* none = nullptr;
  ZrOnDemand od;
  VectorSet refs;
  OnDemandVectorSet odRefs;
  // The element size 8 is the size of the embedded class, which occupies two int32_t words
  // although it declares a single long.
  ZrCSet embSet{8, ZR_BY_VALUE, nullptr, 0};
  ZrCSet longSet{4, ZR_BY_VALUE, nullptr, 0};
};

// The offsets function of Everything's factory: members in declaration order.
int EverythingOffsets(const ZrClassIdentifier*, int, int run, void*) {
  // Offsets are taken as address differences inside a real object, since the struct holds types
  // with virtual functions. The object is static, so it is built once, on the first call.
  static Everything probe;
  const void* fields[] = {probe.arr,     &probe.emb,    &probe.ptr,    &probe.none,   &probe.od,
                          &probe.refs,   &probe.odRefs, &probe.embSet, &probe.longSet};
  // Runs 0 to 8 name the nine members; other numbers answer -1.
  if (run < 0 || run >= 9) return -1;
  return static_cast<int>(static_cast<const char*>(fields[run]) - reinterpret_cast<const char*>(&probe));
}

// Stand-ins for transactions: resources and handles only compare them.
int transactionTags[2];
ZrTransaction* const kTxA = reinterpret_cast<ZrTransaction*>(&transactionTags[0]);
ZrTransaction* const kTxB = reinterpret_cast<ZrTransaction*>(&transactionTags[1]);

// Database number 0 marks a reference within the resource's own database. Numbers 501 to 508 match
// the objects of the fixture.
ZrRef TargetRef(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(300, 1)); }

}  // namespace

// Adds descriptions for the reference, embedded and set kinds, and a way to store a value of one
// description alone, without a class around it.
class ObjectDataKinds : public ObjectData {
 protected:
  void SetUp() override {
    // Must run first: it creates and prepares the target class whose handle the on-demand
    // description takes below.
    ObjectData::SetUp();
    emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(320, 1), 1);
    AddTyped(emb, "l", kZrTypeLong);
    ASSERT_EQ(emb->Prepare(), 0);
    onDemand = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(321, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    ASSERT_EQ(onDemand->Prepare(), 0);
    refSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectCSet", ZrClassId(322, 1), 1);
    refSet->SetSetType(1);
    odSet = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandCSet", ZrClassId(323, 1), 1);
    odSet->SetSetType(1);
    // The set reaches its element description through this handle. Without it, storing and loading
    // end with -2003, as a later test shows.
    odSet->SetElementHandle(onDemand->GetOwnHandle());
    embSet = dict.Add<ZrMetaNonPersClassSet>("EmbCSet", ZrClassId(324, 1), 1);
    embSet->SetSetType(1);
    ASSERT_EQ(embSet->SetElementDesc(emb), 0);
    longSet = dict.Add<ZrMetaTypeSet>("longCSet", ZrClassId(325, 1), 1);
    longSet->SetSetType(1);
    longSet->SetTypeId(kZrTypeLong);
  }

  // Stores a lone value of `desc` at the start of a fresh image and loads
  // it back into `in`; answers the store's result.
  int StoreValue(ZrMetaType* desc, void* out, ZrObjId id, unsigned long flags = 0, ZrDepthMode depth = FLAT) {
    unsigned short exists = 0;
    // With no variable members and no fixed part the value begins right behind the 12-byte header:
    // a lone reference takes bytes 12 to 25, and a set has its count at 12 instead of 20.
    ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, depth);
    held.push_back(buffer.GetBufInfo());
    buffer.GetBufInfo()->IncrementLinkCount();
    return desc->StoreData(out, &buffer, flags);
  }
  int LoadValue(ZrMetaType* desc, void* in, ZrObjId id, unsigned long flags = 0) {
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
    buffer.SetHeaderSize();
    return desc->LoadData(in, &buffer, 0, flags);
  }

  ZrMetaNonPersClass* emb = nullptr;
  ZrMetaOnDemand* onDemand = nullptr;
  ZrMetaPersClassSet* refSet = nullptr;
  ZrMetaOnDemandSet* odSet = nullptr;
  ZrMetaNonPersClassSet* embSet = nullptr;
  ZrMetaTypeSet* longSet = nullptr;
};

TEST_F(ObjectDataKinds, AnObjectWithEveryMemberKindStoresAndLoadsBackEqual) {
  auto* cls = dict.Add<ZrMetaPersClass>("Everything", ZrClassId(330, 1), 1);
  // The offsets hook replaces the layout that Prepare would otherwise compute, so that the
  // description fits the compiled struct. It must be set before Prepare.
  cls->SetHooks(nullptr, EverythingOffsets, nullptr, nullptr);
  AddTyped(cls, "arr", kZrTypeLong, 3);
  AddLinked<ZrNonPersClassMember>(cls, "emb", emb, ZR_BY_VALUE);
  AddLinked<ZrPersClassMember>(cls, "ptr", target, ZR_BY_POINTER);
  AddLinked<ZrPersClassMember>(cls, "none", target, ZR_BY_POINTER);
  AddLinked<ZrOnDemandMember>(cls, "od", onDemand, ZR_BY_VALUE);
  AddLinked<ZrContainerMember>(cls, "refs", refSet, ZR_BY_VALUE);
  AddLinked<ZrContainerMember>(cls, "odRefs", odSet, ZR_BY_VALUE);
  AddLinked<ZrContainerMember>(cls, "embSet", embSet, ZR_BY_VALUE);
  AddLinked<ZrContainerMember>(cls, "longSet", longSet, ZR_BY_VALUE);
  ASSERT_EQ(cls->Prepare(), 0);
  Everything out;
  // The last member's offset depends on all the members before it being counted in the right
  // order, so this one comparison guards the whole layout before the struct is written through it.
  ASSERT_EQ(OffsetOf(cls, "longSet"),
            static_cast<uint32_t>(reinterpret_cast<char*>(&out.longSet) - reinterpret_cast<char*>(&out)));

  out.arr[0] = 7;
  out.arr[1] = -8;
  out.arr[2] = 0x7FFFFFFF;
  out.emb[0] = 321;
  out.ptr = table[503];
  out.od = ZrOnDemand(&resource, TargetRef(504));
  // The three sets are of different lengths, 2, 3 and 2, with a set of 3 longs behind them, so a
  // wrong slot would show up as a wrong count.
  out.refs.items = {table[501], table[502]};
  out.odRefs.items = {ZrOnDemand(&resource, TargetRef(505)), ZrOnDemand(&resource, TargetRef(506)),
                      ZrOnDemand(&resource, TargetRef(507))};
  for (int32_t v : {11, 22}) *static_cast<int32_t*>(out.embSet.AppendElement()) = v;
  for (int32_t v : {5, -6, 7}) *static_cast<int32_t*>(out.longSet.AppendElement()) = v;

  ZrObjId id(0, 40, 0);
  ASSERT_EQ(Store(cls, &out, id), 0);
  Everything in;
  in.none = table[508];  // a pointer the image holds as null is cleared
  ASSERT_EQ(Load(cls, &in, id), 0);

  EXPECT_EQ(std::vector<int32_t>(in.arr, in.arr + 3), std::vector<int32_t>(out.arr, out.arr + 3));
  EXPECT_EQ(in.emb[0], 321);
  EXPECT_EQ(in.ptr, table[503]);
  EXPECT_EQ(in.none, nullptr);
  EXPECT_TRUE(in.od.GetRef() == TargetRef(504));
  EXPECT_EQ(in.od.GetRef().classId.number, 300);
  // The image holds no resource or base; loading binds the reference to the resource it was read
  // through.
  EXPECT_EQ(in.od.GetOwnHandle().GetTransactionResource(), &resource);
  EXPECT_EQ(in.od.GetOwnHandle().GetBase(), &dict);
  EXPECT_EQ(in.refs.items, out.refs.items);
  ASSERT_EQ(in.odRefs.items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(in.odRefs.items[i].GetRef() == out.odRefs.items[i].GetRef()) << i;
    EXPECT_EQ(in.odRefs.items[i].GetOwnHandle().GetBase(), &dict) << i;
  }
  ASSERT_EQ(in.embSet.GetNum(), 2u);
  EXPECT_EQ(*static_cast<int32_t*>(in.embSet.Element(1)), 22);
  ASSERT_EQ(in.longSet.GetNum(), 3u);
  EXPECT_EQ(*static_cast<int32_t*>(in.longSet.Element(0)), 5);
  EXPECT_EQ(*static_cast<int32_t*>(in.longSet.Element(2)), 7);
}

TEST_F(ObjectDataKinds, OnDemandReferenceImage) {
  // One reference of 14 bytes: object id (high, low, base), database
  // number, class number; loading binds the reference to the resource.
  ZrOnDemand out(&resource, ZrRef(ZrObjId(0, 0x01020304, 5), 0, ZrClassId(300, 1)));
  ZrObjId id(0, 41, 0);
  ASSERT_EQ(StoreValue(onDemand, &out, id), 0);
  ZrBufInfo* info = Info(id);
  EXPECT_EQ(info->dataLength, 12u + 14u);
  ZrOnDemand in;
  ASSERT_EQ(LoadValue(onDemand, &in, id), 0);
  EXPECT_TRUE(in.GetRef() == out.GetRef());
  EXPECT_EQ(in.GetOwnHandle().GetTransactionResource(), &resource);
  EXPECT_EQ(in.GetParentHandle().GetTransactionResource(), &resource);

  // A foreign reference (database number set) loads without an own handle.
  ZrOnDemand foreign(&resource, ZrRef(ZrObjId(0, 9, 0), 3, ZrClassId(300, 1)));
  ZrObjId foreignId(0, 42, 0);
  ASSERT_EQ(StoreValue(onDemand, &foreign, foreignId), 0);
  // Built with the resource, so the check below shows that loading a foreign reference takes the
  // own handle away and keeps the parent handle.
  ZrOnDemand loaded(&resource);
  ASSERT_EQ(LoadValue(onDemand, &loaded, foreignId), 0);
  EXPECT_EQ(loaded.GetRef().database, 3);
  EXPECT_EQ(loaded.GetOwnHandle().GetTransactionResource(), nullptr);
  EXPECT_EQ(loaded.GetParentHandle().GetTransactionResource(), &resource);

  // A short image is -2025.
  info->dataLength = 12 + 10;
  EXPECT_EQ(LoadValue(onDemand, &in, id), -2025);
}

TEST_F(ObjectDataKinds, ReferencesIntoTheStoringDatabaseAreWrittenWithoutADatabaseNumber) {
  // A reference whose target database is the one being written names it
  // with the number 0, whatever number it carried from another database
  // (a foreign reference opened there, or one numbered by a store into
  // another database); loaded back it is bound to the storing database.
  NamedDict sameName("home");
  BufResource sameNameResource(&sameName);
  struct Case {
    const char* what;
    ZrTransactionResource* target;
    uint16_t carried;
  };
  const Case cases[] = {
      {"own database, number 0", &resource, 0},
      {"own database, number 3", &resource, 3},
      {"own database, number 0x7FFF", &resource, 0x7FFF},
      {"database of the same name, number 3", &sameNameResource, 3},
  };
  uint32_t serial = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrOnDemand od(&resource, ZrRef(ZrObjId(0, 504, 0), c.carried, ZrClassId(300, 1)));
    od.SetOwnHandle(c.target);
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(StoreValue(onDemand, &od, id), 0);
    ZrBufInfo* info = Info(id);
    ASSERT_EQ(info->dataLength, 12u + 14u);
    // Object id high, low, base, then the database number.
    unsigned char* number = info->ImageAt(12 + 10, 2);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number[0], 0);
    EXPECT_EQ(number[1], 0);
    ZrOnDemand in;
    ASSERT_EQ(LoadValue(onDemand, &in, id), 0);
    EXPECT_EQ(in.GetRef().database, 0);
    EXPECT_EQ(in.GetRef().id.low, 504u);
    EXPECT_EQ(in.GetOwnHandle().GetTransactionResource(), &resource);
  }
}

// A setting in the database's own section goes before the top-level one: "0" in the section with
// "1" at the top still allows foreign references. With neither set they are allowed too.
TEST_F(ObjectDataKinds, DisabledCrossDatabaseReferencesRefuseOnlyForeignOnes) {
  NamedDict other("away");
  BufResource away(&other);
  struct Case {
    const char* inSection;  // "disableNewCrossDatabaseReferences" under databases\home
    const char* topLevel;
    bool refused;
  };
  const Case cases[] = {
      {"1", nullptr, true},
      {nullptr, "1", true},
      {"0", "1", false},
      {nullptr, nullptr, false},
  };
  uint32_t serial = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inSection ? c.inSection : "-") + "/" + (c.topLevel ? c.topLevel : "-"));
    TestConfig config;
    if (c.inSection != nullptr) config.Set("databases\\home", "disableNewCrossDatabaseReferences", c.inSection);
    if (c.topLevel != nullptr) config.Set("", "disableNewCrossDatabaseReferences", c.topLevel);
    // Published for one case at a time. It is declared after the configuration it points to and so
    // ends before it.
    PublishedConfig published(&config);
    ZrOnDemand foreign(&away, TargetRef(504));
    // Each store takes a new number, so that it creates an image of its own and does not meet one
    // from an earlier case.
    const int crossResult = StoreValue(onDemand, &foreign, ZrObjId(0, ++serial, 0));
    if (c.refused)
      EXPECT_EQ(crossResult, -2201);
    else
      EXPECT_NE(crossResult, -2201);  // on to the numbering of the other database
    ZrOnDemand local(&resource, TargetRef(504));
    const ZrObjId localId(0, ++serial, 0);
    // A reference within the database is stored under each setting, also where the foreign one has
    // just been refused.
    EXPECT_EQ(StoreValue(onDemand, &local, localId), 0);
    EXPECT_EQ(Info(localId)->dataLength, 12u + 14u);
  }
}

TEST_F(ObjectDataKinds, OnDemandSetsKeepTheirLengthAndRefreshEmptiesFirst) {
  OnDemandVectorSet out;
  // Five expected, three held: two blank references of 14 bytes follow, and the data length is 12
  // + 4 + 42 + 28 = 86.
  out.SetExpectedNum(5);
  for (uint32_t i = 1; i <= 3; ++i) out.items.emplace_back(&resource, TargetRef(500 + i));
  ZrObjId id(0, 43, 0);
  ASSERT_EQ(StoreValue(odSet, &out, id), 0);
  ZrBufInfo* info = Info(id);
  EXPECT_EQ(Word(info, 12), 3u);
  EXPECT_EQ(info->dataLength, 12u + 4 + 3 * 14 + 2 * 14);
  unsigned char* blanks = info->ImageAt(12 + 4 + 3 * 14, 28);
  ASSERT_NE(blanks, nullptr);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(blanks[i], 0) << i;

  OnDemandVectorSet in;
  in.items.emplace_back(&resource, TargetRef(508));
  ASSERT_EQ(LoadValue(odSet, &in, id, 1), 0);  // refresh: the old element goes
  ASSERT_EQ(in.items.size(), 3u);
  EXPECT_TRUE(in.items[2].GetRef() == TargetRef(503));

  // Without the element description: the count 0 and -2003.
  ZrMetaOnDemandSet bare;
  // The set type is given but no element handle, so the missing element description is the one
  // thing that can fail here.
  bare.SetSetType(1);
  ZrObjId bareId(0, 44, 0);
  EXPECT_EQ(StoreValue(&bare, &out, bareId), -2003);
  EXPECT_EQ(Word(Info(bareId), 12), 0u);
  EXPECT_EQ(LoadValue(&bare, &in, bareId), -2003);

  // 0x8000 announced references in an array set: refused before any is read.
  unsigned char* count = info->ImageAt(12, 4);
  // Bytes 00 80 00 make the count 0x8000 = 32768.
  count[0] = 0x00;
  count[1] = 0x80;
  count[2] = 0x00;
  OnDemandVectorSet tooMany;
  EXPECT_EQ(LoadValue(odSet, &tooMany, id), -2025);
  EXPECT_TRUE(tooMany.items.empty());
}

TEST_F(ObjectDataKinds, OnDemandSetCountsTheImageCannotHoldAreRefusedBeforeAnyElement) {
  // Three references and two blank ones hold room for five: a larger count
  // is a damaged image, refused with -2025 before the set is sized or an
  // element is read, in an array set as in a list set.
  auto* listSet = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandLSet", ZrClassId(326, 1), 1);
  listSet->SetSetType(2);
  listSet->SetElementHandle(onDemand->GetOwnHandle());
  OnDemandVectorSet out;
  out.SetExpectedNum(5);
  for (uint32_t i = 1; i <= 3; ++i) out.items.emplace_back(&resource, TargetRef(500 + i));
  struct Case {
    ZrMetaOnDemandSet* desc;
    ZrSetType type;
    uint32_t count;
  };
  const Case cases[] = {
      {odSet, ZrSET_C, 6},       {odSet, ZrSET_C, 0x7FFF},     {listSet, ZrSET_L, 6},
      {listSet, ZrSET_L, 0x8000}, {listSet, ZrSET_L, 0x7FFFFFFF}, {listSet, ZrSET_L, 0xFFFFFFFF},
  };
  uint32_t serial = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "set type " << c.type << " count " << c.count);
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(StoreValue(c.desc, &out, id), 0);
    ZrBufInfo* info = Info(id);
    ASSERT_EQ(info->dataLength, 12u + 4 + 5 * 14);
    unsigned char* count = info->ImageAt(12, 4);
    ASSERT_NE(count, nullptr);
    for (int k = 0; k < 4; ++k) count[k] = static_cast<unsigned char>(c.count >> (8 * k));
    OnDemandVectorSet in(c.type);
    EXPECT_EQ(LoadValue(c.desc, &in, id), -2025);
    EXPECT_TRUE(in.items.empty());
    // The count the image holds loads the references and the blank ones.
    for (int k = 0; k < 4; ++k) count[k] = k == 0 ? 5 : 0;
    OnDemandVectorSet whole(c.type);
    ASSERT_EQ(LoadValue(c.desc, &whole, id), 0);
    ASSERT_EQ(whole.items.size(), 5u);
    EXPECT_TRUE(whole.items[2].GetRef() == TargetRef(503));
    EXPECT_EQ(whole.items[4].GetRef().IsValid(), 0);
  }
}

// Stores references, sets and a pointer whose resource belongs to another transaction than the
// storing one, first without transaction behaviour and then with it. The answer -4008 marks a
// refusal; where the rule is off, the test may accept another code, as later steps can end
// differently.
TEST_F(ObjectDataKinds, TransactionRulesOfReferencesAndSets) {
  SessionRoot root;
  // Same dictionary as the fixture's resource but another transaction, so a refusal can come from
  // the transaction alone and not from a different database.
  BufResource sameBaseOtherTx(&dict);
  resource.SetTransaction(kTxA);
  sameBaseOtherTx.SetTransaction(kTxB);
  NamedDict other("away");
  BufResource away(&other);
  away.SetTransaction(kTxB);
  uint32_t serial = 60;

  for (ZrTransactionBehavior behaviour : {ZrNoTransactionBehavior, ZrSingleTransaction}) {
    SCOPED_TRACE(behaviour);
    root->SetTransactionBehavior(behaviour);
    const bool checks = behaviour != ZrNoTransactionBehavior;
    // A reference within the database must belong to the storing
    // transaction, whatever the behaviour.
    ZrOnDemand local(&sameBaseOtherTx, TargetRef(504));
    EXPECT_EQ(StoreValue(onDemand, &local, ZrObjId(0, ++serial, 0)), -4008);
    // Into another database: the database's current transaction (none
    // here) must be the target's.
    ZrOnDemand foreign(&away, TargetRef(504));
    const int foreignResult = StoreValue(onDemand, &foreign, ZrObjId(0, ++serial, 0));
    if (checks)
      EXPECT_EQ(foreignResult, -4008);
    else
      EXPECT_NE(foreignResult, -4008);
    // Sets of another transaction write nothing under the rule.
    VectorSet refs;
    // Binds the set itself to the other transaction; this, and not its elements, is what the set
    // rule looks at.
    refs._Assign(&sameBaseOtherTx);
    refs.items = {table[501]};
    const ZrObjId refsId(0, ++serial, 0);
    EXPECT_EQ(StoreValue(refSet, &refs, refsId), checks ? -4008 : 0);
    // (A fresh image with its 4-byte end slot holds 16 bytes.)
    EXPECT_EQ(Info(refsId)->dataLength, checks ? 16u : 12u + 4 + 14);
    OnDemandVectorSet odRefs;
    odRefs._Assign(&sameBaseOtherTx);
    odRefs.items.emplace_back(&sameBaseOtherTx, TargetRef(502));
    // Under behaviour 0 the element, a reference within the database of
    // another transaction, is still refused.
    EXPECT_EQ(StoreValue(odSet, &odRefs, ZrObjId(0, ++serial, 0)), -4008);
    // Now the element belongs to the storing transaction while the set does not, so the result
    // depends on the set rule alone: accepted without transaction behaviour, refused with it.
    odRefs.items.back() = ZrOnDemand(&resource, TargetRef(502));
    EXPECT_EQ(StoreValue(odSet, &odRefs, ZrObjId(0, ++serial, 0)), checks ? -4008 : 0);
    // A pointer to an object of another transaction, stored with its owner.
    auto* cls = dict.Add<ZrMetaPersClass>("PtrHolder", ZrClassId(static_cast<uint16_t>(331 + serial), 1), 1);
    // The bit 0x8 together with SHALLOW makes the store follow the pointer to the object; with
    // FLAT the object would not be stored along with its owner.
    AddLinked<ZrPersClassMember>(cls, "ptr", target, ZR_BY_POINTER)->SetModifierBits(0x8);
    ASSERT_EQ(cls->Prepare(), 0);
    table[505]->SetTransactionResource(&sameBaseOtherTx);
    Instance holder(cls);
    holder.At<ZrObject*>(0) = table[505];
    const int pointerResult = Store(cls, holder.Bytes(), ZrObjId(0, ++serial, 0), SHALLOW);
    if (checks)
      EXPECT_EQ(pointerResult, -4008);
    else
      EXPECT_NE(pointerResult, -4008);
    // Taken back because sameBaseOtherTx is local and ends before the fixture's objects do; the
    // object must not keep its address.
    table[505]->SetTransactionResource(nullptr);
  }
}

namespace {

// A basic container of fixed-size elements held in a vector; an element
// taken but not completed is discarded by Delete.
class VectorContainer : public ZrBasicContainer {
 public:
  // The kind 3 passed to the base is the one the test sets with SetSetType(3) on the container
  // class. The size is the byte count of one element.
  explicit VectorContainer(uint32_t size) : ZrBasicContainer(3), size_(size) {}
  // First half of an insert: gives out a zeroed scratch element, which the loader fills. There is
  // one scratch element, so an insert must be ended by PostInsert or Delete before the next
  // begins. With refuse set it answers 2 and gives no slot.
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) override {
    if (refuse) return 2;
    pending_.assign(size_, 0);
    data = pending_.data();
    node = &node_;
    return 0;
  }
  // Second half of an insert: copies the filled scratch element to the end of the list.
  ZrBasicNode* PostInsert(ZrBasicNode*) override {
    elements.push_back(pending_);
    return nullptr;
  }
  // Drops the scratch element without touching those already completed.
  int Delete(ZrBasicNode*) override {
    pending_.clear();
    ++discarded;
    return 0;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(elements.size()); }
  int SetExpectedSize(unsigned long count) override {
    expected = count;
    return 0;
  }
  int Clear() override {
    elements.clear();
    return 0;
  }
  ZrBasicIterator* Begin() override { return new Iterator(this, 0); }
  ZrBasicIterator* End() override { return new Iterator(this, elements.size()); }
  int32_t Value(size_t i) const { return *reinterpret_cast<const int32_t*>(elements[i].data()); }

  std::vector<std::vector<unsigned char>> elements;
  unsigned long expected = 0;
  int discarded = 0;
  bool refuse = false;

 private:
  class Iterator : public ZrBasicIterator {
   public:
    Iterator(VectorContainer* owner, size_t at) : owner_(owner), at_(at) {}
    // May step up to the end position, one past the last element, and answers 1 once there.
    // Current must be used only while NotDone holds.
    int Next() override { return at_ < owner_->elements.size() ? (++at_, 0) : 1; }
    int Prev() override { return at_ > 0 ? (--at_, 0) : 1; }
    int Reset() override {
      at_ = 0;
      return 0;
    }
    void* Current() override { return owner_->elements[at_].data(); }
    int NotDone() override { return at_ < owner_->elements.size(); }
    int Advance(long) override { return 1; }
    long Difference(ZrBasicIterator*, ZrBasicIterator*) override { return 0; }
    ZrBasicIterator* Clone() override { return new Iterator(owner_, at_); }

   protected:
    ZrBasicNode* CurrentNode() override { return nullptr; }
    ZrBasicContainer* AssociatedContainer() override { return owner_; }

   private:
    VectorContainer* owner_;
    size_t at_;
  };

  uint32_t size_;
  std::vector<unsigned char> pending_;
  ZrBasicNode node_;
};

}  // namespace

TEST_F(ObjectDataKinds, PersistentContainersStoreTheirClassImageThenTheElements) {
  auto* box = dict.Add<ZrMetaPersContainer>("Box", ZrClassId(340, 1), 1);
  AddTyped(box, "n", kZrTypeLong);
  box->SetSetType(3);
  ASSERT_EQ(box->SetElementDesc(emb), 0);
  ASSERT_EQ(box->Prepare(), 0);
  // The own long takes 4 bytes and the container structure follows at 8; the pad member in Memory
  // makes the compiled struct agree with that.
  ASSERT_EQ(box->GetContainerOffset(), 8u);

  // The own members, then the container structure at its offset.
  struct Memory {
    int32_t n = 0;
    int32_t pad = 0;
    VectorContainer container{8};
  };
  Memory out;
  out.n = 99;
  for (int32_t v : {11, 22, 33}) {
    out.container.elements.emplace_back(8, 0);
    *reinterpret_cast<int32_t*>(out.container.elements.back().data()) = v;
  }
  ASSERT_EQ(box->GetContainerAddress(reinterpret_cast<ZrObject*>(&out)), &out.container);
  ZrObjId id(0, 70, 0);
  ASSERT_EQ(Store(box, &out, id), 0);
  // Header; the class image (end offset 8, n); the count 3; per element
  // its class image (end offset 8, l).
  ZrBufInfo* info = Info(id);
  // In numbers 12 + 8 + 4 + 24 = 48 bytes. Element i keeps its long at 24 + 8 * i + 4, so the
  // third one is at byte 44.
  EXPECT_EQ(info->dataLength, 12u + 8 + 4 + 3 * 8);
  EXPECT_EQ(Word(info, 12), 8u);
  EXPECT_EQ(Word(info, 16), 99u);
  EXPECT_EQ(Word(info, 20), 3u);
  EXPECT_EQ(Word(info, 24), 8u);
  EXPECT_EQ(Word(info, 28), 11u);
  EXPECT_EQ(Word(info, 44), 33u);

  Memory in;
  in.container.elements.emplace_back(8, 0);  // refreshed away
  // The flag 1 clears the container first, so the element put in beforehand does not count among
  // the three.
  ASSERT_EQ(Load(box, &in, id, 1), 0);
  EXPECT_EQ(in.n, 99);
  EXPECT_EQ(in.container.expected, 3u);
  ASSERT_EQ(in.container.GetNum(), 3u);
  EXPECT_EQ(in.container.Value(0), 11);
  EXPECT_EQ(in.container.Value(2), 33);

  // A count that the rest of the image cannot hold (each element takes at
  // least its 4-byte end offset) is damaged: refused before any element.
  unsigned char* count = info->ImageAt(20, 4);
  // Low byte first, this is 0x7FFFFFFF, the largest positive 32-bit count.
  const unsigned char damaged[] = {0xFF, 0xFF, 0xFF, 0x7F};
  std::memcpy(count, damaged, 4);
  Memory tooMany;
  EXPECT_EQ(Load(box, &tooMany, id), -2025);
  EXPECT_EQ(tooMany.container.GetNum(), 0u);
  // The count is checked before the container is told what to expect, so a damaged image cannot
  // make it reserve memory.
  EXPECT_EQ(tooMany.container.expected, 0u);
  count[0] = 7;  // 28 bytes, 24 left
  count[1] = count[2] = count[3] = 0;
  EXPECT_EQ(Load(box, &tooMany, id), -2025);
  // Restores the true count, so that the next load can fail for no other reason than the refused
  // slot.
  count[0] = 3;

  // A container that gives no element slot: -502, nothing kept.
  Memory full;
  full.container.refuse = true;
  EXPECT_EQ(Load(box, &full, id), -502);
  EXPECT_EQ(full.container.GetNum(), 0u);

  // With elements the element class must be known.
  auto* bare = dict.Add<ZrMetaPersContainer>("BareBox", ZrClassId(341, 1), 1);
  ASSERT_EQ(bare->Prepare(), 0);
  // Set by hand to the place of the container in Memory, so the store finds the three elements and
  // then fails for want of their class.
  bare->SetContainerOffset(8);
  EXPECT_EQ(Store(bare, &out, ZrObjId(0, 71, 0)), -2003);
}

// Elements of basic types smaller than a class image: 8 chars of one byte
// and 3 shorts of two stored behind the count, loaded back; the bound on
// the count is the element's own stored length, so one element more than
// the image holds is still refused.
TEST_F(ObjectDataKinds, PersistentContainersOfSmallBasicValuesLoadBack) {
  struct Case {
    char type;
    uint32_t size;  // bytes of one element, in memory and stored
    std::vector<unsigned char> elements;
  } cases[] = {
      {kZrTypeChar, 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {kZrTypeShort, 2, {0x01, 0x00, 0xFE, 0xFF, 0x2C, 0x01}},
  };
  uint16_t number = 342;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    auto* element = dict.Add<ZrMetaBasicType>("element", ZrClassId(number++, 0));
    element->SetTypeId(c.type);
    auto* box = dict.Add<ZrMetaPersContainer>("SmallBox", ZrClassId(number++, 1), 1);
    AddTyped(box, "n", kZrTypeLong);
    box->SetSetType(3);
    ASSERT_EQ(box->SetElementDesc(element), 0);
    ASSERT_EQ(box->Prepare(), 0);
    ASSERT_EQ(box->GetContainerOffset(), 8u);
    struct Memory {
      int32_t n = 0;
      int32_t pad = 0;
      VectorContainer container;
    };
    Memory out{7, 0, VectorContainer(c.size)};
    const uint32_t count = static_cast<uint32_t>(c.elements.size() / c.size);
    for (uint32_t i = 0; i < count; ++i)
      out.container.elements.emplace_back(c.elements.begin() + i * c.size, c.elements.begin() + (i + 1) * c.size);
    ZrObjId id(0, number, 0);
    ASSERT_EQ(Store(box, &out, id), 0);
    // Header; the class image (end offset 8, n); the count; the values.
    ZrBufInfo* info = Info(id);
    ASSERT_EQ(info->dataLength, 12u + 8 + 4 + c.elements.size());
    EXPECT_EQ(Word(info, 20), count);
    EXPECT_EQ(std::memcmp(info->ImageAt(24, c.elements.size()), c.elements.data(), c.elements.size()), 0);

    Memory in{0, 0, VectorContainer(c.size)};
    ASSERT_EQ(Load(box, &in, id), 0);
    EXPECT_EQ(in.n, 7);
    EXPECT_EQ(in.container.expected, count);
    EXPECT_EQ(in.container.elements, out.container.elements);

    info->ImageAt(20, 4)[0] = static_cast<unsigned char>(count + 1);
    Memory tooMany{0, 0, VectorContainer(c.size)};
    EXPECT_EQ(Load(box, &tooMany, id), -2025);
    EXPECT_EQ(tooMany.container.GetNum(), 0u);
  }
}

namespace {

// An object whose stores are counted.
class CountedObject : public ZrObject {
 public:
  // Counts and succeeds without writing, so a test sees whether a store was passed on to the
  // referenced object.
  int Store(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    ++stores;
    return 0;
  }
  int stores = 0;
};

// The object manager's and object space's answers for one test.
CountedObject* inMemory = nullptr;
// Compares the low word of the id alone. The link taken by Remember belongs to the caller, who has
// to give it back; the test checks for that through the link count.
ZrObject* FindInMemory(const ZrRef& ref, ZrBase*) {
  if (inMemory == nullptr || ref.id.low != inMemory->GetObjectId().low) return nullptr;
  inMemory->Remember();
  return inMemory;
}
// Keeps the low and high words and sets base 5, a number that no other part of the test uses, so a
// mapped id can be told from the object's own base 9. The result 1 reports that a mapping was
// made.
int MapToBaseFive(ZrTransactionResource*, const ZrObjId& id, ZrObjId& mapped) {
  mapped = ZrObjId(5, id.low, id.high);
  return 1;
}

}  // namespace

// Stores a reference held with base 0 and reads back which base was written. It is 9 when the
// referenced object is stored along, 5 when the id is only mapped, and 0 when neither happens.
TEST_F(ObjectDataKinds, OnDemandStoresWriteTheFinalObjectId) {
  CountedObject object;
  object.Assign(&dict, nullptr);
  object.SetObjectId(ZrObjId(9, 504, 0));
  inMemory = &object;
  ZrObjectInMemoryFunc previousFind = ZrSetObjectInMemory(FindInMemory);
  ZrObjectIdMapFunc previousMap = ZrSetObjectIdMap(MapToBaseFive);

  struct Case {
    ZrDepthMode depth;
    unsigned long flags;
    int16_t level;
    bool opened;
    uint32_t writtenBase;  // 9: the object in memory's, 5: mapped, 0: as held
    int stores;
  };
  // DEEP stores the object without a flag, while SHALLOW and NO_ONDEMAND do so with flag 0x8.
  // Otherwise the id is mapped, provided the level is 0 and the database is opened; at level 1, or
  // unopened, it is written as held, and unopened even DEEP does not store.
  const Case cases[] = {
      {DEEP, 0, 0, true, 9, 1},        {SHALLOW, 0x8, 0, true, 9, 1}, {NO_ONDEMAND, 0x8, 0, true, 9, 1},
      {NO_ONDEMAND, 0, 0, true, 5, 0}, {FLAT, 0, 0, true, 5, 0},      {FLAT, 0, 1, true, 0, 0},
      {DEEP, 0, 0, false, 0, 0},
  };
  uint32_t serial = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " flags " << c.flags << " level " << c.level
                                      << " opened " << c.opened);
    dict.SetOpened(c.opened);
    resource.SetLevel(c.level);
    // The object is shared by the cases, so its counter starts again from zero.
    object.stores = 0;
    ZrOnDemand od(&resource, TargetRef(504));
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(StoreValue(onDemand, &od, id, c.flags, c.depth), 0);
    ZrOnDemand in;
    ASSERT_EQ(LoadValue(onDemand, &in, id), 0);
    EXPECT_EQ(in.GetRef().id.base, c.writtenBase);
    EXPECT_EQ(in.GetRef().id.low, 504u);
    EXPECT_EQ(object.stores, c.stores);
    EXPECT_EQ(object.GetLinkCount(), 1u);  // the link the lookup gave is given back
  }
  dict.SetOpened(false);
  resource.SetLevel(0);
  // The lookup points to an object that is local to this test, so both functions are put back
  // before it ends.
  ZrSetObjectInMemory(previousFind);
  ZrSetObjectIdMap(previousMap);
  inMemory = nullptr;
}

namespace {

// Loads through a table of objects, one reference answering a given code.
int failingCode = 0;
// Object 503 answers with the code of the current case; other numbers go through the table as
// usual.
int GetOrFail(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags) {
  if (ref.id.low == 503) {
    *out = nullptr;
    return failingCode;
  }
  return GetFromTable(out, ref, base, resource, flags);
}

}  // namespace

TEST_F(ObjectDataKinds, CodesOfReferencedObjectsThatCannotBeLoaded) {
  auto* holder = dict.Add<ZrMetaPersClass>("Holder", ZrClassId(350, 1), 1);
  AddLinked<ZrPersClassMember>(holder, "ptr", target, ZR_BY_POINTER);
  ASSERT_EQ(holder->Prepare(), 0);
  Instance pointerOut(holder);
  pointerOut.At<ZrObject*>(0) = table[503];
  const ZrObjId pointerId(0, 90, 0);
  ASSERT_EQ(Store(holder, pointerOut.Bytes(), pointerId), 0);
  VectorSet setOut;
  // The failing reference stands in the middle, so a skipped element shows with a loaded one on
  // either side of it.
  setOut.items = {table[501], table[503], table[502]};
  const ZrObjId setId(0, 91, 0);
  ASSERT_EQ(StoreValue(refSet, &setOut, setId), 0);

  struct Case {
    int code;     // the object manager's answer for the second element
    int pointer;  // the pointer member's result (the pointer stays null)
    int set;      // the set's result: 0 skips the element, else the old contents stay
  };
  // The pointer member forgives more than the set: -2018 and -2003 leave it null with success but
  // fail the set. Codes -2611 and -2025 become -2621 for both, and -2030 is passed on unchanged.
  const Case cases[] = {
      {-2023, 0, 0},         {-2017, 0, 0},         {-2018, 0, -2018},     {-2003, 0, -2003},
      {-2611, -2621, -2621}, {-2025, -2621, -2621}, {-2030, -2030, -2030},
  };
  // Installed after the two stores. The local variable hides the fixture's member of the same name
  // and holds GetFromTable, so the fixture's saved function stays intact for TearDown.
  ZrObjectGetFunc previous = ZrSetObjectGet(GetOrFail);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    failingCode = c.code;
    Instance pointerIn(holder);
    pointerIn.At<ZrObject*>(0) = nullptr;
    EXPECT_EQ(Load(holder, pointerIn.Bytes(), pointerId), c.pointer);
    EXPECT_EQ(pointerIn.At<ZrObject*>(0), nullptr);
    VectorSet setIn;
    // An old element distinguishes the outcomes: it is replaced if the load succeeds with 503
    // skipped, and stays if the load fails.
    setIn.items = {table[508]};
    EXPECT_EQ(LoadValue(refSet, &setIn, setId), c.set);
    const std::vector<ZrObject*> expected =
        c.set == 0 ? std::vector<ZrObject*>{table[501], table[502]} : std::vector<ZrObject*>{table[508]};
    EXPECT_EQ(setIn.items, expected);
  }
  ZrSetObjectGet(previous);
}

// A set of persistent references whose stored count the rest of the image
// cannot hold (three references stored) is refused with -2025 before it is
// sized, and the set keeps what it held.
TEST_F(ObjectDataKinds, ReferenceSetCountsTheImageCannotHoldAreRefused) {
  auto* listSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(327, 1), 1);
  listSet->SetSetType(2);
  uint32_t serial = 92;
  for (ZrMetaPersClassSet* desc : {refSet, listSet}) {
    VectorSet out;
    out.items = {table[501], table[502], table[503]};
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(StoreValue(desc, &out, id), 0);
    ZrBufInfo* info = Info(id);
    ASSERT_EQ(info->dataLength, 12u + 4 + 3 * 14);
    unsigned char* count = info->ImageAt(12, 4);
    ASSERT_NE(count, nullptr);
    for (uint32_t n : {4u, 0x8000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << desc->GetName().StrGet() << " count " << n);
      for (int k = 0; k < 4; ++k) count[k] = static_cast<unsigned char>(n >> (8 * k));
      VectorSet in;
      in.items = {table[508]};
      EXPECT_EQ(LoadValue(desc, &in, id), -2025);
      EXPECT_EQ(in.items, std::vector<ZrObject*>{table[508]});
    }
    for (int k = 0; k < 4; ++k) count[k] = k == 0 ? 3 : 0;
    VectorSet whole;
    ASSERT_EQ(LoadValue(desc, &whole, id), 0);
    EXPECT_EQ(whole.items, out.items);
  }
}

namespace {

// The object manager's load: the object comes with a link for the caller.
int GetLinkedFromTable(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags) {
  const int result = GetFromTable(out, ref, base, resource, flags);
  if (result == 0) (*out)->Remember();
  return result;
}

// An object set of pointers that refuses one object.
class RefusingSet : public ZrObjectSet {
 public:
  RefusingSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_C, nullptr, 0, nullptr) {}
  int Append(ZrObject* element, int flag) override {
    return element == refused ? -2016 : ZrObjectSet::Append(element, flag);
  }
  ZrObject* refused = nullptr;
};

}  // namespace

// Each element of a loaded set of persistent references holds one link
// for the set: an object set takes its own and the load's goes back; a set
// whose Unget gives nothing back (as a dictionary set) keeps the load's. A
// load that a refused element fails leaves no link behind, neither on the
// refused element nor on those appended before it.
TEST_F(ObjectDataKinds, LoadedReferenceSetsHoldOneLinkPerElement) {
  ZrSetObjectGet(GetLinkedFromTable);
  dict.SetOpened(true);
  VectorSet out;
  out.items = {table[501], table[502], table[503]};
  const ZrObjId id(0, 97, 0);
  ASSERT_EQ(StoreValue(refSet, &out, id), 0);
  auto links = [&] {
    std::vector<uint32_t> counts;
    for (uint32_t n : {501u, 502u, 503u}) counts.push_back(table[n]->GetLinkCount());
    return counts;
  };
  const std::vector<uint32_t> before = links();
  auto raised = [&](uint32_t by) {
    std::vector<uint32_t> counts;
    for (uint32_t count : before) counts.push_back(count + by);
    return counts;
  };
  {
    RefusingSet in;
    ASSERT_EQ(LoadValue(refSet, &in, id), 0);
    EXPECT_EQ(in.GetNum(), 3u);
    EXPECT_EQ(links(), raised(1));
    EXPECT_EQ(in.Clear(), 0);
    EXPECT_EQ(links(), before);
  }
  {
    VectorSet in;
    ASSERT_EQ(LoadValue(refSet, &in, id), 0);
    EXPECT_EQ(links(), raised(1));
    for (ZrObject* element : in.items) element->Forget(nullptr, nullptr);
  }
  {
    RefusingSet in;
    in.refused = table[502];
    EXPECT_EQ(LoadValue(refSet, &in, id), -2016);
    EXPECT_EQ(in.GetNum(), 0u);
    EXPECT_EQ(links(), before);
  }
  dict.SetOpened(false);
}

// FLAT stores no referenced object, even with the modifier. SHALLOW stores it with the modifier
// alone, and NO_ONDEMAND and DEEP also without it. Pointer members and reference sets follow the
// same table.
TEST_F(ObjectDataKinds, ReferencedObjectsAreStoredWithTheOwnerByDepthMode) {
  auto* plain = dict.Add<ZrMetaPersClass>("PlainHolder", ZrClassId(360, 1), 1);
  AddLinked<ZrPersClassMember>(plain, "ptr", target, ZR_BY_POINTER);
  auto* marked = dict.Add<ZrMetaPersClass>("MarkedHolder", ZrClassId(361, 1), 1);
  AddLinked<ZrPersClassMember>(marked, "ptr", target, ZR_BY_POINTER)->SetModifierBits(0x8);
  ASSERT_EQ(plain->Prepare(), 0);
  ASSERT_EQ(marked->Prepare(), 0);
  CountedObject object;
  object.Assign(&dict, nullptr);
  object.SetObjectId(ZrObjId(0, 600, 0));
  object.SetMetaTypeHandle(target->GetOwnHandle());

  struct Case {
    ZrDepthMode depth;
    bool modifier;  // the member's modifier bit 0x8
    int stores;
  };
  const Case cases[] = {
      {FLAT, true, 0},        {SHALLOW, false, 0}, {SHALLOW, true, 1},
      {NO_ONDEMAND, false, 1}, {DEEP, false, 1},
  };
  uint32_t serial = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " modifier " << c.modifier);
    object.stores = 0;
    ZrMetaClass* cls = c.modifier ? marked : plain;
    Instance holder(cls);
    holder.At<ZrObject*>(0) = &object;
    const ZrObjId id(0, ++serial, 0);
    ASSERT_EQ(Store(cls, holder.Bytes(), id, c.depth), 0);
    EXPECT_EQ(object.stores, c.stores);
    // The reference is written in every case: behind the end slot its
    // database number, high word, then the low word.
    EXPECT_EQ(Word(Info(id), 12 + 4 + 4), 600u);

    VectorSet set;
    set.items = {&object};
    // Cleared between the two stores, so the set's count does not include the one made through the
    // pointer member.
    object.stores = 0;
    const ZrObjId setId(0, ++serial, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, const_cast<ZrObjId&>(setId), 0, 0, exists, c.depth);
    // A lone set has no member to carry the modifier, so the bit 0x8 is passed in the store flags
    // instead.
    ASSERT_EQ(refSet->StoreData(&set, &buffer, c.modifier ? 0x8 : 0), 0);
    EXPECT_EQ(object.stores, c.stores);
  }
}
