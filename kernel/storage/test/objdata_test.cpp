// Tests of storing and loading object data over a test transaction
// resource: a class holding basic arrays, a text, an embedded class and
// pointers round-trips; sets of references keep their length with blank
// bytes and keep their old elements when a load fails; sets of embedded
// objects refuse too many elements before reading any; sets of basic
// values; an empty class image; the typed stream of basic types.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrblob.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrset.h"
#include "zrstreambuf.h"
#include "zrtypemgr.h"

namespace {

ZrMember* Prepared(ZrMember* member, ZrMetaClass* cls, const char* name) {
  member->SetName(ZrString(name));
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(count);
  Prepared(member, cls, name);
  return member;
}

template <typename T>
T* AddLinked(ZrMetaClass* cls, const char* name, ZrMetaType* target, int32_t access) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetAccessMethod(access);
  member->SetResolvedType(target->GetOwnHandle());
  Prepared(member, cls, name);
  return member;
}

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
int GetFromTable(ZrObject** out, ZrRef& ref, ZrBase*, ZrTransactionResource*, int) {
  auto found = objects->find(ref.id.low);
  if (found == objects->end()) return -2017;
  *out = found->second;
  return 0;
}

// A set of references held in a vector.
class VectorSet : public ZrObjectSet {
 public:
  VectorSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_C, nullptr, 0, nullptr) {}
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
  int Seek(long offset, ZrSeekMode) override {
    cursor = static_cast<size_t>(offset);
    return cursor < items.size() ? 0 : ERR_ZR_NOT_ALLOWED;
  }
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

class ObjectData : public ::testing::Test {
 protected:
  void SetUp() override {
    objects = &table;
    previous = ZrSetObjectGet(GetFromTable);
    target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    AddTyped(target, "n", kZrTypeLong);
    ASSERT_EQ(target->Prepare(), 0);
    for (uint32_t i = 1; i <= 8; ++i) {
      auto object = std::make_unique<ZrObject>();
      object->Assign(&dict, nullptr);
      object->SetObjectId(ZrObjId(0, 500 + i, 0));
      object->SetMetaTypeHandle(target->GetOwnHandle());
      table[500 + i] = object.get();
      targets.push_back(std::move(object));
    }
  }
  void TearDown() override {
    ZrSetObjectGet(previous);
    objects = nullptr;
  }

  // Stores `instance` of `cls` as a new image and answers the result.
  int Store(ZrMetaClass* cls, void* instance, ZrObjId id) {
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, id, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    held.push_back(buffer.GetBufInfo());
    buffer.GetBufInfo()->IncrementLinkCount();
    return cls->StoreData(instance, &buffer, 8);
  }
  int Load(ZrMetaClass* cls, void* instance, ZrObjId id, unsigned long flags = 0) {
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
    buffer.SetHeaderSize();
    return cls->LoadData(instance, &buffer, 0, flags);
  }
  ZrBufInfo* Info(ZrObjId id) { return resource.Find(id); }

  TestDict dict;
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
  explicit Instance(ZrMetaClass* cls) : words(cls->GetInstanceSize() / 8 + 8) {}
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
  template <typename T>
  T& At(uint32_t offset) {
    return *reinterpret_cast<T*>(Bytes() + offset);
  }
};

uint32_t Word(ZrBufInfo* info, uint32_t at) {
  unsigned char* p = info->ImageAt(at, 4);
  return p == nullptr ? 0xFFFFFFFF : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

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
  ASSERT_EQ(emb->GetLinkState(), 2);

  const uint32_t embText = OffsetOf(emb, "word");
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
  in.At<ZrObject*>(OffsetOf(cls, "ptr")) = nullptr;
  EXPECT_EQ(Load(cls, in.Bytes(), id), 0);
  EXPECT_EQ(in.At<ZrObject*>(OffsetOf(cls, "ptr")), nullptr);
  ZrSetObjectGet([](ZrObject** out, ZrRef&, ZrBase*, ZrTransactionResource*, int) {
    *out = nullptr;
    return -2611;
  });
  EXPECT_EQ(Load(cls, in.Bytes(), id), -2621);
  destruct(out);
  destruct(in);
}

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
  ASSERT_EQ(OffsetOf(cls, "refs"), 0u);

  VectorSet out;
  out.SetExpectedNum(10);
  for (uint32_t i = 1; i <= 7; ++i) out.items.push_back(table[500 + i]);
  ZrObjId id(0, 3, 0);
  ASSERT_EQ(Store(cls, &out, id), 0);
  ZrBufInfo* info = Info(id);
  // Header, slot 12 and end offset, then count 7, seven references, 42 zeros.
  const uint32_t data = 12 + 8;
  EXPECT_EQ(Word(info, 12), 8u);
  EXPECT_EQ(Word(info, 16), 8u + 4 + 7 * 14 + 42);
  EXPECT_EQ(Word(info, data), 7u);
  EXPECT_EQ(info->dataLength, data + 4 + 7 * 14 + 42);
  unsigned char* blanks = info->ImageAt(data + 4 + 7 * 14, 42);
  ASSERT_NE(blanks, nullptr);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(blanks[i], 0) << i;

  VectorSet in;
  in.items.push_back(table[508]);  // old contents, replaced on success
  ASSERT_EQ(Load(cls, &in, id), 0);
  ASSERT_EQ(in.items.size(), 7u);
  EXPECT_EQ(in.items[0], table[501]);
  EXPECT_EQ(in.items[6], table[507]);

  // A damaged image (the count promises more than it holds) keeps the old
  // elements.
  unsigned char* count = info->ImageAt(data, 4);
  count[0] = 9;
  info->dataLength = data + 4 + 3 * 14;
  VectorSet damaged;
  damaged.items.push_back(table[508]);
  EXPECT_EQ(Load(cls, &damaged, id), -2025);
  ASSERT_EQ(damaged.items.size(), 1u);
  EXPECT_EQ(damaged.items[0], table[508]);
}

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
  for (int32_t v : {11, 22, 33}) *static_cast<int32_t*>(embOut.AppendElement()) = v;
  ZrObjId embId(0, 4, 0);
  ASSERT_EQ(Store(embHolder, &embOut, embId), 0);
  ZrCSet embIn(static_cast<uint16_t>(emb->GetInstanceSize()), ZR_BY_VALUE, nullptr, 0);
  ASSERT_EQ(Load(embHolder, &embIn, embId), 0);
  ASSERT_EQ(embIn.GetNum(), 3u);
  EXPECT_EQ(*static_cast<int32_t*>(embIn.Element(2)), 33);

  // 0x8000 announced elements in an array set: refused before any is read.
  ZrBufInfo* info = Info(embId);
  unsigned char* count = info->ImageAt(20, 4);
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

TEST_F(ObjectData, StreamBuffer) {
  ZrMetaBasicType blobType;
  blobType.SetTypeId(kZrTypeBlob);
  ZrMetaBasicType textType;
  textType.SetTypeId(kZrTypeString);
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

TEST_F(ObjectData, NotYetJoinedKindsAnswerNotSupported) {
  ZrMetaOnDemand od;
  ZrMetaOnDemandSet odSet;
  ZrMetaContainerSet containerSet;
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 0, 0, exists, FLAT);
  EXPECT_EQ(od.StoreData(nullptr, &buffer, 0), -2999);
  EXPECT_EQ(odSet.LoadData(nullptr, &buffer, 0, 0), -2999);
  EXPECT_EQ(containerSet.StoreData(nullptr, &buffer, 0), -2999);
  ZrMetaPersContainer container;
  EXPECT_EQ(container.PreLinkWith(nullptr), -2084);
  ZrMetaBasicType element;
  element.SetClassId(ZrClassId(400, 2));
  EXPECT_EQ(container.PreLinkWith(&element), 0);
  EXPECT_EQ(container.GetElementClassId().number, 400);
}

namespace {

// A container handler over std::vector<int32_t>, and basic values held as
// std::string written through the typed stream.
class VectorHandler : public ZrContainerHandler {
 public:
  using Values = std::vector<int32_t>;
  int StoreValue(ZrMetaType*, void* value, ZrStreamBuffer* stream) override {
    return stream->Put(ZrString(static_cast<std::string*>(value)->c_str()));
  }
  int LoadValue(ZrMetaType*, void* value, ZrStreamBuffer* stream) override {
    ZrString text;
    int result = stream->Get(text);
    *static_cast<std::string*>(value) = text.StrGet();
    return result;
  }
  int GetElement(ZrMetaType*, void* container, unsigned long index, void*& element) override {
    Values& values = *static_cast<Values*>(container);
    if (index >= values.size()) return ERR_ZR_NOT_ALLOWED;
    element = &values[index];
    return 0;
  }
  int NewElement(ZrMetaType*, void*, void*& element) override {
    element = &spare;
    return 0;
  }
  int InsertElement(ZrMetaType*, void* container, void* element) override {
    static_cast<Values*>(container)->push_back(*static_cast<int32_t*>(element));
    return 0;
  }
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

}  // namespace

TEST_F(ObjectData, ContainerHandlerSetsAndBasicTypes) {
  VectorHandler handler;
  ZrFactoryTab row{};
  row.containerHandler = &handler;
  ZrMetaTypeSet set;
  set.SetTypeId(kZrTypeLong);
  set.BindFactoryRow(&row);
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
  ZrMetaBasicType text;
  text.SetTypeId(kZrTypeString);
  text.BindFactoryRow(&row);
  std::string value = "streamed";
  buffer.SetPos(start);
  EXPECT_EQ(text.StoreData(&value, &buffer, 0), 0);
  buffer.SetPos(start);
  std::string back;
  EXPECT_EQ(text.LoadData(&back, &buffer, 0, 0), 0);
  EXPECT_EQ(back, "streamed");
  ZrMetaBasicType blob;
  blob.SetTypeId(kZrTypeBlob);
  blob.BindFactoryRow(&row);
  EXPECT_EQ(blob.StoreData(&value, &buffer, 0), -2037);
}
