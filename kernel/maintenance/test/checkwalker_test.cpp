// The check walker over stored images of a class Holder { DWord n;
// Target* link; } kept in a dictionary in memory with the persistent class
// Target and the embedded class Embedded: a sound image walks
// clean, a reference to a class the dictionary does not hold answers -7106
// (or what a derived walker's callback makes of it), a value that cannot be
// read -7102.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbuf.h"
#include "zrcheckwalker.h"
#include "zrimage.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobjid.h"
#include "zrtypemgr.h"

namespace {

// Answers class numbers from the descriptions added to it.
class NumberedDict : public TestDict {
 public:
  template <typename T>
  T* AddNumbered(const char* name, const ZrClassId& id) {
    T* desc = Add<T>(name, id, 1);
    byNumber_[id.number] = desc;
    return desc;
  }
  int GetDesc(ZrMetaType*& desc, unsigned long number) override {
    auto found = byNumber_.find(number);
    desc = found != byNumber_.end() ? found->second : nullptr;
    return desc != nullptr ? 0 : -2003;
  }
  using TestDict::GetDesc;

 private:
  std::map<unsigned long, ZrMetaType*> byNumber_;
};

template <typename T>
T* AddMember(ZrMetaClass* cls, const char* name, unsigned short access, ZrMetaType* linked = nullptr) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(access);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

struct Holder {
  NumberedDict dict;
  ZrMetaPersClass* target;
  ZrMetaPersClass* holder;
  const ZrClassId id{400, 1};

  Holder() {
    target = dict.AddNumbered<ZrMetaPersClass>("Target", ZrClassId(402, 1));
    target->Prepare();
    dict.AddNumbered<ZrMetaNonPersClass>("Embedded", ZrClassId(401, 1))->Prepare();
    holder = dict.AddNumbered<ZrMetaPersClass>("Holder", id);
    AddMember<ZrTypeMember>(holder, "n", ZR_BY_VALUE)->SetTypeId(kZrTypeDWord);
    AddMember<ZrPersClassMember>(holder, "link", ZR_BY_POINTER, target);
    holder->Prepare();
  }

  // The record: n, then the reference to `linked`; its total length.
  uint32_t Write(ZrPersClassBuffer& buffer, uint16_t linked) {
    ZrRecordHeader header(ZrRef(ZrObjId(0, 7, 0), 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    ZrClassBuffer view(&buffer, holder->GetVariableCount(), holder->GetFixedTotal(), 0);
    for (uint32_t i = 0; i < holder->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      EXPECT_EQ(holder->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
      EXPECT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
      if (param->GetMember()->Cast2ZrTypeMember() != nullptr) {
        uint32_t value = 0x01020304;
        EXPECT_EQ(view.Put(&value, kZrTypeDWord, 1), 4u);
      } else {
        ZrRef ref(ZrObjId(0, 9, 0), 0, ZrClassId(linked, 1));
        EXPECT_NE(view.Put(&ref, kZrTypeRef, 1), 0u);
      }
    }
    EXPECT_EQ(view.WriteEnd(), 0);
    return buffer.GetBufInfo()->dataLength;
  }
};

// Takes every reference to a missing class as repaired.
class Repairing : public ZrCheckWalker {
 public:
  using ZrCheckWalker::ZrCheckWalker;
  int ClassIdCorruptedCallback(int code, ZrMetaPersClass*, const ZrRef& ref, unsigned long position) override {
    seen.push_back(std::to_string(code) + " class " + std::to_string(ref.classId.number) + " at " +
                   std::to_string(position));
    return 0;
  }
  std::vector<std::string> seen;
};

TEST(CheckWalker, ReferencesToMissingClassesAndUnreadableValues) {
  struct Case {
    const char* what;
    uint16_t linked;   // the class the reference names
    int expected;
  } cases[] = {
      {"sound", 402, 0},
      {"null reference", 0, 0},
      {"reference to a removed class", 999, -7106},
      {"reference to a class that is not persistent", 401, -7106},
  };
  for (const Case& c : cases) {
    Holder records;
    BufResource resource;
    ZrObjId id(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, id, records.holder->GetVariableCount(), records.holder->GetFixedTotal(),
                             exists, FLAT);
    records.Write(buffer, c.linked);
    buffer.SetPos(0);
    ZrCheckWalker walker(nullptr, &records.dict);
    EXPECT_EQ(walker(records.holder, &buffer), c.expected) << c.what;
  }
}

TEST(CheckWalker, ADerivedWalkerDecidesOnAMissingClassAndAValueThatCannotBeReadIs7102) {
  Holder records;
  BufResource resource;
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, records.holder->GetVariableCount(), records.holder->GetFixedTotal(),
                           exists, FLAT);
  records.Write(buffer, 999);
  buffer.SetPos(0);
  Repairing repairing(nullptr, &records.dict);
  EXPECT_EQ(repairing(records.holder, &buffer), 0);
  EXPECT_EQ(repairing.seen, std::vector<std::string>{"-2003 class 999 at 0"});
  // The base types read through the buffer: nothing left to read is -7102.
  ZrCheckWalker walker(nullptr, &records.dict);
  buffer.SetPos(buffer.GetBufInfo()->dataLength);
  EXPECT_EQ(walker.HandleBaseType(&buffer, kZrTypeDWord, 1), -7102);
  EXPECT_EQ(walker.HandleBaseType(&buffer, kZrTypeDWord, 0), 0);
  EXPECT_EQ(walker.HandleBaseType(nullptr, kZrTypeDWord, 1), -2002);
}

}  // namespace

namespace {

// A class Texts { ZrString a, b, c; } or one of two texts: each text is a
// variable member with an entry in the member start table, followed by the
// end entry.
struct Texts {
  NumberedDict dict;
  ZrMetaPersClass* cls;
  const ZrClassId id{410, 1};

  explicit Texts(int members) {
    cls = dict.AddNumbered<ZrMetaPersClass>("Texts", id);
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < members; ++i) AddMember<ZrTypeMember>(cls, names[i], ZR_BY_VALUE)->SetTypeId(kZrTypeString);
    cls->Prepare();
  }

  void Write(ZrPersClassBuffer& buffer) {
    ZrRecordHeader header(ZrRef(ZrObjId(0, 7, 0), 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    ZrClassBuffer view(&buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
    for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      EXPECT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
      EXPECT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
      ZrString text(std::string(5 + i, static_cast<char>('x' + i)).c_str());
      EXPECT_NE(view.Put(&text, kZrTypeString, 1), 0u);
    }
    EXPECT_EQ(view.WriteEnd(), 0);
  }
};

// The table entry `index` (0 the first member's start) of the image.
uint32_t Entry(ZrPersClassBuffer& buffer, uint32_t index) {
  ZrBufInfo* info = buffer.GetBufInfo();
  unsigned char bytes[4];
  info->data->Get(bytes, static_cast<int32_t>(info->prefixLength + ZrRecordHeader::kSize + 4 * index), 4);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void SetEntry(ZrPersClassBuffer& buffer, uint32_t index, uint32_t value) {
  ZrBufInfo* info = buffer.GetBufInfo();
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  info->data->Put(bytes, static_cast<int32_t>(info->prefixLength + ZrRecordHeader::kSize + 4 * index), 4);
}

}  // namespace

// The member start table before the members: starts that never descend are
// sound; one descent is -7103 in a class of three members and -7101 in a
// class of two; two descents are -7101; an end entry outside the image is
// the warning 7105 and the table is read no further. The walk answers what
// the table check found, before any member is read.
TEST(CheckWalker, TheMemberStartTableIsExaminedBeforeTheMembers) {
  struct Case {
    const char* what;
    int members;
    std::vector<std::pair<uint32_t, int>> moves;  // entry, its new value less the first member's start
    uint32_t cutBeforeEntry;                       // 0: the image is whole
    int expected;
  } cases[] = {
      {"sound", 3, {}, 0, 0},
      {"one descent", 3, {{1, -1}}, 0, -7103},
      {"one descent, two members", 2, {{1, -1}}, 0, -7101},
      {"two descents", 3, {{1, -1}, {3, -2}}, 0, -7101},
      {"end entry outside the image", 3, {}, 3, 7105},
  };
  for (const Case& c : cases) {
    Texts records(c.members);
    BufResource resource;
    ZrObjId id(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, id, records.cls->GetVariableCount(), records.cls->GetFixedTotal(), exists,
                             FLAT);
    records.Write(buffer);
    const int64_t first = Entry(buffer, 0);
    for (auto [entry, difference] : c.moves) SetEntry(buffer, entry, static_cast<uint32_t>(first + difference));
    if (c.cutBeforeEntry != 0) buffer.SetDataLen(buffer.GetBufInfo()->prefixLength + ZrRecordHeader::kSize +
                                                 4 * c.cutBeforeEntry);
    buffer.SetPos(0);
    ZrRecordHeader header;
    ASSERT_EQ(buffer.ReadHeader(header), uint32_t{ZrRecordHeader::kSize}) << c.what;
    const uint32_t at = buffer.GetPosition();
    EXPECT_EQ(ZrCheckWalker::ExamineMemberStarts(&buffer, records.cls), c.expected) << c.what;
    EXPECT_EQ(buffer.GetPosition(), at) << c.what;
    if (c.cutBeforeEntry == 0) {
      buffer.SetPos(0);
      ZrCheckWalker walker(nullptr, &records.dict);
      EXPECT_EQ(walker(records.cls, &buffer), c.expected) << c.what;
    }
  }
}
