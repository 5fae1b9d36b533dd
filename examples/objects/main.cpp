// A small application of the object database: it declares the persistent
// class Part (an integer and a string member), creates the dictionary and
// the database in a directory on its first run and stores 300 parts in one
// transaction, commits and closes; every run then opens the database again,
// loads the first part by its reference and walks the class extent.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <sys/stat.h>

#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrerror.h"
#include "zrfactab.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

const ZrClassIdentifier kPartClass(0, 100, nullptr);  // the dictionary's first application class
class Part : public ZrObject {
 public:
  Part() = default;
  // The loading constructor the factory uses: bound to the database and its
  // object space entry from the start.
  Part(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kPartClass; }
  int32_t value = 0;
  ZrString name;
};
class Parts : public ZrAllSet {  // the extent of Part
 public:
  explicit Parts(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kPartClass; }
};
void* MakePart(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* at) {
  return at ? new (at) Part(base, id, entry) : new Part(base, id, entry);
}
int PartOffsets(const ZrClassIdentifier*, int, int member, void*) {
  static const Part p;
  const char* start = reinterpret_cast<const char*>(&p);
  return static_cast<int>((member == 0 ? reinterpret_cast<const char*>(&p.value)
                                       : reinterpret_cast<const char*>(&p.name)) - start);
}
ZrFactoryTab kRows[] = {{&kPartClass, MakePart, PartOffsets, nullptr, nullptr, {}, sizeof(Part), nullptr, nullptr},
                        {nullptr, nullptr, nullptr, nullptr, nullptr, {}, 0, nullptr, nullptr}};

// Prints a failed call with its code and text and ends the program.
int Check(int result, const char* call) {
  if (result >= 0) return result;
  char text[512];
  std::fprintf(stderr, "%s failed: %s\n", call, ZrError(text, call, result, 0));
  std::exit(1);
}
std::string Stamp(const ZrDateTime& t) {  // "YYYY-MM-DD hh:mm:ss"
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day,
                t.time.hour, t.time.minute, t.time.second);
  return text;
}
ZrMember* Member(ZrClassDict* dict, const char* name, int type) {
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  return member;
}

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "korvex-example";
  const std::string dictName = dir + "/parts", dbName = dir + "/db", refFile = dir + "/first.ref",
                    stampFile = dir + "/parts.stamps";
  ::mkdir(dir.c_str(), 0755);
  struct stat seen;
  const bool first = ::stat(dbName.c_str(), &seen) != 0;  // no database yet
  Check(InitZARN(ZrSingleTransaction, "example", 1), "InitZARN");
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrClassDict dict;
  ZrBase db;
  Check(dict.Connect(ZrString("LOCAL")), "ZrClassDict::Connect");
  Check(db.Connect(ZrString("LOCAL")), "ZrBase::Connect");
  if (first) {  // the dictionary with the class Part, then the database
    Check(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), "ZrClassDict::Create");
    Check(dict.BeginModify(), "BeginModify");
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Part"));
    desc->AppendMember(Member(&dict, "value", kZrTypeLong));
    desc->AppendMember(Member(&dict, "name", kZrTypeString));
    unsigned short flags = 0;
    Check(dict.AddDesc(desc, flags, 0, nullptr), "AddDesc");
    Check(dict.Link(), "Link");
    Check(dict.EndModify(), "EndModify");
    ZrDictVersInfo stamps;
    Check(dict.GetAdmin()->GetDictVersInfo(stamps), "GetDictVersInfo");
    std::ofstream(stampFile) << Stamp(stamps.time1) << "\n" << Stamp(stamps.time2) << "\n";
    Check(db.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), "ZrBase::Create");
    Check(db.Close(), "ZrBase::Close");
    Check(dict.Close(), "ZrClassDict::Close");
  }
  // The application's classes, tied to the dictionary by its file name and
  // stamps as a schema compiler writes them (kept here beside the database).
  std::string created, modified;
  std::getline(std::ifstream(stampFile) >> std::ws, created);
  std::getline(std::ifstream(stampFile).ignore(1 << 10, '\n'), modified);
  static const ZrString schema("parts");
  ZrAssoc assoc(&schema, kRows, created.c_str(), modified.c_str());
  auto open = [&] {
    Check(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1), "ZrClassDict::Open");
    Check(db.Open(ZrString(dbName.c_str()), 2, &dict, 1), "ZrBase::Open");
  };
  open();
  if (first) {  // 300 parts in one transaction; the first one's reference is kept
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    Check(transaction->Begin(), "Begin");
    for (int i = 0; i < 300; ++i) {
      auto* part = new Part;
      part->value = i;
      part->name = ZrString(("part " + std::to_string(i)).c_str());
      Check(part->Assign(&db, nullptr), "Assign");
      Check(part->Store(FLAT, nullptr, nullptr), "Store");
      if (i == 0) std::ofstream(refFile) << part->GetObjectId().low << "\n";
      part->Forget(nullptr, nullptr);
    }
    Check(transaction->Commit(), "Commit");
    Check(db.Close(), "ZrBase::Close");  // what is read below comes from the files
    Check(dict.Close(), "ZrClassDict::Close");
    open();
  }
  unsigned low = 0;
  std::ifstream(refFile) >> low;
  ZrOnDemand od(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(100, 0)), &db);
  ZrObject* loaded = nullptr;
  Check(od.Get(loaded, nullptr, nullptr, 0), "ZrOnDemand::Get");
  const int value = static_cast<Part*>(loaded)->value;
  const std::string name = static_cast<Part*>(loaded)->name.StrGet();
  od.Unget(loaded, nullptr, nullptr);
  int count = 0;
  {  // the extent gives its cursor back before the database closes
    Parts extent(&db);
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), ++count)
      extent.Unget(object, nullptr, nullptr);
  }
  std::printf("%s %s: %d parts; by reference: value %d, name \"%s\"\n", first ? "created" : "opened",
              dir.c_str(), count, value, name.c_str());
  Check(db.Close(), "ZrBase::Close");
  Check(dict.Close(), "ZrClassDict::Close");
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  return 0;
}
