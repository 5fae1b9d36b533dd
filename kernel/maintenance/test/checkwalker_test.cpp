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
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrrepbuf.h"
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

namespace {

// The Holder record as the data file hands it out: a record prefix of 14
// bytes, then the record header and the class image.
std::string StoredHolder(Holder& records, uint16_t linked) {
  BufResource resource;
  ZrObjId id(0, 7, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, records.holder->GetVariableCount(), records.holder->GetFixedTotal(),
                           exists, FLAT);
  const uint32_t length = records.Write(buffer, linked);
  ZrBufInfo* info = buffer.GetBufInfo();
  std::string bytes(ZrRepairPCBuf::kRecordPrefix + length, '\0');
  info->data->Get(reinterpret_cast<unsigned char*>(&bytes[ZrRepairPCBuf::kRecordPrefix]), info->prefixLength,
                  static_cast<int32_t>(length));
  return bytes;
}

MemFile FileOf(const std::string& bytes) {
  MemFile file(0, 64);
  file.SizeSet(static_cast<int32_t>(bytes.size()));
  file.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return file;
}

}  // namespace

// The repair buffer reads the raw record: the header at offset 14, values
// at 14 + position and never past the limit that Resize sets (start + 14 +
// n, or the whole record); a position beyond the limit is -2025; writing
// is refused and leaves the record as it was; a record too short for its
// header has a null reference.
TEST(RepairBuffer, ReadsTheRawRecordWithinItsLimitAndWritesNothing) {
  Holder records;
  BufResource resource;
  const std::string bytes = StoredHolder(records, 402);
  MemFile data = FileOf(bytes);
  const ZrRef nominal(ZrObjId(0, 7, 0), 0, records.id);
  ZrRepairPCBuf buffer(&resource, nullptr, nominal, data);
  EXPECT_EQ(buffer.GetPCBuf(), nullptr);
  EXPECT_EQ(buffer.GetRepairBuffer(), &buffer);
  EXPECT_EQ(buffer.GetPosition(), uint32_t{ZrRecordHeader::kSize});
  ZrRecordHeader header;
  ASSERT_EQ(buffer.ReadHeader(header), uint32_t{ZrRecordHeader::kSize});
  EXPECT_EQ(header.low, 7u);
  EXPECT_EQ(header.classNumber, 400);
  ZrRef ref;
  EXPECT_EQ(buffer.GetRecordRef(ref), 0);
  EXPECT_EQ(ref.id.low, 7u);
  EXPECT_EQ(ref.classId.number, 400);
  // The first word behind the header as the bytes hold it.
  uint32_t expected = 0;
  for (int i = 3; i >= 0; --i) expected = (expected << 8) | static_cast<unsigned char>(bytes[14 + 12 + i]);
  struct Case {
    const char* what;
    unsigned long resize;  // Resize's argument
    unsigned long at;      // SetPos's argument
    int set;               // SetPos's answer
    uint32_t read;         // the bytes a DWord read gives there
  } const cases[] = {
      {"whole record", 0, 12, 0, 4},
      {"limit inside the word", 13, 12, 0, 0},
      {"position beyond the limit", 13, 14, -2025, 0},
      {"limit behind the word", 16, 12, 0, 4},
      {"limit beyond the record", 100000, 12, 0, 4},
      {"position beyond the record", 0, bytes.size(), -2025, 4},
  };
  for (const Case& c : cases) {
    buffer.Resize(c.resize);
    EXPECT_EQ(buffer.SetPos(12), 0) << c.what;
    EXPECT_EQ(buffer.SetPos(c.at), c.set) << c.what;
    uint32_t value = 0;
    EXPECT_EQ(buffer.Get(&value, kZrTypeDWord, 1), c.read) << c.what;
    if (c.read != 0) {
      EXPECT_EQ(value, expected) << c.what;
    }
  }
  // Hello makes the position the start of what follows, GoodBye undoes it.
  buffer.Resize(0);
  ASSERT_EQ(buffer.SetPos(12), 0);
  buffer.Hello();
  EXPECT_EQ(buffer.SetPos(0), 0);
  EXPECT_EQ(buffer.GetPosition(), 12u);
  buffer.GoodBye();
  EXPECT_EQ(buffer.SetPos(0), 0);
  EXPECT_EQ(buffer.GetPosition(), 0u);
  buffer.ResetPosition();
  EXPECT_EQ(buffer.GetPosition(), uint32_t{ZrRecordHeader::kSize});
  // Read-only.
  const uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(buffer.Put(&word, kZrTypeDWord, 1), 0u);
  EXPECT_EQ(buffer.AddBlanks(8), 0u);
  std::string after(static_cast<size_t>(data.GetSize()), '\0');
  data.Get(reinterpret_cast<unsigned char*>(&after[0]), 0, data.GetSize());
  EXPECT_EQ(after, bytes);
  EXPECT_EQ(buffer.Dirty(), 0);
  // Too short for a record header.
  MemFile cut = FileOf(bytes.substr(0, 14 + 5));
  ZrRepairPCBuf shortBuffer(&resource, nullptr, nominal, cut);
  EXPECT_EQ(shortBuffer.ReadHeader(header), 0u);
  EXPECT_EQ(header.GetRef().classId.number, 0);
  EXPECT_EQ(shortBuffer.GetRecordRef(ref), -2025);
}

// The check walker over a repair buffer reads the record's header and
// walks the object as the class version it names describes: the same
// findings as over the object's buffer, -2018 when the nominal reference
// names another object, the dictionary's answer for a class it does not
// hold, -2002 for a class that is not persistent, and a record cut inside
// its values is a finding, never a read past the record.
TEST(RepairBuffer, TheCheckWalkerWalksTheRecordItHolds) {
  struct Case {
    const char* what;
    uint16_t linked;          // the class the record's reference names
    uint32_t nominalLow;      // the object the buffer is for (0: none)
    uint16_t headerClass;     // the class number written into the header (0: as stored)
    size_t cut;               // bytes taken off the end
    int expected;
  } const cases[] = {
      {"sound", 402, 7, 0, 0, 0},
      {"sound, no nominal reference", 402, 0, 0, 0, 0},
      {"reference to a removed class", 999, 7, 0, 0, -7106},
      {"another object", 402, 8, 0, 0, -2018},
      {"class not in the dictionary", 402, 0, 777, 0, -2003},
      {"class not persistent", 402, 0, 401, 0, -2002},
  };
  for (const Case& c : cases) {
    Holder records;
    BufResource resource;
    std::string bytes = StoredHolder(records, c.linked);
    if (c.headerClass != 0) {
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + 14);
      header.classNumber = c.headerClass;
      unsigned char image[ZrRecordHeader::kSize];
      header.Store(image);
      bytes.replace(14, sizeof image, reinterpret_cast<const char*>(image), sizeof image);
    }
    bytes.resize(bytes.size() - c.cut);
    MemFile data = FileOf(bytes);
    const ZrRef nominal = c.nominalLow != 0 ? ZrRef(ZrObjId(0, c.nominalLow, 0), 0, records.id) : ZrRef();
    ZrRepairPCBuf buffer(&resource, nullptr, nominal, data);
    ZrCheckWalker walker(nullptr, &records.dict);
    EXPECT_EQ(walker(&buffer), c.expected) << c.what;
  }
  // Every cut of the sound record is a finding or a clean walk of what is
  // left; nothing is read beyond the bytes.
  Holder records;
  BufResource resource;
  const std::string bytes = StoredHolder(records, 402);
  for (size_t keep = 14 + ZrRecordHeader::kSize; keep < bytes.size(); ++keep) {
    MemFile data = FileOf(bytes.substr(0, keep));
    ZrRepairPCBuf buffer(&resource, nullptr, ZrRef(), data);
    ZrCheckWalker walker(nullptr, &records.dict);
    EXPECT_LT(walker(&buffer), 0) << keep;
  }
}
