// Tests of member accessors: selecting members by name (a derived class's
// member wins), position and description and moving between them; typed
// access with and without the type check; references, on-demand references
// and embedded objects of an object in memory; the members of a stored
// image read through class views shared by copies of an accessor, and its
// on-demand and set members, which have no address in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbuf.h"
#include "zrinherit.h"
#include "zristring.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

// Callers set the type id or the resolved type first, so the member is fully described when
// AppendMember hands it to the class. The member comes from new, and nothing in these tests
// deletes it afterwards.
ZrMember* Linked(ZrMember* member, ZrMetaClass* cls, const char* name, int32_t access) {
  member->SetName(ZrString(name));
  member->SetAccessMethod(access);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

// Makes a member of a basic type, held by value; the type code set here is what the accessors
// later compare with the C++ type asked for.
ZrMember* Typed(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetTypeId(type);
  return Linked(member, cls, name, ZR_BY_VALUE);
}

// T picks the kind of member (by pointer, embedded, on demand). The type is passed as its own
// handle, so it must have been added to the dictionary before the class that uses it.
template <typename T>
ZrMember* Of(ZrMetaClass* cls, const char* name, ZrMetaType* type, int32_t access) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetResolvedType(type->GetOwnHandle());
  return Linked(member, cls, name, access);
}

// The position counts the members of the bases first: for Derived, 0 and 1 belong to Base and 2 is
// its own x. The parameter is used without a null check, so the position has to exist and the
// class must be prepared.
uint32_t OffsetOf(ZrMetaClass* cls, long position) {
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, position, ZrSTART);
  return param->GetOffset();
}

// An accessor with the type check off, and the protected reference read.
class Unchecked : public ZrMemberAccessor {
 public:
  Unchecked() : ZrMemberAccessor(uint16_t{0}) {}
  using ZrMemberAccessor::GetReference;
};
class UncheckedBuffer : public ZrBufferMemberAccessor {
 public:
  // The flag is cleared after the base constructor has selected the member by name, so only the
  // later reads go unchecked.
  UncheckedBuffer(ZrMetaClass* cls, const char* name) : ZrBufferMemberAccessor(cls, ZrString(name)) { typeCheck_ = 0; }
};
class WithReference : public ZrMemberAccessor {
 public:
  using ZrMemberAccessor::GetReference;
  using ZrMemberAccessor::ZrMemberAccessor;
};
class BufferWithReference : public ZrBufferMemberAccessor {
 public:
  using ZrBufferMemberAccessor::ZrBufferMemberAccessor;
  using ZrMemberAccessor::GetReference;
};

// Base (400): x (int32), s (text); Derived (401) from Base: x (int16),
// p (Target by pointer), e (Emb by value), od (on-demand Target). Member
// parameters: 0 Base::x, 1 Base::s, 2 x, 3 p, 4 e, 5 od.
struct Classes {
  Classes() {
    target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    target->Prepare();
    other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(330, 1), 1);
    other->Prepare();
    emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(301, 1), 1);
    Typed(emb, "s", kZrTypeShort);
    emb->Prepare();
    od = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(302, 1), 1);
    // Ties the on-demand type to Target, which is why a reference to class 300 can be stored in od
    // while one to class 330 is refused.
    od->SetTargetHandle(target->GetOwnHandle());
    od->Prepare();
    base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(400, 1), 1);
    Typed(base, "x", kZrTypeLong);
    Typed(base, "s", kZrTypeString);
    derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(401, 1), 1);
    // The base has to be attached before derived->Prepare(), or x and s of Base would not take
    // positions 0 and 1 ahead of Derived's own members.
    auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString("Base"));
    inherit->SetBaseHandle(base->GetOwnHandle());
    derived->AppendInherit(inherit);
    x = Typed(derived, "x", kZrTypeShort);
    p = Of<ZrPersClassMember>(derived, "p", target, ZR_BY_POINTER);
    e = Of<ZrNonPersClassMember>(derived, "e", emb, ZR_BY_VALUE);
    odMember = Of<ZrOnDemandMember>(derived, "od", od, ZR_BY_VALUE);
    derived->Prepare();
    // The division rounds down and the 32 extra words cover the rest: a size of 45 bytes gives 5 +
    // 32 = 37 words, or 296 bytes. The zero fill also makes p start as a null pointer. The vector
    // must not be resized later, because the tests keep addresses into it.
    memory.assign(derived->GetInstanceSize() / 8 + 32, 0);
    // The string and the on-demand reference are class objects and need a constructor run in
    // place; for the numbers and the pointer, zeroed memory is enough.
    new (At(1)) ZrString("text");
    new (At(5)) ZrOnDemand();
  }
  ~Classes() {
    // Objects made by placement new are not destroyed by the vector. This body runs before the
    // fields are destroyed, so the dictionary that At() needs for the offsets is still there.
    static_cast<ZrString*>(At(1))->~ZrString();
    static_cast<ZrOnDemand*>(At(5))->~ZrOnDemand();
  }
  void* Instance() { return memory.data(); }
  void* At(long position) { return reinterpret_cast<char*>(memory.data()) + OffsetOf(derived, position); }

  // Declared first and therefore destroyed last, after the instance memory. The pointers below
  // refer to descriptions made through this dictionary.
  TestDict dict;
  ZrMetaPersClass* target;
  ZrMetaPersClass* other;
  ZrMetaNonPersClass* emb;
  ZrMetaOnDemand* od;
  ZrMetaPersClass* base;
  ZrMetaPersClass* derived;
  ZrMember* x;
  ZrMember* p;
  ZrMember* e;
  ZrMember* odMember;
  std::vector<uint64_t> memory;
};

// A stored record of class Rec (410): od (on-demand Target), the null
// reference in its image; longs (set of longs), embs (set of Emb), refs (set
// of Target), ods (set of on-demand Target), each empty.
struct StoredRecord {
  explicit StoredRecord(Classes& c) : resource(&c.dict) {
    auto* longs = c.dict.Add<ZrMetaTypeSet>("longLSet", ZrClassId(306, 1), 1);
    longs->SetSetType(2);
    longs->SetTypeId(kZrTypeLong);
    longs->Prepare();
    auto* embs = c.dict.Add<ZrMetaNonPersClassSet>("EmbLSet", ZrClassId(307, 1), 1);
    embs->SetSetType(2);
    embs->SetElementDesc(c.emb);
    embs->Prepare();
    auto* refs = c.dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(304, 1), 1);
    refs->SetSetType(2);
    refs->SetElementDesc(c.target);
    refs->Prepare();
    auto* ods = c.dict.Add<ZrMetaOnDemandSet>("TargetOnDemandLSet", ZrClassId(303, 1), 1);
    ods->SetSetType(2);
    ods->SetElementHandle(c.od->GetOwnHandle());
    ods->Prepare();
    rec = c.dict.Add<ZrMetaPersClass>("Rec", ZrClassId(410, 1), 1);
    Of<ZrOnDemandMember>(rec, "od", c.od, ZR_BY_VALUE);
    Of<ZrContainerMember>(rec, "longs", longs, ZR_BY_VALUE);
    Of<ZrContainerMember>(rec, "embs", embs, ZR_BY_VALUE);
    Of<ZrContainerMember>(rec, "refs", refs, ZR_BY_VALUE);
    Of<ZrContainerMember>(rec, "ods", ods, ZR_BY_VALUE);
    rec->Prepare();
    unsigned short exists = 0;
    {
      ZrPersClassBuffer image(&resource, id, rec->GetVariableCount(), rec->GetFixedTotal(), exists, FLAT);
      image.GetBufInfo()->IncrementLinkCount();
      ZrClassBuffer view(&image, rec->GetVariableCount(), rec->GetFixedTotal(), 0);
      ZrMemberParam* param = nullptr;
      rec->GetMemberParam(param, 0, ZrSTART);
      view.WriteMemberStart(param->GetPosition());
      ZrRef ref;
      view.Put(&ref, kZrTypeRef, 1);
      for (long i = 1; i <= 4; ++i) {
        rec->GetMemberParam(param, i, ZrSTART);
        view.WriteMemberStart(param->GetPosition());
        uint32_t count = 0;
        view.Put(&count, kZrTypeDWord, 1);
      }
      view.WriteEnd();
    }
    unsigned short found = 0;
    buffer = std::make_unique<ZrPersClassBuffer>(found, &resource, id, exists, 0, FLAT);
    buffer->SetHeaderSize();
  }
  BufResource resource;
  ZrObjId id{0, 1, 0};
  ZrMetaPersClass* rec;
  std::unique_ptr<ZrPersClassBuffer> buffer;
};

}  // namespace

TEST(MemberAccessor, SelectingAndMoving) {
  Classes c;
  ZrMemberAccessor none;
  EXPECT_EQ(none.GetTypeId(), 100);
  void* out = nullptr;
  // An empty accessor lacks both a member and an object, and the code is that of the missing
  // member (-2111), not of the missing object (-2112). The type passed equals GetTypeId(), so a
  // type mismatch is not the cause.
  EXPECT_EQ(none._Get(out, 100), -2111);
  none.Reset();
  EXPECT_EQ(none.GetMemberDesc(), nullptr);

  // A name in the base and in the derived class: the derived member.
  ZrMemberAccessor byName(c.derived, ZrString("x"));
  EXPECT_EQ(byName.GetMemberDesc(), c.x);
  EXPECT_EQ(byName.GetTypeId(), kZrTypeShort);
  ZrString name("unchanged");
  // The name is written into the string passed in, so its starting text would show up if the call
  // left it alone.
  EXPECT_STREQ(byName.GetMemberName(name).StrGet(), "x");
  EXPECT_EQ(ZrMemberAccessor(c.derived, ZrString("missing")).GetMemberDesc(), nullptr);
  EXPECT_EQ(ZrMemberAccessor(c.derived, c.p).GetMemberDesc(), c.p);
  // Derived has positions 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(ZrMemberAccessor(c.derived, 6L).GetMemberDesc(), nullptr);
  EXPECT_EQ(ZrMemberAccessor(c.derived, 3L).GetTypeId(), 100);  // not a type member

  // The L suffix makes the position an exact match for a long; a plain 0 could also be taken as a
  // null member pointer.
  ZrMemberAccessor walk(c.derived, 0L);
  EXPECT_EQ(walk.GetTypeId(), kZrTypeLong);
  ZrMemberAccessor first(walk);
  // Moving back from position 0 leaves no member; it does not wrap to the last one. The move is
  // made on a copy, so walk can serve again below.
  --first;
  EXPECT_EQ(first.GetMemberDesc(), nullptr);
  ZrMemberAccessor firstPostfix(walk);
  ZrMemberAccessor was = firstPostfix--;
  EXPECT_EQ(firstPostfix.GetMemberDesc(), nullptr);
  EXPECT_EQ(was.GetTypeId(), kZrTypeLong);

  ZrMemberAccessor second(c.derived, 1L);
  ZrMemberAccessor before = second--;
  EXPECT_EQ(second.GetTypeId(), kZrTypeLong);
  EXPECT_EQ(before.GetTypeId(), kZrTypeString);
  ZrMemberAccessor prefix(c.derived, 1L);
  EXPECT_EQ((--prefix).GetTypeId(), kZrTypeLong);

  ZrMemberAccessor next(c.derived, 0L);
  next.Next(-1);
  EXPECT_EQ(next.GetMemberDesc(), nullptr);
  // Reset returns to position 0 even after the move before the start, so Next(2) lands on position
  // 2, Derived's x.
  next.Reset().Next(2);
  EXPECT_EQ(next.GetMemberDesc(), c.x);
  ZrMemberAccessor after = next++;
  EXPECT_EQ(after.GetMemberDesc(), c.x);
  EXPECT_EQ(next.GetMemberDesc(), c.p);
  // From position 3 this asks for 6, one more than the last position, 5.
  next.Next(3);
  EXPECT_EQ(next.GetMemberDesc(), nullptr);  // past the end
  // Without a current member a move leaves none.
  ++next;
  EXPECT_EQ(next.GetMemberDesc(), nullptr);

  // Base tests compare descriptions, class numbers and the bases.
  EXPECT_EQ(ZrMemberAccessor::IsBaseClass(c.base, c.derived), 1);
  EXPECT_EQ(ZrMemberAccessor::IsBaseClass(c.derived, c.base), 0);
  EXPECT_EQ(ZrMemberAccessor::IsBaseClass(c.base, c.base), 1);
  EXPECT_EQ(ZrMemberAccessor::IsBaseClass(c.base, nullptr), 0);
  EXPECT_EQ(ZrMemberAccessor::CheckType(c.e, ZrClassId(301, 1)), 1);
  // The class number agrees but the version differs, and that is enough to fail the check.
  EXPECT_EQ(ZrMemberAccessor::CheckType(c.e, ZrClassId(301, 2)), 0);
  EXPECT_EQ(ZrMemberAccessor::CheckType(c.x, kZrTypeShort), 1);
  EXPECT_EQ(ZrMemberAccessor::CheckType(c.x, kZrTypeLong), 0);
}

// Base tests over a deep chain and over a dictionary whose inheritance
// runs in a circle (it links and prepares): every class reached is asked
// once, a base beyond the circle is still found, an unrelated class is not.
TEST(MemberAccessor, BaseTestsOverDeepAndCircularInheritance) {
  TestDict dict;
  std::vector<ZrMetaPersClass*> classes;
  for (unsigned short number = 510; number < 518; ++number) {
    const std::string name = "C" + std::to_string(number);
    classes.push_back(dict.Add<ZrMetaPersClass>(name.c_str(), ZrClassId(number, 1), 1));
  }
  auto inherit = [&](int from, int to) {
    auto* entry = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
    entry->SetBaseName(classes[to]->GetName());
    entry->SetBaseHandle(classes[to]->GetOwnHandle());
    classes[from]->AppendInherit(entry);
  };
  // A chain 0 <- 1 <- 2 <- 3; a circle 4 <- 5 <- 4 whose 5 also derives
  // from 6; 7 stands alone.
  inherit(1, 0);
  inherit(2, 1);
  inherit(3, 2);
  inherit(4, 5);
  inherit(5, 4);
  inherit(5, 6);
  for (ZrMetaPersClass* cls : classes) ASSERT_EQ(cls->Prepare(), 0);
  const struct {
    int base, cls, answer;
  } cases[] = {
      {0, 3, 1}, {2, 3, 1}, {3, 0, 0}, {7, 3, 0},  // the chain
      {5, 4, 1}, {4, 5, 1}, {6, 4, 1}, {7, 4, 0}, {0, 5, 0}, {4, 6, 0},  // the circle
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZrMemberAccessor::IsBaseClass(classes[c.base], classes[c.cls]), c.answer) << c.base << " of " << c.cls;
}

TEST(MemberAccessor, TypedAccessInMemory) {
  Classes c;
  *static_cast<int16_t*>(c.At(2)) = 42;
  *static_cast<int32_t*>(c.At(0)) = 7;
  ZrMemberAccessor acc(c.derived, ZrString("x"));
  int16_t small = 0;
  // The types agree here, so the missing object is the only reason for the failure.
  EXPECT_EQ(acc.Get(small), -2112);  // no object yet
  acc.Of(c.Instance());
  EXPECT_EQ(acc.Get(small), 0);
  EXPECT_EQ(small, 42);
  int32_t wide = 0;
  // A 16-bit member is not widened into a 32-bit variable: the type codes must match exactly.
  EXPECT_EQ(acc.Get(wide), -2113);
  EXPECT_EQ(acc.Set(int16_t{-3}), 0);
  EXPECT_EQ(*static_cast<int16_t*>(c.At(2)), -3);
  // The index operator moves acc itself and keeps its object, so the next Get reads Base's x from
  // the same memory.
  acc[0L];
  EXPECT_EQ(acc.Get(wide), 0);
  EXPECT_EQ(wide, 7);

  acc["s"];
  ZrString text;
  EXPECT_EQ(acc.Get(text), 0);
  EXPECT_STREQ(text.StrGet(), "text");
  ZrIString insensitive;
  EXPECT_EQ(acc.Get(insensitive), -2113);
  // The raw address with the type check off.
  Unchecked raw;
  // raw starts without a class or an object and takes both from acc; only then can a member be
  // selected by name.
  raw.Of(acc);
  raw["s"];
  void* address = nullptr;
  // _Get hands out the address inside the object instead of copying the value. The member is a
  // ZrString, so the type asked for would be refused with the check on.
  EXPECT_EQ(raw._Get(address, kZrTypeIString), 0);
  EXPECT_EQ(address, c.At(1));
}

TEST(MemberAccessor, ReferencesAndEmbeddedObjects) {
  Classes c;
  WithReference acc(c.derived, ZrString("p"));
  acc.Of(c.Instance());
  // A value other than null shows that Get writes the pointer even when the member holds nothing.
  ZrObject* held = reinterpret_cast<ZrObject*>(1);
  EXPECT_EQ(acc.Get(held), 0);
  EXPECT_EQ(held, nullptr);
  // The fields are filled beforehand so that the checks below can see the reference being cleared,
  // although GetReference fails for a null pointer.
  ZrRef ref(ZrObjId(0, 5, 0), 3, ZrClassId(7, 7));
  EXPECT_EQ(acc.GetReference(ref), -2099);
  EXPECT_EQ(ref.id.low, 0u);
  EXPECT_EQ(ref.id.high, 0u);
  EXPECT_EQ(ref.database, 0);
  EXPECT_EQ(ref.classId.number, 0);
  EXPECT_EQ(ref.classId.version, 0);

  auto* object = new ZrObject;
  // Set compares the object's class with the member's, so the object needs its type before it is
  // stored.
  object->SetMetaTypeHandle(c.target->GetOwnHandle());
  EXPECT_EQ(object->GetLinkCount(), 1u);
  // Storing adds a link for the member to the one the test holds: 1 becomes 2.
  EXPECT_EQ(acc.Set(object, FLAT), 0);
  EXPECT_EQ(object->GetLinkCount(), 2u);
  EXPECT_EQ(acc.Get(held), 0);
  EXPECT_EQ(held, object);
  // The object already held: nothing changes.
  EXPECT_EQ(acc.Set(object, FLAT), 0);
  EXPECT_EQ(object->GetLinkCount(), 2u);
  // An object of a class outside the member's hierarchy is refused.
  ZrObject stranger;
  stranger.SetMetaTypeHandle(c.other->GetOwnHandle());
  EXPECT_EQ(acc.Set(&stranger, FLAT), -2113);
  // Null releases the one held.
  EXPECT_EQ(acc.Set(nullptr, FLAT), 0);
  // The count falls from 2 to 1 only now, so the refused Set above had left the old object in
  // place.
  EXPECT_EQ(object->GetLinkCount(), 1u);
  object->Forget(nullptr, nullptr);
  acc["x"];
  // x is not a reference, and the type is checked even when the new value is null.
  EXPECT_EQ(acc.Set(nullptr, FLAT), -2113);
  EXPECT_EQ(acc.Get(held), -2113);
  // The output pointers are set to null on failure too, so a caller never sees the old value.
  ZrObjectSet* objects = reinterpret_cast<ZrObjectSet*>(1);
  EXPECT_EQ(acc.Get(objects), -2113);
  EXPECT_EQ(objects, nullptr);
  ZrSet* values = reinterpret_cast<ZrSet*>(1);
  EXPECT_EQ(acc.Get(values), -2113);
  EXPECT_EQ(values, nullptr);

  // On-demand references.
  acc["od"];
  ZrOnDemand reference(nullptr, ZrRef(ZrObjId(0, 9, 0), 0, ZrClassId(300, 1)));
  EXPECT_EQ(acc.Set(reference), 0);
  ZrOnDemand back;
  EXPECT_EQ(acc.Get(back), 0);
  EXPECT_EQ(back.GetRef().id.low, 9u);
  // Unlike the pointer member, which was null, the on-demand member can give its reference
  // directly.
  EXPECT_EQ(acc.GetReference(ref), 0);
  EXPECT_EQ(ref.id.low, 9u);
  ZrOnDemand wrong(nullptr, ZrRef(ZrObjId(0, 10, 0), 0, ZrClassId(330, 1)));
  EXPECT_EQ(acc.Set(wrong), -2113);
  acc["x"];
  EXPECT_EQ(acc.Get(back), -2113);
  // back held id 9 from the earlier read; the failed Get cleared it.
  EXPECT_EQ(back.GetRef().IsValid(), 0);

  // The embedded object.
  *static_cast<int16_t*>(static_cast<void*>(static_cast<char*>(c.At(4)) + OffsetOf(c.emb, 0))) = 99;
  ZrMemberAccessor inner;
  EXPECT_EQ(acc.Get(inner), -2113);
  acc["e"];
  // The inner accessor is set on the embedded object where it lies, not on a copy, and stands on
  // its first member, so Get(s) works without a selection.
  EXPECT_EQ(acc.Get(inner), 0);
  EXPECT_EQ(inner.GetClassDesc(), c.emb);
  EXPECT_EQ(inner.GetCurrentObject(), c.At(4));
  int16_t s = 0;
  EXPECT_EQ(inner.Get(s), 0);
  EXPECT_EQ(s, 99);
  ZrMemberAccessor nothing(c.derived, ZrString("missing"));
  nothing.Of(c.Instance());
  EXPECT_EQ(nothing.Get(inner), -2111);
}

TEST(MemberAccessor, StoredImage) {
  Classes c;
  auto* rec = c.dict.Add<ZrMetaPersClass>("Rec", ZrClassId(410, 1), 1);
  Typed(rec, "n", kZrTypeLong);
  Typed(rec, "text", kZrTypeString);
  Of<ZrNonPersClassMember>(rec, "e", c.emb, ZR_BY_VALUE);
  ASSERT_EQ(rec->Prepare(), 0);
  BufResource resource(&c.dict);
  ZrObjId id(0, 1, 0);
  unsigned short exists = 0, found = 0;
  {
    ZrPersClassBuffer image(&resource, id, rec->GetVariableCount(), rec->GetFixedTotal(), exists, FLAT);
    image.GetBufInfo()->IncrementLinkCount();
    ZrClassBuffer view(&image, rec->GetVariableCount(), rec->GetFixedTotal(), 0);
    // Gives the place of a member in the stored image, which is separate from the memory offset
    // that OffsetOf returns.
    auto position = [](ZrMetaClass* cls, long i) {
      ZrMemberParam* param = nullptr;
      cls->GetMemberParam(param, i, ZrSTART);
      return param->GetPosition();
    };
    int32_t n = 1234;
    view.WriteMemberStart(position(rec, 0));
    view.Put(&n, kZrTypeLong, 1);
    ZrString text("stored");
    view.WriteMemberStart(position(rec, 1));
    view.Put(&text, kZrTypeString, 1);
    view.WriteMemberStart(position(rec, 2));
    {
      // The embedded object is written through a view nested in the outer one, and it must be
      // ended before the outer view is.
      ZrClassBuffer inner(&view, c.emb->GetVariableCount(), c.emb->GetFixedTotal(), 0);
      int16_t s = -7;
      inner.WriteMemberStart(position(c.emb, 0));
      inner.Put(&s, kZrTypeShort, 1);
      inner.WriteEnd();
    }
    view.WriteEnd();
  }
  // Opened on the same id only after the writing buffers have gone out of scope.
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  buffer.SetHeaderSize();

  ZrBufferMemberAccessor acc(rec, ZrString("n"));
  int32_t n = 0;
  EXPECT_EQ(acc.Get(n), -2112);  // no class buffer
  acc.Of(&buffer);
  EXPECT_EQ(acc.Get(n), 0);
  EXPECT_EQ(n, 1234);
  ZrString text;
  EXPECT_EQ(acc.Get(text), -2113);
  acc["text"];
  EXPECT_EQ(acc.Get(text), 0);
  EXPECT_STREQ(text.StrGet(), "stored");
  ZrIString insensitive;
  EXPECT_EQ(acc.Get(insensitive), -2113);
  // With the type check off the stored value is read as the type asked.
  uint32_t word = 0;
  // The member is a signed long, so an unsigned variable of the same size is refused. The move
  // happens on a temporary copy and acc stays on "text".
  EXPECT_EQ(ZrBufferMemberAccessor(acc)[0L].Get(word), -2113);
  UncheckedBuffer unchecked(rec, "n");
  // Takes over the buffer of acc but keeps its own selection: the read below gives n, although acc
  // stands on "text".
  unchecked.Of(acc);
  EXPECT_EQ(unchecked.Get(word), 0);
  EXPECT_EQ(word, 1234u);

  // Copies share the class view; an embedded accessor keeps it alive.
  ZrBufferMemberAccessor embedded;
  {
    ZrBufferMemberAccessor copy(acc);
    copy[0L];
    EXPECT_EQ(copy.Get(n), 0);
    EXPECT_EQ(n, 1234);
    copy["e"];
    EXPECT_EQ(copy.Get(embedded), 0);
  }
  // The cast picks the overload for a class buffer. With copy destroyed and acc detached, embedded
  // is the last accessor still using the view, and it must still read -7.
  acc.Of(static_cast<ZrPersClassBuffer*>(nullptr));
  int16_t s = 0;
  EXPECT_EQ(embedded.Get(s), 0);
  EXPECT_EQ(s, -7);
}

// A stored image's accessor has no member address: the on-demand member
// of the image answers -2113 to reading, writing and its reference.
TEST(MemberAccessor, StoredImageOnDemandMemberHasNoAddress) {
  Classes c;
  StoredRecord stored(c);
  BufferWithReference acc(stored.rec, ZrString("od"));
  acc.Of(stored.buffer.get());
  ZrOnDemand reference;
  EXPECT_EQ(acc.Get(reference), -2113);
  EXPECT_EQ(acc.Set(reference), -2113);
  ZrRef ref(ZrObjId(0, 5, 0), 0, ZrClassId(300, 1));
  EXPECT_EQ(acc.GetReference(ref), -2113);
  EXPECT_EQ(ref.id.low, 5u);
}

// Nor has it sets: each set member of the image answers -2113 and no set.
TEST(MemberAccessor, StoredImageSetMembersAreNoSets) {
  Classes c;
  StoredRecord stored(c);
  for (const char* name : {"longs", "embs"}) {
    SCOPED_TRACE(name);
    ZrBufferMemberAccessor acc(stored.rec, ZrString(name));
    acc.Of(stored.buffer.get());
    ZrSet* set = reinterpret_cast<ZrSet*>(&c);
    EXPECT_EQ(acc.Get(set), -2113);
    EXPECT_EQ(set, nullptr);
  }
  for (const char* name : {"refs", "ods"}) {
    SCOPED_TRACE(name);
    ZrBufferMemberAccessor acc(stored.rec, ZrString(name));
    acc.Of(stored.buffer.get());
    ZrObjectSet* set = reinterpret_cast<ZrObjectSet*>(&c);
    EXPECT_EQ(acc.Get(set), -2113);
    EXPECT_EQ(set, nullptr);
  }
}
