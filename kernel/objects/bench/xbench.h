// What the object benchmarks share: the class X {id (8 bytes), a (32-bit,
// index "byA"), payload (100 characters)} with its factory rows, its
// extent, and the creation of a dictionary holding X and of a database on
// it under one directory.
#ifndef XBENCH_H
#define XBENCH_H

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

const ZrClassIdentifier kXClass(0, 100, nullptr);

class X : public ZrObject {
 public:
  X() = default;
  X(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kXClass; }
  // Object `n` of the workload with its drawn `a`: the payload is `a` in six
  // digits followed by 94 'p'.
  void Fill(int64_t n, int32_t drawn) {
    id = n;
    a = drawn;
    char text[101];
    const int head = std::snprintf(text, sizeof text, "%06d", static_cast<int>(drawn));
    for (int i = head; i < 100; ++i) text[i] = 'p';
    text[100] = '\0';
    payload = ZrString(text);
  }
  int64_t id = 0;
  int32_t a = 0;
  ZrString payload;
};

class XExtent : public ZrAllSet {
 public:
  XExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kXClass; }
};

inline void* MakeX(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) X(base, id, entry) : new X(base, id, entry);
}
inline int XOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const X sample;
  const X* x = object != nullptr ? static_cast<const X*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(x);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&x->id) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&x->a) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&x->payload) - start);
    default: return 0;
  }
}
inline ZrFactoryTab kXRows[] = {
    {&kXClass, MakeX, XOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(X), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
inline const ZrString kXSchema("xdict");

inline std::string XStampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

inline ZrMetaPersClass* XDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("X"));
  const std::pair<const char*, char> members[] = {{"id", kZrTypeInt64}, {"a", kZrTypeLong}, {"payload", kZrTypeString}};
  for (const auto& m : members) {
    auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(m.first));
    member->SetTypeId(m.second);
    desc->AppendMember(member);
  }
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("a"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("X"));
  definition->SetIndexName(ZrString("byA"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byA"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// The dictionary `dictName` holding X and the database `dbName` on it, both
// created and closed again; the dictionary's creation and modification
// stamps (for the factory's association) in `created` and `modified`.
// Null, or what failed.
inline const char* CreateXDatabase(const std::string& dictName, const std::string& dbName, std::string& created,
                                   std::string& modified) {
  ZrClassDict dict;
  unsigned short flags = 0;
  if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0 ||
      dict.BeginModify() != 0 || dict.AddDesc(XDesc(&dict), flags, 0, nullptr) != 0 || dict.Link() != 0 ||
      dict.EndModify() != 0)
    return "no dictionary";
  ZrDictVersInfo stamps;
  dict.GetAdmin()->GetDictVersInfo(stamps);
  created = XStampText(stamps.time1);
  modified = XStampText(stamps.time2);
  ZrBase base;
  if (base.Connect(ZrString("LOCAL")) != 0 || base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr) != 0)
    return "no database";
  base.Close();
  dict.Close();
  return nullptr;
}

// Opens the dictionary and the database on it for writing: 0 or the first
// failure.
inline int OpenXDatabase(const std::string& dictName, const std::string& dbName, ZrClassDict& dict, ZrBase& db) {
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString(dbName.c_str()), 2, &dict, 1);
  return r;
}

// The stored objects walked by identifier (each identifier of 0 .. total-1
// counted once) and through the index "byA"; `found` is the number of
// distinct identifiers, `indexed` the entries of the index. 0 or the
// failure's code.
inline int CountX(ZrBase* base, uint32_t total, uint32_t& found, uint32_t& indexed) {
  ZrTransaction transaction;
  int r = transaction.RegisterResource(base, nullptr, nullptr);
  if (r != 0 || transaction.Begin() < 0) return r != 0 ? r : -1;
  std::vector<bool> seen(total, false);
  found = indexed = 0;
  {
    XExtent extent(base, &transaction);
    ZrObject* object = nullptr;
    for (r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      const int64_t id = static_cast<X*>(object)->id;
      if (id >= 0 && id < static_cast<int64_t>(total) && !seen[static_cast<size_t>(id)]) {
        seen[static_cast<size_t>(id)] = true;
        ++found;
      }
      extent.Unget(object, nullptr, nullptr);
    }
    if ((r = extent.SortByIndex(ZrString("byA"), static_cast<ZrSortOp>(0))) == 0) {
      for (r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        ++indexed;
        extent.Unget(object, nullptr, nullptr);
      }
      r = 0;
    }
  }
  transaction.Abort();
  return r;
}

#endif
