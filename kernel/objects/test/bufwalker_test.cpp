// Tests of the buffer walkers over stored records: the reading walk stops
// with -2025 at the first value a cut image cannot give, the Java image
// walker writes the documented bytes and never past its capacity; and the
// class identifier comparisons and the order of the factory-table registry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrimage.h"
#include "zrjavabufwalk.h"
#include "zrmetatype.h"
#include "zrmember.h"
#include "zrobject.h"
#include "zrstring.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

// The member is named, set to by-value access and marked linked before it is appended. A given
// linked type becomes its resolved type through that type's handle. The returned pointer lets a
// caller finish the member after the append, and the fixtures call Prepare on the class only once
// all its members are in.
template <typename T>
T* AddMember(ZrMetaClass* cls, const char* name, ZrMetaType* linked = nullptr) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(ZR_BY_VALUE);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

// The type code goes in after the append, which still precedes the class's Prepare.
void AddTyped(ZrMetaClass* cls, const char* name, char type) { AddMember<ZrTypeMember>(cls, name)->SetTypeId(type); }

// Writes one class image: DWord members get 0x01020304, strings the text.
void WriteClass(ZrBuffer* outer, ZrMetaClass* cls, const char* text) {
  // Each class level writes through a view sized by its own variable count and fixed total. For an
  // embedded object, outer is the view of the enclosing class rather than the record buffer.
  ZrClassBuffer view(outer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    ASSERT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
    // The view has to be at the member's own position before the value, or the nested image, is
    // written.
    ASSERT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
    ZrMember* member = param->GetMember();
    if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
      if (typed->GetTypeId() == kZrTypeString) {
        ZrString value(text);
        ASSERT_NE(view.Put(&value, kZrTypeString, 1), 0u);
      } else {
        uint32_t value = 0x01020304;
        ASSERT_EQ(view.Put(&value, kZrTypeDWord, 1), 4u);
      }
    } else {
      // An embedded object is written by recursion, so its image is complete, WriteEnd included,
      // before the parent goes on to its next member. ASSERT macros return from the enclosing
      // function, which is why this helper returns void.
      WriteClass(&view, member->GetLinkedDesc()->Cast2ZrMetaClass(), text);
    }
  }
  ASSERT_EQ(view.WriteEnd(), 0);
}

// A persistent class Outer { DWord n; Inner inner; } with
// Inner { DWord a; ZrString s; }, and a record of it.
struct Records {
  TestDict dict;
  ZrMetaNonPersClass* inner;
  ZrMetaPersClass* outer;
  // The initializer runs before the constructor body, which already passes id to the dictionary.
  const ZrClassId id{400, 1};

  // Inner is completed first because Outer's second member resolves to Inner's handle.
  Records() {
    inner = dict.Add<ZrMetaNonPersClass>("Inner", ZrClassId(401, 1), 1);
    AddTyped(inner, "a", kZrTypeDWord);
    AddTyped(inner, "s", kZrTypeString);
    inner->Prepare();
    outer = dict.Add<ZrMetaPersClass>("Outer", id, 1);
    AddTyped(outer, "n", kZrTypeDWord);
    AddMember<ZrNonPersClassMember>(outer, "inner", inner);
    outer->Prepare();
  }

  // The record's total length.
  uint32_t Write(ZrPersClassBuffer& buffer, const char* text) {
    // The header comes first and its size is fixed before the class image is written behind it.
    // Object 7 is also the identifier the tests give their buffer.
    ZrRecordHeader header(ZrRef(ZrObjId(0, 7, 0), 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    WriteClass(&buffer, outer, text);
    return buffer.GetBufInfo()->dataLength;
  }
};

TEST(BufferWalker, CutImageAnswers2025AtTheFirstUnreadableValue) {
  Records records;
  BufResource resource;
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, records.outer->GetVariableCount(), records.outer->GetFixedTotal(), exists,
                           FLAT);
  const uint32_t total = records.Write(buffer, "embedded text");
  ZrTypeMgr* types = buffer.GetTypeMgr();
  {
    // Writing has moved the buffer's position, so each walk starts by going back to 0. This walk
    // over the whole record is the control: it shows that the later failure comes from the cut
    // alone.
    buffer.SetPos(0);
    ZrBufferWalker walker(types);
    EXPECT_EQ(walker(records.outer, &buffer), 0);
  }
  // Cut inside the embedded object's string: the string is the value that
  // cannot be read.
  struct Trace : ZrBufferWalker {
    using ZrBufferWalker::ZrBufferWalker;
    int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override {
      int result = ZrBufferWalker::HandleBaseType(buffer, type, count);
      // Type and result share one number. A result of 0 leaves a multiple of 10000; for a type
      // code of 3, a result of -2025 would give 30000 - 2025 = 27975.
      seen.push_back(type * 10000 + result);
      return result;
    }
    std::vector<int> seen;
  };
  // Both the length in the buffer info and the buffer's own length are shortened. Four bytes are
  // fewer than the 13 characters of the text, so the cut falls within the string and the DWords
  // before it stay whole.
  buffer.GetBufInfo()->SetDataLength(total - 4);
  buffer.SetDataLen(total - 4);
  buffer.SetPos(0);
  Trace walker(types);
  EXPECT_EQ(walker(records.outer, &buffer), -2025);
  // This has to be fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(walker.seen.empty());
  EXPECT_EQ(walker.seen.back(), kZrTypeString * 10000 - 2025);
  // All reads before the last must have succeeded, which also shows that the walk asked for
  // nothing after the failure. Writing i + 1 < size avoids the unsigned wraparound of size - 1.
  for (size_t i = 0; i + 1 < walker.seen.size(); ++i) EXPECT_EQ(walker.seen[i] % 10000, 0) << i;
}

TEST(BufferWalker, NullBufferOrDescriptionIs2002) {
  ZrBufferWalker walker;
  Records records;
  EXPECT_EQ(walker.HandleBaseType(nullptr, kZrTypeDWord, 1), -2002);
  // The description is valid here, so the missing buffer alone is enough for -2002.
  EXPECT_EQ(walker.HandleEmbeddedObject(nullptr, records.inner, 1), -2002);
  EXPECT_EQ(walker.HandleMember(nullptr, nullptr, 0), -2002);
}

// The Java image of the record: DWord bytes as stored, the string as the
// code-set byte 1, its length with terminator as 16 bits and its bytes.
std::vector<unsigned char> ExpectedImage(const char* text) {
  // Two DWords of 0x01020304, n and then inner.a, with the low byte first, followed by the
  // code-set byte. For "abc" the length is 4, so 4, 0, 'a', 'b', 'c', 0 follow and the image has
  // 15 bytes.
  std::vector<unsigned char> bytes = {4, 3, 2, 1, 4, 3, 2, 1, 1};
  const size_t length = std::strlen(text) + 1;
  bytes.push_back(static_cast<unsigned char>(length & 0xFF));
  bytes.push_back(static_cast<unsigned char>(length >> 8));
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<unsigned char>(text[i]));
  return bytes;
}

TEST(JavaBufferWalker, WritesTheFlatImageAndNeverPastItsCapacity) {
  Records records;
  BufResource resource(&records.dict);
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, records.outer->GetVariableCount(), records.outer->GetFixedTotal(), exists,
                           FLAT);
  records.Write(buffer, "abc");
  const std::vector<unsigned char> expected = ExpectedImage("abc");
  struct Case {
    size_t capacity;
    int result;
  };
  // Enough room, exactly enough, one byte too little, room only for the
  // first value, none.
  const Case cases[] = {{expected.size() + 8, 0}, {expected.size(), 0}, {expected.size() - 1, -7102},
                        {4, -7102},                {0, -7102}};
  for (const Case& c : cases) {
    // The vector is larger than every capacity tried: 31 bytes against at most 23 for "abc". A
    // write past the capacity therefore lands in owned memory and shows up as a changed 0xEE, a
    // value the expected image does not contain.
    std::vector<unsigned char> out(expected.size() + 16, 0xEE);
    buffer.SetPos(0);
    ZrJavaBufferWalker walker(&records.dict, out.data(), c.capacity);
    EXPECT_EQ(walker(&buffer), c.result) << c.capacity;
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.capacity << " at " << i;
    // After -7102 only the bytes from the capacity onwards are checked; what was written before it
    // is left open.
    if (c.result == 0) {
      EXPECT_EQ(walker.GetLength(), expected.size());
      EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + expected.size()), expected);
    }
  }
}

// A class { DWordSet values; TOnDemand od; } whose set allows at most
// 0x7fff elements (set type 1).
struct SetRecords {
  TestDict dict;
  ZrMetaPersClass* cls;
  const ZrClassId id{410, 1};

  // The set and the on-demand type are built before P, because its members take their handles. The
  // values member is appended before od, and the tests expect the image in that order.
  SetRecords() {
    auto* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(411, 1), 1);
    AddTyped(target, "n", kZrTypeDWord);
    target->Prepare();
    auto* onDemand = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(412, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    auto* values = dict.Add<ZrMetaTypeSet>("DWordSet", ZrClassId(413, 1), 1);
    values->SetTypeId(kZrTypeDWord);
    values->SetSetType(1);
    cls = dict.Add<ZrMetaPersClass>("P", id, 1);
    AddMember<ZrContainerMember>(cls, "values", values);
    AddMember<ZrOnDemandMember>(cls, "od", onDemand);
    cls->Prepare();
  }

  // The count is passed separately from the elements, so a record can claim more values than it
  // holds.
  void Write(ZrPersClassBuffer& buffer, const std::vector<uint32_t>& elements, uint32_t count) {
    ZrRecordHeader header(ZrRef(ZrObjId(0, 7, 0), 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    ZrClassBuffer view(&buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
    for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      ASSERT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
      ASSERT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
      if (param->GetMember()->Cast2ZrOnDemandMember() != nullptr) {
        ZrRef ref(ZrObjId(0, 9, 0), 0, ZrClassId(411, 1));
        ASSERT_NE(view.Put(&ref, kZrTypeRef, 1), 0u);
      } else {
        // A set is stored as its DWord count followed directly by the elements.
        ASSERT_EQ(view.Put(&count, kZrTypeDWord, 1), 4u);
        for (uint32_t value : elements) ASSERT_EQ(view.Put(&value, kZrTypeDWord, 1), 4u);
      }
    }
    ASSERT_EQ(view.WriteEnd(), 0);
  }
};

TEST(BufferWalker, SetCountsBeyondTheLimitOrTheImage) {
  struct Case {
    std::vector<uint32_t> elements;
    uint32_t count;
    int result;
    int reads;  // values asked for, the reference of the on-demand member included
  };
  // Two elements; a limited set claiming 0x8000 (refused before any value
  // is read); a count beyond the image (refused at the first missing one).
  const Case cases[] = {{{7, 9}, 2, 0, 3}, {{7, 9}, 0x8000, -2025, 0}, {{7}, 0x7fff, -2025, 2}};
  struct Counting : ZrBufferWalker {
    using ZrBufferWalker::ZrBufferWalker;
    int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override {
      // Counting before the base call includes the read that fails.
      ++reads;
      return ZrBufferWalker::HandleBaseType(buffer, type, count);
    }
    int reads = 0;
  };
  for (const Case& c : cases) {
    SetRecords records;
    BufResource resource;
    ZrObjId id(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, id, records.cls->GetVariableCount(), records.cls->GetFixedTotal(), exists,
                             FLAT);
    records.Write(buffer, c.elements, c.count);
    buffer.SetPos(0);
    Counting walker(buffer.GetTypeMgr());
    EXPECT_EQ(walker(records.cls, &buffer), c.result) << c.count;
    EXPECT_EQ(walker.reads, c.reads) << c.count;
  }
}

TEST(JavaBufferWalker, SetCountsAndOnDemandReferencesAreCopied) {
  SetRecords records;
  BufResource resource(&records.dict);
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, records.cls->GetVariableCount(), records.cls->GetFixedTotal(), exists,
                           FLAT);
  records.Write(buffer, {7, 9}, 2);
  std::vector<unsigned char> out(128, 0xEE);
  buffer.SetPos(0);
  ZrJavaBufferWalker walker(&records.dict, out.data(), out.size());
  ASSERT_EQ(walker(&buffer), 0);
  // The count 2 and the elements 7 and 9, four bytes each with the low byte first, 12 bytes in
  // all.
  const std::vector<unsigned char> counts = {2, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 12), counts);
  // The reference follows in its stored form.
  ZrRef ref(ZrObjId(0, 9, 0), 0, ZrClassId(411, 1));
  ZrTypeMgr* types = buffer.GetTypeMgr();
  // The expected bytes come from the type manager itself, so the test does not depend on the
  // layout of a reference.
  std::vector<unsigned char> stored(types->DiskLenGet(kZrTypeRef, &ref, 1, 1, kZrFormatInMemory));
  types->Store(kZrTypeRef, stored.data(), &ref, 1, 1);
  EXPECT_EQ(walker.GetLength(), 12 + stored.size());
  EXPECT_EQ(std::vector<unsigned char>(out.begin() + 12, out.begin() + 12 + stored.size()), stored);
}

TEST(JavaBufferWalker, RecordOfAnUnknownClassIs2002) {
  Records records;
  BufResource resource(&records.dict);
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  // Class 999 is not in the dictionary, so there is no description to take sizes from. Both are 0
  // and the record consists of its header only.
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  ZrRecordHeader header(ZrRef(id, 0, ZrClassId(999, 1)));
  buffer.WriteHeader(header);
  unsigned char out[16];
  ZrJavaBufferWalker walker(&records.dict, out, sizeof out);
  EXPECT_EQ(walker(&buffer), -2002);
  EXPECT_EQ(walker.GetLength(), 0u);
}

TEST(ClassIdentifier, VersionsAndSchemas) {
  const ZrString schema("Shop");
  const ZrString other("Bank");
  const ZrString sameText("Shop");
  const ZrString empty("");
  struct Case {
    // The constructor takes the version first and then the number, the reverse of ZrClassId. The
    // cases show that a system class ignores the schema, while a user class compares it by text,
    // with a null schema equal to an empty one. EqualWithoutVersion drops only the version.
    ZrClassIdentifier a, b;
    int equal, withoutVersion;
  };
  // 98 is a system class number, 300 a user class number.
  const Case cases[] = {
      {ZrClassIdentifier(0, 98, nullptr), ZrClassIdentifier(0, 98, nullptr), 1, 1},
      {ZrClassIdentifier(0, 98, nullptr), ZrClassIdentifier(1, 98, nullptr), 0, 1},
      {ZrClassIdentifier(0, 98, &schema), ZrClassIdentifier(0, 98, &other), 1, 1},
      {ZrClassIdentifier(0, 98, nullptr), ZrClassIdentifier(0, 99, nullptr), 0, 0},
      {ZrClassIdentifier(1, 300, &schema), ZrClassIdentifier(1, 300, &other), 0, 0},
      {ZrClassIdentifier(1, 300, &schema), ZrClassIdentifier(2, 300, &sameText), 0, 1},
      {ZrClassIdentifier(1, 300, &schema), ZrClassIdentifier(1, 300, &sameText), 1, 1},
      {ZrClassIdentifier(1, 300, nullptr), ZrClassIdentifier(1, 300, &empty), 1, 1},
      {ZrClassIdentifier(1, 300, nullptr), ZrClassIdentifier(1, 300, &schema), 0, 0},
  };
  for (const Case& c : cases) {
    const ZrClassId& id = c.b.GetLocalClassId();
    EXPECT_EQ(c.a == c.b, c.equal) << id.number << "v" << id.version;
    // The operators are compared as the integers 1 and 0, hence 1 - equal for the inequality.
    EXPECT_EQ(c.a != c.b, 1 - c.equal) << id.number << "v" << id.version;
    EXPECT_EQ(c.a.EqualWithoutVersion(c.b), c.withoutVersion) << id.number << "v" << id.version;
  }
  ZrClassIdentifier copy(cases[0].a);
  EXPECT_EQ(copy == cases[0].a, 1);
  ZrClassIdentifier none;
  EXPECT_EQ(none.GetLocalClassId().number, 0);
  // GetSchemaName can be called even when no schema was given and then yields an empty string.
  EXPECT_EQ(none.GetSchemaName().IsEmpty(), 1);
  EXPECT_EQ(ZrClassIdentifier(1, 300, &schema).GetSchemaName() == schema, 1);
}

TEST(ClassIdentifier, FromTheDictionaryTakesItsAssociationName) {
  TestDict dict;
  ZrClassIdentifier identifier(ZrClassId(300, 2), &dict);
  // Addresses are compared: the identifier points at the dictionary's own name and holds no copy,
  // so the dictionary must outlive its use.
  EXPECT_EQ(identifier.GetSchema(), &dict.GetAssocName());
  EXPECT_EQ(ZrClassIdentifier(ZrClassId(300, 2), nullptr).GetSchema(), nullptr);
}

TEST(Assoc, EntriesInOrderOfConstructionBehindTheKernelsEmptyEntry) {
  ZrAssoc* first = ZrAssoc::GetFirstAssoc();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetSchemaName(), nullptr);
  EXPECT_EQ(first->GetFactoryTab(), nullptr);
  const ZrString a("A"), b("B"), c("C");
  // Constructing an entry puts it at the end of the registry and destroying it takes it out. The
  // names are declared first, so they outlive the entries that point to them.
  auto entryA = std::make_unique<ZrAssoc>(&a, nullptr, "2024-05-06 07:08:09", nullptr);
  auto entryB = std::make_unique<ZrAssoc>(&b, nullptr, nullptr, nullptr);
  auto entryC = std::make_unique<ZrAssoc>(&c, nullptr, nullptr, nullptr);
  auto order = [] {
    std::vector<const ZrString*> names;
    // The walk starts behind the first entry, which has no name.
    for (ZrAssoc* entry = ZrAssoc::GetFirstAssoc()->GetNext(); entry != nullptr; entry = entry->GetNext())
      names.push_back(entry->GetSchemaName());
    return names;
  };
  std::vector<const ZrString*> names = order();
  // Other entries may already be registered, so only the tail of the list is compared. The check
  // also keeps names.end() - 3 within the vector.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<const ZrString*>(names.end() - 3, names.end()),
            (std::vector<const ZrString*>{&a, &b, &c}));
  // Removing the middle entry must join A to C and leave the head unchanged.
  entryB.reset();
  names = order();
  EXPECT_EQ(std::vector<const ZrString*>(names.end() - 2, names.end()), (std::vector<const ZrString*>{&a, &c}));
  EXPECT_EQ(ZrAssoc::GetFirstAssoc(), first);
  ZrDateTime created, modified;
  // The third constructor argument is the creation stamp, read as year, month, day and time. The
  // null fourth argument leaves the modification year at 0.
  entryA->GetStamps(created, modified);
  EXPECT_EQ(created.date.year, 2024);
  EXPECT_EQ(created.date.month, 5);
  EXPECT_EQ(created.time.second, 9);
  EXPECT_EQ(modified.date.year, 0);
}

}  // namespace
