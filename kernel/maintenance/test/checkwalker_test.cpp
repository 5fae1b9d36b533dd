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
