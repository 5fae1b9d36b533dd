// The class description stream: the member flag word by member kind (with
// the key and value of "MapEntry_" classes in the high bytes), and the
// stream DescribeClass answers over a running server.
#include <gtest/gtest.h>

#include <string>

#include "servtest.h"
#include "zrdescribeclass.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

ZrDescribedType Basic(char id, bool variable) {
  ZrDescribedType type;
  type.kind = ZrDescribedType::kBasic;
  type.basicType = id;
  type.variable = variable;
  return type;
}

ZrDescribedType Collection(ZrDescribedType::Element element, int32_t kindField = 0) {
  ZrDescribedType type;
  type.kind = ZrDescribedType::kCollection;
  type.element = element;
  type.elementKindField = kindField;
  type.elementClass = ZrClassId(300, 2);
  type.elementBasic = kZrTypeLong;
  return type;
}

ZrDescribedType::EntryMember Entry(const char* name, ZrDescribedType::Kind kind, uint32_t offset) {
  ZrDescribedType::EntryMember member;
  member.name = name;
  member.kind = kind;
  member.offset = offset;
  if (kind == ZrDescribedType::kBasic) {
    member.basicType = kZrTypeString;
    member.variable = true;
  } else {
    member.classId = ZrClassId(400, 1);
  }
  return member;
}

std::string Id(const ZrClassId& id) { return N(id.number) + "v" + N(id.version); }

}  // namespace

TEST(DescribeClass, MemberFlagWords) {
  ZrDescribedType reference;
  reference.kind = ZrDescribedType::kReference;
  reference.classId = ZrClassId(100, 1);
  ZrDescribedType embedded;
  embedded.kind = ZrDescribedType::kClass;
  embedded.classId = ZrClassId(101, 3);
  // A set of "MapEntry_" objects: a string key at 4, a reference value at 12.
  ZrDescribedType map = Collection(ZrDescribedType::kMapElement);
  map.entryClassName = "MapEntry_String_Ref";
  map.entryMembers = {Entry("key", ZrDescribedType::kBasic, 4), Entry("value", ZrDescribedType::kReference, 12)};
  // Key and value the other way round: an embedded key at 8, a basic value
  // at 0x20; a member of another name is passed over.
  ZrDescribedType swapped = Collection(ZrDescribedType::kMapElement);
  swapped.entryClassName = "MapEntry_Mixed";
  swapped.entryMembers = {Entry("value", ZrDescribedType::kBasic, 0x20), Entry("key", ZrDescribedType::kClass, 8)};
  ZrDescribedType plainMap = Collection(ZrDescribedType::kMapElement);
  plainMap.entryClassName = "Pair";
  plainMap.entryMembers = map.entryMembers;
  ZrDescribedType threeMembers = map;
  threeMembers.entryMembers.push_back(Entry("extra", ZrDescribedType::kBasic, 20));
  struct Case {
    const char* what;
    ZrDescribedType type;
    uint32_t flags;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      {"variable basic", Basic(kZrTypeString, true), 0x3, "11v0", "0v0"},
      {"fixed basic", Basic(kZrTypeLong, false), 0x2, "2v0", "0v0"},
      {"reference", reference, 0x9, "100v1", "0v0"},
      {"embedded class", embedded, 0x4, "101v3", "0v0"},
      {"set of basics", Collection(ZrDescribedType::kBasicElement), 0x13, "2v0", "0v0"},
      {"set of references, kind 1", Collection(ZrDescribedType::kClassReference, 1), 0x35, "300v2", "0v0"},
      {"set of embedded", Collection(ZrDescribedType::kClassElement), 0x15, "300v2", "0v0"},
      {"map entries", map, 0x10 | 0x1 | 0x8 | 0x40 | 0x100 | 0x200 | 0x8000 | 0x1000 | 4u << 16 | 12u << 24, "11v0",
       "400v1"},
      {"swapped entries", swapped, 0x10 | 0x1 | 0x8 | 0x40 | 0x400 | 0x2000 | 0x1000 | 8u << 16 | 0x20u << 24, "400v1",
       "11v0"},
      {"map without entry class", plainMap, 0x19, "300v2", "0v0"},
      {"entry class of three members", threeMembers, 0x19, "300v2", "0v0"},
      {"other", ZrDescribedType(), 0, "0v0", "0v0"},
  };
  for (const Case& c : cases) {
    ZrClassId first(9, 9), second(9, 9);
    EXPECT_EQ(ZrDescribeMemberFlags(c.type, first, second), c.flags) << c.what;
    EXPECT_EQ(Id(first), c.first) << c.what;
    EXPECT_EQ(Id(second), c.second) << c.what;
  }
}

TEST(DescribeClass, StreamOverTheServer) {
  std::string out = WithServer("enableNativeAuth = 0\n", [](ZrMainServer& server, const TempDir& dir) {
    // Before the server opens the dictionary: a persistent class of it.
    // Also a class without member parameters, and an alias of the first
    // class under the kind "ODMG30".
    std::string found = "<none>";
    ZrClassId plain;
    ZrClassId bareId;
    int aliased = -1;
    int added = -1;
    {
      ZrClassDict dict;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
      if (r == 0) r = dict.BeginModify();
      unsigned short flags = 0;
      auto* bare = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      bare->SetName(ZrString("BareDescribed"));
      if (r == 0) r = dict.AddDesc(bare, flags, 0, nullptr);
      if (r == 0) r = dict.EndModify();
      if (r == 0) bareId = bare->GetClassId();
      dict.Close();
      // The database follows its dictionary's new revision.
      ZrBase base;
      if (r == 0) r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Update(ZrString((dir / "db").c_str()), 0, nullptr);
      added = r;
    }
    {
      ZrClassDict dict;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 2, nullptr, 0);
      ZrMetaPersClass* cls = nullptr;
      for (int step = 0; r == 0 && step < 500; ++step) {
        if (dict.Get(&cls, step == 0 ? ZrSTART : ZrCURRENT, step == 0 ? 0 : 1) != 0 || cls == nullptr) break;
        if (cls->GetOwnHandle() == nullptr) continue;
        if (found == "<none>") {
          found = cls->GetName().StrGet();
          plain = cls->GetOwnHandle()->GetOwnClassId();
        }
      }
      if (r == 0 && found != "<none>")
        aliased = dict.RegisterAliasClassName(ZrString(found.c_str()), ZrString("ODMG30"),
                                              ZrString(("odmg." + found).c_str()));
      dict.Close();
    }
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    uint32_t admin = 0;
    raw.Client().GetRegistration(0xAA30, ZrString(""), admin);
    auto describe = [&](const ZrClassId& id, const char* name, std::string& stream) {
      stream.clear();
      return raw.Call(
          0xAA30, admin, 0x3400, 0,
          [&](ZrZarnComJob* job) {
            ZrString text(name);
            int r = job->PutData(&id, kZrTypeClassId, 1);
            if (r == 0) r = job->PutData(&text, kZrTypeString, 1);
            return r;
          },
          [&](ZrZarnComJob* job) {
            // Every value as the stream gives it: class ids, strings,
            // numbers, until the reply ends.
            ZrClassId classId;
            ZrString string;
            int32_t number = 0;
            uint32_t word = 0;
            if (id.number == 0) {
              // A translation: one string and nothing behind it.
              if (job->GetData(&string, kZrTypeString, 1) == 0) stream = "S" + std::string(string.StrGet());
              if (job->GetData(&string, kZrTypeString, 1) == 0) stream += ",more";
              return;
            }
            if (job->GetData(&classId, kZrTypeClassId, 1) != 0) {
              return;
            }
            stream += "C" + Id(classId);
            if (job->GetData(&string, kZrTypeString, 1) != 0) return;
            stream += ",S" + std::string(string.StrGet());
            if (job->GetData(&word, kZrTypeDWord, 1) != 0) return;
            stream += ",D" + N(word);
            if (job->GetData(&number, kZrTypeLong, 1) != 0) return;
            stream += ",L" + N(number);
            // Each member: position, name, flag word, two class ids.
            int complete = 0;
            for (int32_t i = 0; i < number; ++i) {
              int32_t position = 0, flags = 0;
              ZrClassId first, second;
              if (job->GetData(&position, kZrTypeLong, 1) != 0 || job->GetData(&string, kZrTypeString, 1) != 0 ||
                  job->GetData(&flags, kZrTypeLong, 1) != 0 || job->GetData(&first, kZrTypeClassId, 1) != 0 ||
                  job->GetData(&second, kZrTypeClassId, 1) != 0)
                break;
              if (string.Len() > 0 && flags != 0) ++complete;
            }
            stream += ",M" + N(complete);
            if (job->GetData(&number, kZrTypeLong, 1) == 0) stream += ",more";
          });
    };
    std::string stream;
    // An unknown class: -2003, nothing written.
    text += ";" + N(describe(ZrClassId(4000, 1), "", stream)) + ":" + stream;
    // A name without an alias: the translation's answer, no string.
    const int missing = describe(ZrClassId(0, 1), "NoSuchClass", stream);
    text += ";" + N(missing < 0 && missing != -2003) + ":" + stream;
    // A class: its own id, name, dword 0, the member count, then every
    // member complete, and nothing behind them.
    const int described = describe(plain, "", stream);
    const std::string head = "C" + Id(plain) + ",S" + found + ",D0,L";
    text += ";" + N(described) + ":" + N(stream.rfind(head, 0) == 0);
    const size_t count = stream.find(",L");
    const size_t members = stream.find(",M");
    if (count != std::string::npos && members != std::string::npos)
      text += "," + N(stream.substr(count + 2, members - count - 2) == stream.substr(members + 2));
    // The reverse translation of an unknown alias: no string either.
    const int reverse = describe(ZrClassId(0, 0), "d_NoSuchClass", stream);
    text += ";" + N(reverse < 0 && reverse != -2003) + ":" + stream;
    // Number 0 and version 1: the class's alias, the one string; version
    // 0 translates the alias back.
    text += ";alias=" + N(aliased);
    int translated = describe(ZrClassId(0, 1), found.c_str(), stream);
    text += ";" + N(translated) + ":" + N(stream == "Sodmg." + found);
    const std::string alias = "odmg." + found;
    translated = describe(ZrClassId(0, 0), alias.c_str(), stream);
    text += ";" + N(translated) + ":" + N(stream == "S" + found);
    // A class without members: id, name, dword 0, long 0 and nothing more.
    const int bareAnswer = describe(bareId, "", stream);
    const std::string bareStream = "C" + Id(bareId) + ",SBareDescribed,D0,L0,M0";
    text += ";bare=" + N(added) + "," + N(bareAnswer) + ":" + N(stream == bareStream);
    return text;
  });
  EXPECT_EQ(out, "0,0;-2003:;1:;0:1,1;1:;alias=0;0:1;0:1;bare=0,0:1");
}
