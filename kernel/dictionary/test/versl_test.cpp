// Tests of converting stored images between class versions: an image is
// written under version 1 of a class, converted into the layout of
// version 2 and read back member by member. A table covers new members,
// retyped and unchanged ones, the kind changes between references, sets
// and values, the reference check and arrays of embedded objects; the
// matching of same-named members of two bases, the default of a variable
// member whose old values give nothing, persistent containers of basic
// values and failures have tests of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbuf.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrtypemgr.h"

namespace {

// Finishes a member built by hand and hands it to the class. The link state is set directly, so
// the tests need no link run. A count above 1 makes the member an array; 1 is a plain member, and
// 0, used by one test below, leaves it with no elements and no array modifier.
ZrMember* Linked(ZrMember* member, ZrMetaClass* cls, const char* name, uint32_t count) {
  member->SetName(ZrString(name));
  member->SetNumArrItems(count);
  if (count > 1) member->SetModifierBits(ZR_MOD_ARRAY);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

// Adds a member of a basic type, stored by value. All members have to be added before the class is
// prepared, since the views take the counts and positions from the prepared class.
void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  Linked(member, cls, name, count);
}

// Adds a member whose type is another description, tied by that description's own handle, so the
// type must already be in the dictionary. The member class T decides the kind (reference,
// container, embedded). ZR_BY_POINTER makes a ZrPersClassMember hold a reference in the image
// instead of the object's own data.
template <typename T>
void Of(ZrMetaClass* cls, const char* name, ZrMetaType* type, int32_t access = ZR_BY_VALUE, uint32_t count = 1) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetAccessMethod(access);
  member->SetResolvedType(type->GetOwnHandle());
  Linked(member, cls, name, count);
}

// Looks a stored member up by name in the class's parameter order and answers the first match.
// Inherited members are found too, so `declaring` can narrow the search to the class number of the
// base that declares the member; 0 accepts any class. Views use the result at once, so the name
// has to exist in the prepared class.
ZrMemberParam* ParamNamed(ZrMetaClass* cls, const char* name, uint16_t declaring = 0) {
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    cls->GetMemberParam(param, static_cast<long>(i), ZrSTART);
    ZrMember* m = param->GetMember();
    if (std::strcmp(m->GetName().StrGet(), name) == 0 &&
        (declaring == 0 || m->GetDeclaringClass().GetLocalClassId().number == declaring))
      return param;
  }
  return nullptr;
}

// A class view over one image, positioned member by member.
struct View {
  // The layout of the image comes from the counts of `cls`, so the class must be prepared before a
  // view is built. The view works on the buffer it is given and does not own it; the buffer has to
  // outlive it.
  View(ZrBuffer* buffer, ZrMetaClass* cls, unsigned char passive)
      : cls(cls), view(buffer, cls->GetVariableCount(), cls->GetFixedTotal(), passive) {}
  // Positions the view at a member and answers it for a Put. Further values of the same member go
  // through `view` without another Write, as in a set: first its count, then its elements.
  ZrClassBuffer& Write(const char* name, uint16_t declaring = 0) {
    view.WriteMemberStart(ParamNamed(cls, name, declaring)->GetPosition());
    return view;
  }
  // The read side of Write. A start other than 0 marks the test as failed but does not stop it, so
  // the values read afterwards are then meaningless.
  ZrClassBuffer& Read(const char* name, uint16_t declaring = 0) {
    EXPECT_EQ(view.ReadMemberStart(ParamNamed(cls, name, declaring)->GetPosition()), 0);
    return view;
  }
  ZrMetaClass* cls;
  ZrClassBuffer view;
};

// Reads one value of the given type code and moves on, so repeated calls walk through an array or
// a set. T must have the size that the type code stands for. If nothing could be read, the
// expectation fails and the zero-initialised value is answered.
template <typename T>
T Value(ZrBuffer& view, char type) {
  T value{};
  EXPECT_NE(view.Get(&value, type, 1), 0u);
  return value;
}

// Builds a reference from the low part of the object id and a class number; the class version is
// fixed at 1.
ZrRef Ref(uint32_t low, uint16_t number) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(number, 1)); }

void PutRef(ZrBuffer& view, const ZrRef& ref) { view.Put(&ref, kZrTypeRef, 1); }
// A set is stored as a 32-bit count followed by its elements, so this has to come before the
// elements are put.
void PutCount(ZrBuffer& view, uint32_t count) { view.Put(&count, kZrTypeDWord, 1); }

// Shows a reference as object id, class number and database. Ref(77, 300) gives "77/300/0" and an
// empty reference "0/0/0". The class version is left out, so a difference there would not be
// noticed.
std::string RefText(ZrBuffer& view) {
  ZrRef ref = Value<ZrRef>(view, kZrTypeRef);
  return std::to_string(ref.id.low) + "/" + std::to_string(ref.classId.number) + "/" + std::to_string(ref.database);
}

// The descriptions the versions of the converted class use.
struct Forms {
  // Builds the types that members can refer to and prepares each one after its target, element or
  // type is set. The class numbers 300 to 306, 310 and 330 are taken here, so a test that adds a
  // type to this dictionary needs a different one.
  Forms() {
    target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    Typed(target, "n", kZrTypeLong);
    target->Prepare();
    auto* sub = dict.Add<ZrMetaPersClass>("Sub", ZrClassId(305, 1), 1);
    sub->Prepare();
    // Makes class 305 known as derived from Target, which is what lets a reference to a Sub object
    // pass the check against Target. Other, added next, is known to the dictionary too but has no
    // such tie.
    target->AppendDerived(sub->GetOwnHandle());
    dict.Add<ZrMetaPersClass>("Other", ZrClassId(330, 1), 1)->Prepare();
    emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(301, 1), 1);
    Typed(emb, "s", kZrTypeShort);
    Typed(emb, "t", kZrTypeString);
    emb->Prepare();
    od = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(302, 1), 1);
    od->SetTargetHandle(target->GetOwnHandle());
    od->Prepare();
    odSet = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandLSet", ZrClassId(303, 1), 1);
    odSet->SetSetType(2);
    odSet->SetElementHandle(od->GetOwnHandle());
    odSet->Prepare();
    refSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(304, 1), 1);
    refSet->SetSetType(2);
    refSet->SetElementDesc(target);
    refSet->Prepare();
    longSet = dict.Add<ZrMetaTypeSet>("longLSet", ZrClassId(306, 1), 1);
    longSet->SetSetType(2);
    longSet->SetTypeId(kZrTypeLong);
    longSet->Prepare();
    // Both versions share the name and the number 310 and differ in the version alone. They stay
    // empty and unprepared here, because each test first adds its own members and Run prepares
    // them afterwards.
    v1 = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(310, 1), 1);
    v2 = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(310, 2), 1);
  }

  // Writes a version-1 image, converts it with version 2 and answers the
  // conversion's result; the new image is read by `check`.
  int Run(const std::function<void(View&)>& write, const std::function<void(View&)>& check) {
    // Preparing comes first, since the buffers and views below ask both classes for their variable
    // count and fixed total. Members added after this point would come too late.
    EXPECT_EQ(v1->Prepare(), 0);
    EXPECT_EQ(v2->Prepare(), 0);
    // The old and the new image live under different object ids in the same resource, so writing
    // the new one leaves the old one in place.
    ZrObjId oldId(0, 1, 0), newId(0, 2, 0);
    unsigned short exists = 0, found = 0;
    {
      // The block ends the life of this buffer before the same object id is opened again for the
      // conversion. The later blocks do likewise, so what is read back comes from the resource and
      // not from a buffer still in use.
      ZrPersClassBuffer image(&resource, oldId, v1->GetVariableCount(), v1->GetFixedTotal(), exists, FLAT);
      image.GetBufInfo()->IncrementLinkCount();
      View view(&image, v1, 0);
      write(view);
      // The image is ended here for all tests, so a `write` function puts its values and does not
      // call WriteEnd itself.
      view.view.WriteEnd();
    }
    int result = 0;
    {
      // Opens the stored image by its id instead of creating one. Each buffer opened this way gets
      // SetHeaderSize before anything else uses it.
      ZrPersClassBuffer old(found, &resource, oldId, exists, 0, FLAT);
      old.SetHeaderSize();
      ZrPersClassBuffer fresh(&resource, newId, v2->GetVariableCount(), v2->GetFixedTotal(), exists, FLAT);
      fresh.GetBufInfo()->IncrementLinkCount();
      // Makes room for the old data plus 64 bytes, as version 2 may hold more than version 1, for
      // example a new member or a longer array.
      fresh.ReserveData(old.GetAvailableLength() + 64);
      // The new version does the work: it reads `old` by the description of version 1 and writes
      // `fresh` in its own layout.
      result = v2->ConvertData(&old, &fresh, v1);
    }
    // After a failed conversion there is no new image to look at, so `check` is not run. A test
    // therefore has to compare the result of Run as well, or a failure would pass unseen.
    if (result == 0) {
      ZrPersClassBuffer back(found, &resource, newId, exists, 0, FLAT);
      back.SetHeaderSize();
      View view(&back, v2, 1);
      check(view);
    }
    return result;
  }

  // Declared before `resource`, which takes its address: members are built in this order and
  // destroyed in reverse, so the dictionary is there for the resource's whole life.
  TestDict dict;
  BufResource resource{&dict};
  ZrMetaPersClass* target;
  ZrMetaNonPersClass* emb;
  ZrMetaOnDemand* od;
  ZrMetaOnDemandSet* odSet;
  ZrMetaPersClassSet* refSet;
  ZrMetaTypeSet* longSet;
  ZrMetaPersClass* v1;
  ZrMetaPersClass* v2;
};

// Writes one embedded object at the current position of the outer buffer, through a view of its
// own with the layout of `emb`. Calling it several times in a row writes the elements of an array
// one behind the other.
void WriteEmb(ZrBuffer& outer, ZrMetaClass* emb, int16_t s, const char* t) {
  View view(&outer, emb, 0);
  view.Write("s").Put(&s, kZrTypeShort, 1);
  ZrString text(t);
  view.Write("t").Put(&text, kZrTypeString, 1);
  view.view.WriteEnd();
}

// Reads one embedded object at the outer buffer's current position and shows it as "s:t". An
// object with s = 2 and t = "x" gives "2:x", one with default values gives "0:". Loops call it
// once per element without positioning the outer buffer again.
std::string ReadEmb(ZrBuffer& outer, ZrMetaClass* emb) {
  View view(&outer, emb, 0);
  int16_t s = Value<int16_t>(view.Read("s"), kZrTypeShort);
  ZrString t = Value<ZrString>(view.Read("t"), kZrTypeString);
  return std::to_string(s) + ":" + t.StrGet();
}

}  // namespace

// Each case gives the members of version 1 and version 2, the values written under the first and
// the checks made under the second. The loop at the end passes them all through Forms::Run, so a
// new kind of change needs just another entry here.
TEST(Conversion, MemberTable) {
  struct Case {
    const char* what;
    std::function<void(Forms&, ZrMetaPersClass*)> v1, v2;
    std::function<void(Forms&, View&)> write;
    std::function<void(Forms&, View&)> check;
  } cases[] = {
      {"new 32-bit member gets the type's default", [](Forms&, ZrMetaPersClass* c) { Typed(c, "a", kZrTypeLong); },
       [](Forms&, ZrMetaPersClass* c) {
         Typed(c, "a", kZrTypeLong);
         // No member of version 1 is called "b", so there is no old value to take and the default
         // 0 is expected, while "a" keeps its 7.
         Typed(c, "b", kZrTypeLong);
       },
       [](Forms&, View& v) {
         int32_t a = 7;
         v.Write("a").Put(&a, kZrTypeLong, 1);
       },
       [](Forms&, View& v) {
         EXPECT_EQ(Value<int32_t>(v.Read("a"), kZrTypeLong), 7);
         EXPECT_EQ(Value<int32_t>(v.Read("b"), kZrTypeLong), 0);
       }},
      {"new by-pointer member, new set member", [](Forms&, ZrMetaPersClass* c) { Typed(c, "a", kZrTypeLong); },
       [](Forms& f, ZrMetaPersClass* c) {
         Typed(c, "a", kZrTypeLong);
         // A by-pointer member is stored as a reference, so its default is the empty reference;
         // the default of the set is a count of 0 with no elements behind it.
         Of<ZrPersClassMember>(c, "p", f.target, ZR_BY_POINTER);
         Of<ZrContainerMember>(c, "set", f.refSet);
       },
       [](Forms&, View& v) {
         int32_t a = 7;
         v.Write("a").Put(&a, kZrTypeLong, 1);
       },
       [](Forms&, View& v) {
         EXPECT_EQ(RefText(v.Read("p")), "0/0/0");
         EXPECT_EQ(Value<uint32_t>(v.Read("set"), kZrTypeDWord), 0u);
       }},
      {"int16 widened to int32, an unchanged text copied",
       [](Forms&, ZrMetaPersClass* c) {
         Typed(c, "a", kZrTypeShort);
         Typed(c, "text", kZrTypeString);
       },
       [](Forms&, ZrMetaPersClass* c) {
         Typed(c, "a", kZrTypeLong);
         Typed(c, "text", kZrTypeString);
       },
       [](Forms&, View& v) {
         // A negative value shows that the sign is carried over: the 16 bits 0xFFFB have to become
         // the 32-bit -5 and not 65531.
         int16_t a = -5;
         v.Write("a").Put(&a, kZrTypeShort, 1);
         ZrString text("hello");
         v.Write("text").Put(&text, kZrTypeString, 1);
       },
       [](Forms&, View& v) {
         EXPECT_EQ(Value<int32_t>(v.Read("a"), kZrTypeLong), -5);
         EXPECT_STREQ(Value<ZrString>(v.Read("text"), kZrTypeString).StrGet(), "hello");
       }},
      {"members reordered and removed",
       [](Forms&, ZrMetaPersClass* c) {
         Typed(c, "x", kZrTypeLong);
         // The removed text lies between the two members that stay, so its bytes must be stepped
         // over to find "y". With x and y swapped and of different sizes, matching by position
         // instead of by name would show up in the checks.
         Typed(c, "gone", kZrTypeString);
         Typed(c, "y", kZrTypeShort);
       },
       [](Forms&, ZrMetaPersClass* c) {
         Typed(c, "y", kZrTypeShort);
         Typed(c, "x", kZrTypeLong);
       },
       [](Forms&, View& v) {
         int32_t x = 11;
         int16_t y = 12;
         ZrString gone("gone");
         v.Write("x").Put(&x, kZrTypeLong, 1);
         v.Write("gone").Put(&gone, kZrTypeString, 1);
         v.Write("y").Put(&y, kZrTypeShort, 1);
       },
       [](Forms&, View& v) {
         EXPECT_EQ(Value<int16_t>(v.Read("y"), kZrTypeShort), 12);
         EXPECT_EQ(Value<int32_t>(v.Read("x"), kZrTypeLong), 11);
       }},
      {"on-demand reference into a set", [](Forms& f, ZrMetaPersClass* c) { Of<ZrOnDemandMember>(c, "r", f.od); },
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrContainerMember>(c, "r", f.odSet); },
       [](Forms&, View& v) { PutRef(v.Write("r"), Ref(77, 300)); },
       [](Forms&, View& v) {
         EXPECT_EQ(Value<uint32_t>(v.Read("r"), kZrTypeDWord), 1u);
         // Reads on from where the count ended, so it goes through the view directly. Another
         // Read("r") would go back to the count.
         EXPECT_EQ(RefText(v.view), "77/300/0");
       }},
      {"set into a reference keeps the first element",
       [](Forms& f, ZrMetaPersClass* c) {
         Of<ZrContainerMember>(c, "r", f.refSet);
         Of<ZrContainerMember>(c, "empty", f.refSet);
       },
       [](Forms& f, ZrMetaPersClass* c) {
         Of<ZrOnDemandMember>(c, "r", f.od);
         Of<ZrPersClassMember>(c, "empty", f.target, ZR_BY_POINTER);
       },
       [](Forms&, View& v) {
         // Of the two references, 5 is kept and 6 is dropped. The empty set has no first element
         // and becomes an empty reference, here in a by-pointer member, so both kinds of reference
         // are covered as targets.
         PutCount(v.Write("r"), 2);
         PutRef(v.view, Ref(5, 300));
         PutRef(v.view, Ref(6, 300));
         PutCount(v.Write("empty"), 0);
       },
       [](Forms&, View& v) {
         EXPECT_EQ(RefText(v.Read("r")), "5/300/0");
         EXPECT_EQ(RefText(v.Read("empty")), "0/0/0");
       }},
      {"references checked against the new target class",
       [](Forms& f, ZrMetaPersClass* c) {
         Of<ZrPersClassMember>(c, "own", f.target, ZR_BY_POINTER);
         Of<ZrPersClassMember>(c, "derived", f.target, ZR_BY_POINTER);
         Of<ZrPersClassMember>(c, "outside", f.target, ZR_BY_POINTER);
         Of<ZrPersClassMember>(c, "unknown", f.target, ZR_BY_POINTER);
       },
       [](Forms& f, ZrMetaPersClass* c) {
         Of<ZrOnDemandMember>(c, "own", f.od);
         Of<ZrOnDemandMember>(c, "derived", f.od);
         Of<ZrOnDemandMember>(c, "outside", f.od);
         Of<ZrOnDemandMember>(c, "unknown", f.od);
       },
       [](Forms&, View& v) {
         // The four class numbers stand for four outcomes: 300 is Target itself, 305 is derived
         // from it, 330 is a known class outside it, and 999 is in no description here. The last
         // two become empty references, and the conversion still succeeds.
         PutRef(v.Write("own"), Ref(1, 300));
         PutRef(v.Write("derived"), Ref(2, 305));
         PutRef(v.Write("outside"), Ref(3, 330));
         PutRef(v.Write("unknown"), Ref(4, 999));
       },
       [](Forms&, View& v) {
         EXPECT_EQ(RefText(v.Read("own")), "1/300/0");
         EXPECT_EQ(RefText(v.Read("derived")), "2/305/0");
         EXPECT_EQ(RefText(v.Read("outside")), "0/0/0");
         EXPECT_EQ(RefText(v.Read("unknown")), "0/0/0");
       }},
      {"values into a value set and back",
       [](Forms& f, ZrMetaPersClass* c) {
         // The two members cross over: "pair" goes from an array into a set and "set" from a set
         // into an array, each also changing between 16 and 32 bits.
         Typed(c, "pair", kZrTypeShort, 2);
         Of<ZrContainerMember>(c, "set", f.longSet);
       },
       [](Forms& f, ZrMetaPersClass* c) {
         Of<ZrContainerMember>(c, "pair", f.longSet);
         Typed(c, "set", kZrTypeShort, 2);
       },
       [](Forms&, View& v) {
         int16_t pair[2] = {3, -4};
         v.Write("pair").Put(pair, kZrTypeShort, 2);
         // Three values are written for an array of two in version 2, so 100 and 200 are kept and
         // 300 is dropped.
         PutCount(v.Write("set"), 3);
         int32_t values[3] = {100, 200, 300};
         v.view.Put(values, kZrTypeLong, 3);
       },
       [](Forms&, View& v) {
         // An array has no count in its image; the 2 comes from the length of the member in
         // version 1.
         EXPECT_EQ(Value<uint32_t>(v.Read("pair"), kZrTypeDWord), 2u);
         EXPECT_EQ(Value<int32_t>(v.view, kZrTypeLong), 3);
         EXPECT_EQ(Value<int32_t>(v.view, kZrTypeLong), -4);
         int16_t back[2] = {};
         EXPECT_NE(v.Read("set").Get(back, kZrTypeShort, 2), 0u);
         EXPECT_EQ(back[0], 100);
         EXPECT_EQ(back[1], 200);
       }},
      {"embedded array cut from 5 to 3",
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrNonPersClassMember>(c, "e", f.emb, ZR_BY_VALUE, 5); },
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrNonPersClassMember>(c, "e", f.emb, ZR_BY_VALUE, 3); },
       [](Forms& f, View& v) {
         // Positions the view at the first element only once; WriteEmb then writes all five
         // objects in sequence from there.
         v.Write("e");
         for (int i = 0; i < 5; ++i) WriteEmb(v.view, f.emb, static_cast<int16_t>(i + 1), "x");
       },
       [](Forms& f, View& v) {
         v.Read("e");
         // The elements are numbered from 1, so the texts "1:x" to "3:x" prove that the first
         // three were kept, in order, and not the last three.
         for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadEmb(v.view, f.emb), std::to_string(i + 1) + ":x");
       }},
      {"embedded array grown from 3 to 5",
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrNonPersClassMember>(c, "e", f.emb, ZR_BY_VALUE, 3); },
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrNonPersClassMember>(c, "e", f.emb, ZR_BY_VALUE, 5); },
       [](Forms& f, View& v) {
         v.Write("e");
         for (int i = 0; i < 3; ++i) WriteEmb(v.view, f.emb, static_cast<int16_t>(i + 1), "x");
       },
       [](Forms& f, View& v) {
         v.Read("e");
         for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadEmb(v.view, f.emb), std::to_string(i + 1) + ":x");
         // Elements 3 and 4 have no old counterpart. Each must still be a complete embedded image
         // with s = 0 and an empty text, or reading the next one would fail.
         for (int i = 3; i < 5; ++i) EXPECT_EQ(ReadEmb(v.view, f.emb), "0:");
       }},
      {"a by-value member turned by-pointer gets defaults",
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrPersClassMember>(c, "p", f.target, ZR_BY_POINTER, 2); },
       [](Forms& f, ZrMetaPersClass* c) { Of<ZrPersClassMember>(c, "p", f.target, ZR_BY_VALUE, 1); },
       [](Forms&, View& v) {
         // Version 1 holds two references here, while version 2 stores one Target object inside
         // the image. A reference carries none of the object's data, so the embedded object gets
         // its default values and the references are not followed.
         PutRef(v.Write("p"), Ref(1, 300));
         PutRef(v.view, Ref(2, 300));
       },
       [](Forms& f, View& v) {
         // The member's value is itself a class image, so a second view with the layout of Target
         // is laid over the buffer at that place.
         View image(&v.Read("p"), f.target, 0);
         EXPECT_EQ(Value<int32_t>(image.Read("n"), kZrTypeLong), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, because the case adds members to v1 and v2 and Run prepares them; neither
    // could be used for the next case.
    Forms f;
    c.v1(f, f.v1);
    c.v2(f, f.v2);
    EXPECT_EQ(f.Run([&](View& v) { c.write(f, v); }, [&](View& v) { c.check(f, v); }), 0);
  }
}

// Two members named alike in two bases go to the new members declared by
// the same bases, whatever the order of the bases in the new version.
TEST(Conversion, SameNamedMembersOfTwoBases) {
  Forms f;
  auto* b1 = f.dict.Add<ZrMetaPersClass>("B1", ZrClassId(320, 1), 1);
  auto* b2 = f.dict.Add<ZrMetaPersClass>("B2", ZrClassId(321, 1), 1);
  Typed(b1, "m", kZrTypeLong);
  Typed(b2, "m", kZrTypeLong);
  // Gives version 1 the bases B1, B2 and version 2 the bases B2, B1, so the two members named "m"
  // change places in the layout.
  for (auto [cls, first, second] : {std::make_tuple(f.v1, b1, b2), std::make_tuple(f.v2, b2, b1)}) {
    for (ZrMetaPersClass* base : {first, second}) {
      auto* inherit = new ZrInherit(&f.dict, nullptr, ZrNoSurrTuple);
      inherit->SetBaseName(base->GetName());
      inherit->SetBaseHandle(base->GetOwnHandle());
      cls->AppendInherit(inherit);
    }
  }
  EXPECT_EQ(f.Run(
                [](View& v) {
                  int32_t one = 1, two = 2;
                  // The name alone would find the first "m" in both calls, so the number of the
                  // declaring class picks the base: 320 is B1 and 321 is B2.
                  v.Write("m", 320).Put(&one, kZrTypeLong, 1);
                  v.Write("m", 321).Put(&two, kZrTypeLong, 1);
                },
                [](View& v) {
                  EXPECT_EQ(Value<int32_t>(v.Read("m", 320), kZrTypeLong), 1);
                  EXPECT_EQ(Value<int32_t>(v.Read("m", 321), kZrTypeLong), 2);
                }),
            0);
  // Confirms that the order really changed: the first "m" of version 2 is the one from B2. If both
  // versions had the same order, matching by position would pass the checks above as well.
  EXPECT_EQ(ParamNamed(f.v2, "m")->GetMember()->GetDeclaringClass().GetLocalClassId().number, 321);
}

// A variable member whose old values give no converted values gets its
// default, so the variable member stored after it keeps its own value.
TEST(Conversion, VariableMemberWithoutConvertedValuesGetsItsDefault) {
  Forms f;
  // Count 0 gives the member no values in the old image, while version 2 expects one text.
  Typed(f.v1, "s", kZrTypeString, 0);
  Typed(f.v1, "after", kZrTypeString);
  Typed(f.v2, "s", kZrTypeString);
  Typed(f.v2, "after", kZrTypeString);
  EXPECT_EQ(f.Run(
                [](View& v) {
                  // Starts the member without putting a value, so it is present in the old layout
                  // but empty.
                  v.Write("s");
                  ZrString tail("tail");
                  v.Write("after").Put(&tail, kZrTypeString, 1);
                },
                [](View& v) {
                  EXPECT_STREQ(Value<ZrString>(v.Read("s"), kZrTypeString).StrGet(), "");
                  EXPECT_STREQ(Value<ZrString>(v.Read("after"), kZrTypeString).StrGet(), "tail");
                }),
            0);
}

// A type member whose array only changed its length keeps its first
// values as they were, whatever text would make of them: characters,
// bytes, doubles to the last digit; new elements get what a conversion
// gives for no value. A set of values into an array of the same type
// alike.
TEST(Conversion, ArrayOfTheSameTypeResized) {
  struct Case {
    const char* what;
    char type;
    uint32_t from, to;
    std::function<void(ZrBuffer&)> write;
    std::function<void(ZrBuffer&)> check;
  } cases[] = {
      {"char[5] grown to char[8]", kZrTypeChar, 5, 8, [](ZrBuffer& b) { b.Put("abcde", kZrTypeChar, 5); },
       [](ZrBuffer& b) {
         // Filled with '?' so that the three zeros at the end have to come from the image. With a
         // zeroed array the check would pass even if they were never written.
         char back[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
         EXPECT_NE(b.Get(back, kZrTypeChar, 8), 0u);
         // Both strings are built with an explicit length of 8, since a comparison as C text would
         // stop at the first zero and miss the new elements.
         EXPECT_EQ(std::string(back, 8), std::string("abcde\0\0\0", 8));
       }},
      {"char[5] cut to char[3]", kZrTypeChar, 5, 3, [](ZrBuffer& b) { b.Put("abcde", kZrTypeChar, 5); },
       [](ZrBuffer& b) {
         char back[3] = {};
         EXPECT_NE(b.Get(back, kZrTypeChar, 3), 0u);
         EXPECT_EQ(std::string(back, 3), "abc");
       }},
      {"byte[2] grown to byte[3]", kZrTypeByte, 2, 3,
       [](ZrBuffer& b) {
         // 0xFF is above the range of a signed 8-bit value and 0x41 is the code of a letter, so a
         // detour through numbers or characters would be likely to change one of them.
         unsigned char bytes[2] = {0xFF, 0x41};
         b.Put(bytes, kZrTypeByte, 2);
       },
       [](ZrBuffer& b) {
         unsigned char back[3] = {1, 1, 1};
         EXPECT_NE(b.Get(back, kZrTypeByte, 3), 0u);
         EXPECT_EQ(back[0], 0xFF);
         EXPECT_EQ(back[1], 0x41);
         EXPECT_EQ(back[2], 0);
       }},
      {"double[1] grown to double[2]", kZrTypeDouble, 1, 2,
       [](ZrBuffer& b) {
         double pi = 3.141592653589793;
         b.Put(&pi, kZrTypeDouble, 1);
       },
       [](ZrBuffer& b) {
         double back[2] = {1, 1};
         EXPECT_NE(b.Get(back, kZrTypeDouble, 2), 0u);
         // Compared for exact equality: a detour through text with fewer digits, such as 3.141593,
         // would fail.
         EXPECT_EQ(back[0], 3.141592653589793);
         EXPECT_EQ(back[1], 0.0);
       }},
      {"text[2] cut to text[1]", kZrTypeString, 2, 1,
       [](ZrBuffer& b) {
         ZrString texts[2] = {ZrString("first"), ZrString("second")};
         b.Put(texts, kZrTypeString, 2);
       },
       [](ZrBuffer& b) { EXPECT_STREQ(Value<ZrString>(b, kZrTypeString).StrGet(), "first"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forms f;
    Typed(f.v1, "a", c.type, c.from);
    // The member behind the array shows that the conversion took and wrote exactly the right
    // number of elements. One too many or too few would move the place where "after" is read.
    Typed(f.v1, "after", kZrTypeLong);
    Typed(f.v2, "a", c.type, c.to);
    Typed(f.v2, "after", kZrTypeLong);
    EXPECT_EQ(f.Run(
                  [&](View& v) {
                    c.write(v.Write("a"));
                    int32_t after = 9;
                    v.Write("after").Put(&after, kZrTypeLong, 1);
                  },
                  [&](View& v) {
                    c.check(v.Read("a"));
                    EXPECT_EQ(Value<int32_t>(v.Read("after"), kZrTypeLong), 9);
                  }),
              0);
  }
  Forms f;
  // The second half covers a set as the source: three characters go into char[4], so "xyz" is kept
  // and the fourth element must be zero.
  auto* chars = f.dict.Add<ZrMetaTypeSet>("charLSet", ZrClassId(308, 1), 1);
  chars->SetSetType(2);
  chars->SetTypeId(kZrTypeChar);
  chars->Prepare();
  Of<ZrContainerMember>(f.v1, "code", chars);
  Typed(f.v2, "code", kZrTypeChar, 4);
  EXPECT_EQ(f.Run(
                [](View& v) {
                  PutCount(v.Write("code"), 3);
                  v.view.Put("xyz", kZrTypeChar, 3);
                },
                [](View& v) {
                  char back[4] = {'?', '?', '?', '?'};
                  EXPECT_NE(v.Read("code").Get(back, kZrTypeChar, 4), 0u);
                  EXPECT_EQ(std::string(back, 4), std::string("xyz\0", 4));
                }),
            0);
}

// Characters and bytes hold the same 8 bits: a member that moves between
// them keeps its bytes, as an array, a set of values or between the two.
TEST(Conversion, CharactersAndBytesKeepTheirBits) {
  // Chosen to tell copied bits from converted values: 0xE9 is negative as a signed char, and the
  // character '7' is the byte 0x37, which would turn into 7 if it were read as a number.
  const unsigned char bytes[3] = {'A', 0xE9, '7'};
  // Adds a prepared set of basic values to the dictionary of the given Forms. The number passed in
  // must be free there; the cases use 308 and 309.
  auto valueSet = [](Forms& f, const char* name, char type, uint16_t number) {
    auto* set = f.dict.Add<ZrMetaTypeSet>(name, ZrClassId(number, 1), 1);
    set->SetSetType(2);
    set->SetTypeId(type);
    set->Prepare();
    return set;
  };
  struct Case {
    const char* what;
    std::function<void(Forms&)> define;
    // Tell the shared write and check code whether a count stands before the three values in the
    // old and in the new image.
    bool oldIsSet, newIsSet;
    char oldType, newType;
  } cases[] = {
      {"char[3] into byte[3]",
       [](Forms& f) {
         Typed(f.v1, "a", kZrTypeChar, 3);
         Typed(f.v2, "a", kZrTypeByte, 3);
       },
       false, false, kZrTypeChar, kZrTypeByte},
      {"byte[3] into char[3]",
       [](Forms& f) {
         Typed(f.v1, "a", kZrTypeByte, 3);
         Typed(f.v2, "a", kZrTypeChar, 3);
       },
       false, false, kZrTypeByte, kZrTypeChar},
      {"char[3] into a set of bytes",
       [&](Forms& f) {
         Typed(f.v1, "a", kZrTypeChar, 3);
         Of<ZrContainerMember>(f.v2, "a", valueSet(f, "byteLSet", kZrTypeByte, 309));
       },
       false, true, kZrTypeChar, kZrTypeByte},
      {"a set of chars into a set of bytes",
       [&](Forms& f) {
         Of<ZrContainerMember>(f.v1, "a", valueSet(f, "charLSet", kZrTypeChar, 308));
         Of<ZrContainerMember>(f.v2, "a", valueSet(f, "byteLSet", kZrTypeByte, 309));
       },
       true, true, kZrTypeChar, kZrTypeByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forms f;
    c.define(f);
    EXPECT_EQ(f.Run(
                  [&](View& v) {
                    v.Write("a");
                    if (c.oldIsSet) PutCount(v.view, 3);
                    v.view.Put(bytes, c.oldType, 3);
                  },
                  [&](View& v) {
                    v.Read("a");
                    if (c.newIsSet) {
                      EXPECT_EQ(Value<uint32_t>(v.view, kZrTypeDWord), 3u);
                    }
                    unsigned char back[3] = {};
                    EXPECT_NE(v.view.Get(back, c.newType, 3), 0u);
                    // Compared as strings of length 3, so a difference in any byte shows and the
                    // sign of char plays no part.
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3),
                              std::string(reinterpret_cast<const char*>(bytes), 3));
                  }),
              0);
  }
}

// An unsigned member widened keeps the upper half of its range: the
// type manager's texts of words and 32-bit unsigned values are signed, so
// 65535 read back as -1. Retypes within one width keep their bits as
// before.
TEST(Conversion, UnsignedValuesWidened) {
  // Two values written as `from` (given as their 32 bits), read back as
  // `to` and shown as text.
  auto write = [](ZrBuffer& b, char type, const uint32_t (&v)[2]) {
    // Put takes as many bytes per element as the type has, so 16-bit types need an array of their
    // own. Handing over the 32-bit values 65535 and 40000 directly would, on a little-endian
    // machine, store 65535 and 0.
    if (type == kZrTypeWord || type == kZrTypeShort) {
      uint16_t narrow[2] = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1])};
      b.Put(narrow, type, 2);
    } else {
      b.Put(v, type, 2);
    }
  };
  // Reads two values and joins them with a space, for example "65535 40000". Each target type
  // needs its own branch; a type without one would add nothing to the text, and the comparison
  // would fail.
  auto show = [](ZrBuffer& b, char type) {
    std::string text;
    for (int i = 0; i < 2; ++i) {
      if (!text.empty()) text += " ";
      if (type == kZrTypeLong) text += std::to_string(Value<int32_t>(b, type));
      if (type == kZrTypeDWord || type == kZrTypeUnsigned) text += std::to_string(Value<uint32_t>(b, type));
      if (type == kZrTypeWord) text += std::to_string(Value<uint16_t>(b, type));
      // Cast to an integer first, because std::to_string of a double adds decimals: 4000000000
      // would become "4000000000.000000".
      if (type == kZrTypeDouble) text += std::to_string(static_cast<int64_t>(Value<double>(b, type)));
      if (type == kZrTypeString) text += Value<ZrString>(b, type).StrGet();
      if (type == kZrTypeInt64) {
        ZrInt64 v = Value<ZrInt64>(b, type);
        // Joins the two halves into one 64-bit number. The high half is made unsigned before it is
        // widened and shifted, so the arithmetic stays unsigned until the final cast. High 0 and
        // low 3000000000 give 3000000000.
        text += std::to_string(static_cast<int64_t>((uint64_t{static_cast<uint32_t>(v.GetHigh())} << 32) | v.GetLow()));
      }
    }
    return text;
  };
  struct Case {
    const char* what;
    char from, to;
    // Holds the bits and not the meaning: 0xFFFF written as a short is -1, and read back as a word
    // it is 65535.
    uint32_t values[2];
    const char* expected;
  } cases[] = {
      {"word into long", kZrTypeWord, kZrTypeLong, {65535, 40000}, "65535 40000"},
      {"word into dword", kZrTypeWord, kZrTypeDWord, {65535, 7}, "65535 7"},
      {"dword into a 64-bit integer", kZrTypeDWord, kZrTypeInt64, {3000000000u, 5}, "3000000000 5"},
      {"unsigned into double", kZrTypeUnsigned, kZrTypeDouble, {4000000000u, 1}, "4000000000 1"},
      {"dword into text", kZrTypeDWord, kZrTypeString, {3000000000u, 0}, "3000000000 0"},
      {"dword into unsigned keeps its bits", kZrTypeDWord, kZrTypeUnsigned, {3000000000u, 1}, "3000000000 1"},
      {"short into word keeps its bits", kZrTypeShort, kZrTypeWord, {0xFFFF, 2}, "65535 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forms f;
    Typed(f.v1, "a", c.from, 2);
    Typed(f.v2, "a", c.to, 2);
    EXPECT_EQ(f.Run([&](View& v) { write(v.Write("a"), c.from, c.values); },
                    [&](View& v) { EXPECT_EQ(show(v.Read("a"), c.to), c.expected); }),
              0);
  }
}

// A damaged old image stops the conversion with -2025: a reference
// missing, a set count beyond the image, a count of embedded objects above
// the limit of a CSet.
TEST(Conversion, DamagedOldImages) {
  // There is no check function, because Run does not call one after a failed conversion; the
  // result is all that is compared.
  struct Case {
    const char* what;
    std::function<void(Forms&)> define;
    std::function<void(View&)> write;
  } cases[] = {
      {"a set with fewer references than its count",
       [](Forms& f) {
         Of<ZrContainerMember>(f.v1, "r", f.refSet);
         Of<ZrContainerMember>(f.v2, "r", f.refSet);
       },
       [](View& v) {
         // Announces two references but writes one, so the second would have to be read from
         // beyond the end of the data.
         PutCount(v.Write("r"), 2);
         PutRef(v.view, Ref(1, 300));
       }},
      {"set count beyond the image",
       [](Forms& f) {
         // The old image will hold the count alone, and that count, 0x10000000, claims 268435456
         // references.
         Of<ZrContainerMember>(f.v1, "r", f.refSet);
         Of<ZrContainerMember>(f.v2, "r", f.refSet);
       },
       [](View& v) { PutCount(v.Write("r"), 0x10000000); }},
      {"CSet of embedded objects above 0x7FFF",
       [](Forms& f) {
         auto* set = f.dict.Add<ZrMetaNonPersClassSet>("EmbCSet", ZrClassId(307, 1), 1);
         set->SetSetType(1);
         set->SetElementDesc(f.emb);
         set->Prepare();
         Of<ZrContainerMember>(f.v1, "r", set);
         Of<ZrContainerMember>(f.v2, "r", set);
       },
       [](View& v) {
         // 0x8000 is 32768, one more than the limit 0x7FFF, which is 32767.
         PutCount(v.Write("r"), 0x8000);
         // Puts 4 bytes behind the count for each claimed element, 131072 in all, so that the
         // image is not nearly empty as in the case before and the count's own limit comes into
         // play.
         std::vector<unsigned char> room(0x8000 * 4);
         v.view.Put(room.data(), kZrTypeByte, static_cast<int>(room.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forms f;
    c.define(f);
    EXPECT_EQ(f.Run(c.write, [](View&) {}), -2025);
  }
}

// A persistent container converts its class part by member matching, then
// its count and each element through the element type: elements of basic
// types smaller than a class image (chars, shorts) as well as 32-bit and
// variable ones; a count that the rest of the image cannot hold, even at
// one byte per char, stays damaged.
TEST(Conversion, PersistentContainerOfBasicValues) {
  struct Case {
    const char* what;
    char type;
    uint32_t count;  // the count written; the values follow
    std::function<void(ZrBuffer&)> write;
    std::function<void(ZrBuffer&)> check;
    // The last case expects -2025: nine chars need at least 9 bytes, but 8 are left after the
    // count.
    int expected;
  } cases[] = {
      {"8 chars", kZrTypeChar, 8,
       [](ZrBuffer& b) { b.Put("abcdefgh", kZrTypeChar, 8); },
       [](ZrBuffer& b) {
         // One byte longer than the data and zeroed, so the text has its end for the comparison.
         char back[9] = {};
         EXPECT_NE(b.Get(back, kZrTypeChar, 8), 0u);
         EXPECT_STREQ(back, "abcdefgh");
       },
       0},
      {"3 shorts", kZrTypeShort, 3,
       [](ZrBuffer& b) {
         int16_t values[3] = {1, -2, 300};
         b.Put(values, kZrTypeShort, 3);
       },
       [](ZrBuffer& b) {
         int16_t back[3] = {};
         EXPECT_NE(b.Get(back, kZrTypeShort, 3), 0u);
         EXPECT_EQ(back[0], 1);
         EXPECT_EQ(back[1], -2);
         EXPECT_EQ(back[2], 300);
       },
       0},
      {"2 longs", kZrTypeLong, 2,
       [](ZrBuffer& b) {
         int32_t values[2] = {70000, -1};
         b.Put(values, kZrTypeLong, 2);
       },
       [](ZrBuffer& b) {
         EXPECT_EQ(Value<int32_t>(b, kZrTypeLong), 70000);
         EXPECT_EQ(Value<int32_t>(b, kZrTypeLong), -1);
       },
       0},
      {"2 texts", kZrTypeString, 2,
       [](ZrBuffer& b) {
         // The empty second text still takes its place in the image; it must come back as an
         // element of its own and not be skipped.
         ZrString values[2] = {ZrString("x"), ZrString("")};
         b.Put(values, kZrTypeString, 2);
       },
       [](ZrBuffer& b) {
         EXPECT_STREQ(Value<ZrString>(b, kZrTypeString).StrGet(), "x");
         EXPECT_STREQ(Value<ZrString>(b, kZrTypeString).StrGet(), "");
       },
       0},
      {"count 9 over 8 chars", kZrTypeChar, 9, [](ZrBuffer& b) { b.Put("abcdefgh", kZrTypeChar, 8); },
       [](ZrBuffer&) {}, -2025},
  };
  uint16_t number = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forms f;
    auto* element = f.dict.Add<ZrMetaBasicType>("element", ZrClassId(number++, 0));
    element->SetTypeId(c.type);
    // These two hide the versions that Forms offers. Forms::Run is not used here because it writes
    // a class image alone, while a container has a count and elements behind its class part.
    auto* v1 = f.dict.Add<ZrMetaPersContainer>("Box", ZrClassId(340, 1), 1);
    auto* v2 = f.dict.Add<ZrMetaPersContainer>("Box", ZrClassId(340, 2), 1);
    Typed(v1, "n", kZrTypeLong);
    Typed(v2, "n", kZrTypeLong);
    Typed(v2, "added", kZrTypeLong);
    for (ZrMetaPersContainer* v : {v1, v2}) {
      v->SetSetType(3);
      // The element type needs its type id, set above, and must be given to the container before
      // Prepare. A failure ends the whole test, as the steps below depend on both.
      ASSERT_EQ(v->SetElementDesc(element), 0);
      ASSERT_EQ(v->Prepare(), 0);
    }
    ZrObjId oldId(0, 1, 0), newId(0, 2, 0);
    unsigned short exists = 0, found = 0;
    {
      ZrPersClassBuffer image(&f.resource, oldId, v1->GetVariableCount(), v1->GetFixedTotal(), exists, FLAT);
      image.GetBufInfo()->IncrementLinkCount();
      {
        View view(&image, v1, 0);
        int32_t n = 5;
        view.Write("n").Put(&n, kZrTypeLong, 1);
        // Ends the class part. The count and the elements are then put into `image` itself, so
        // they follow the class data and do not belong to any member.
        view.view.WriteEnd();
      }
      PutCount(image, c.count);
      c.write(image);
    }
    int result = 0;
    {
      ZrPersClassBuffer old(found, &f.resource, oldId, exists, 0, FLAT);
      old.SetHeaderSize();
      ZrPersClassBuffer fresh(&f.resource, newId, v2->GetVariableCount(), v2->GetFixedTotal(), exists, FLAT);
      fresh.GetBufInfo()->IncrementLinkCount();
      fresh.ReserveData(old.GetAvailableLength() + 64);
      result = v2->ConvertData(&old, &fresh, v1);
    }
    // Compared before the early exit, so a case that is meant to fail is still checked; just the
    // reading back is left out for it.
    EXPECT_EQ(result, c.expected);
    if (result != 0) continue;
    ZrPersClassBuffer back(found, &f.resource, newId, exists, 0, FLAT);
    back.SetHeaderSize();
    {
      View view(&back, v2, 1);
      EXPECT_EQ(Value<int32_t>(view.Read("n"), kZrTypeLong), 5);
      EXPECT_EQ(Value<int32_t>(view.Read("added"), kZrTypeLong), 0);
      // Moves to the end of the class part, where the count stands. The reads below go through
      // `back` and rely on this position.
      EXPECT_GE(view.view.SeekEnd(), 0);
    }
    // The count must come through unchanged, as it tells a reader how many elements follow.
    EXPECT_EQ(Value<uint32_t>(back, kZrTypeDWord), c.count);
    c.check(back);
  }
}

// The default image of a class: every stored member's default.
TEST(Conversion, DefaultImage) {
  // Only version 2 is used here: there is no old image and no conversion. Its four members cover a
  // number, a reference, a set and a text.
  Forms f;
  Typed(f.v2, "a", kZrTypeLong);
  Of<ZrOnDemandMember>(f.v2, "r", f.od);
  Of<ZrContainerMember>(f.v2, "set", f.odSet);
  Typed(f.v2, "text", kZrTypeString);
  // Run is not involved, so the test has to prepare the class itself before it asks for the
  // counts.
  ASSERT_EQ(f.v2->Prepare(), 0);
  ZrObjId id(0, 9, 0);
  unsigned short exists = 0, found = 0;
  {
    ZrPersClassBuffer image(&f.resource, id, f.v2->GetVariableCount(), f.v2->GetFixedTotal(), exists, FLAT);
    image.GetBufInfo()->IncrementLinkCount();
    // Writes the complete image straight into the buffer; the test adds no view and no values of
    // its own.
    EXPECT_EQ(f.v2->WriteDefaultData(&image), 0);
  }
  ZrPersClassBuffer back(found, &f.resource, id, exists, 0, FLAT);
  back.SetHeaderSize();
  View view(&back, f.v2, 1);
  EXPECT_EQ(Value<int32_t>(view.Read("a"), kZrTypeLong), 0);
  // The same defaults that a conversion gives to new members are expected: 0, the empty reference,
  // a set count of 0 and an empty text.
  EXPECT_EQ(RefText(view.Read("r")), "0/0/0");
  EXPECT_EQ(Value<uint32_t>(view.Read("set"), kZrTypeDWord), 0u);
  EXPECT_STREQ(Value<ZrString>(view.Read("text"), kZrTypeString).StrGet(), "");
}
