// The round trip of objects across changes of their class, in processes
// of their own over one directory and with no compiled class. Objects are
// stored under version 0 of "Rec", whose members have most basic types
// (8, 16, 32 and 64-bit integers, a double, a text, a date, a reference, a
// character array), an embedded "Address" and an on-demand reference.
// Version 1 puts the members in another order, widens a 16-bit integer to
// 32 bits, turns a 32-bit integer into a double, cuts the character array,
// drops a member, names another anew, adds some and embeds a changed
// "Address". The old objects load in the layout of version 1 with each
// value as the conversion gives it; an old one is changed and stored, a
// new one made, and after a reopen each is read back and the index over
// the kept text member, a walk of the extent and queries find old and new
// objects alike, before and after the database's objects are converted.
// An old record deleted without being loaded leaves index and extent, and
// records of two older versions load in a third.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrdate.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrquery.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrversall.h"

namespace {

std::string N(long long value) { return std::to_string(value); }

void Typed(ZrClassDict& dict, ZrMetaClass* desc, const char* name, uint16_t type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  if (count > 1) {
    member->SetNumArrItems(count);
    member->SetModifierBits(ZR_MOD_ARRAY);
  }
  desc->AppendMember(member);
}

// "home", an embedded "Address", and "next", a reference to another "Rec".
void Embedded(ZrClassDict& dict, ZrMetaPersClass* desc) {
  auto* home = new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  home->SetName(ZrString("home"));
  home->SetLinkName(ZrString("Address"));
  home->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(home);
  auto* next = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  next->SetName(ZrString("next"));
  next->SetLinkName(ZrString("RecOnDemand"));
  next->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(next);
}

// The index "byTxt" over the member "txt".
void IndexTxt(ZrClassDict& dict, ZrMetaPersClass* desc) {
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("txt"));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Rec"));
  definition->SetIndexName(ZrString("byTxt"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byTxt"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
}

// The address of a member of a canonical object, or null.
void* At(ZrObject* object, const char* name, char type) {
  ZrMemberAccessor access(object, ZrString(name));
  void* address = nullptr;
  return access._Get(address, type) == 0 ? address : nullptr;
}

// The address of a member of the embedded object `outer` of a canonical
// object, or null.
void* InnerAt(ZrObject* object, const char* outer, const char* name, char type) {
  ZrMemberAccessor access(object, ZrString(outer));
  ZrMemberAccessor inner;
  void* address = nullptr;
  if (access.Get(inner) != 0) return nullptr;
  return inner[name]._Get(address, type) == 0 ? address : nullptr;
}

// "zip/city" of the embedded "home", "zip" read as `zipType`.
std::string ShowHome(ZrObject* object, char zipType) {
  void* zip = InnerAt(object, "home", "zip", zipType);
  auto* city = static_cast<ZrString*>(InnerAt(object, "home", "city", kZrTypeString));
  if (zip == nullptr || city == nullptr) return "<home>";
  const long long value = zipType == kZrTypeShort ? *static_cast<int16_t*>(zip) : *static_cast<int32_t*>(zip);
  return N(value) + "/" + (city->StrGet() != nullptr ? city->StrGet() : "");
}

// The object and class numbers the on-demand "next" holds.
std::string ShowNext(ZrObject* object) {
  ZrMemberAccessor access(object, ZrString("next"));
  ZrOnDemand next;
  if (access.Get(next) != 0) return "<next>";
  return "@" + N(next.GetRef().id.low) + "/" + N(next.GetRef().classId.number);
}

template <typename T>
bool Put(ZrObject* object, const char* name, char type, const T& value) {
  auto* address = static_cast<T*>(At(object, name, type));
  if (address == nullptr) return false;
  *address = value;
  return true;
}

template <typename T>
std::string Show(ZrObject* object, const char* name, char type) {
  auto* address = static_cast<T*>(At(object, name, type));
  return address == nullptr ? "<" + std::string(name) + ">" : N(static_cast<long long>(*address));
}

std::string ShowDouble(ZrObject* object, const char* name) {
  auto* address = static_cast<double*>(At(object, name, kZrTypeDouble));
  if (address == nullptr) return "<" + std::string(name) + ">";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", *address);
  return text;
}

std::string ShowText(ZrObject* object, const char* name) {
  auto* address = static_cast<ZrString*>(At(object, name, kZrTypeString));
  if (address == nullptr) return "<" + std::string(name) + ">";
  return address->StrGet() != nullptr ? "'" + std::string(address->StrGet()) + "'" : "''";
}

std::string ShowChars(ZrObject* object, const char* name, size_t count) {
  auto* address = static_cast<const char*>(At(object, name, kZrTypeChar));
  if (address == nullptr) return "<" + std::string(name) + ">";
  std::string text;
  for (size_t i = 0; i < count; ++i) text += address[i] == 0 ? '.' : address[i];
  return text;
}

std::string ShowDate(ZrObject* object, const char* name) {
  auto* address = static_cast<ZrDateFields*>(At(object, name, kZrTypeDate));
  if (address == nullptr) return "<" + std::string(name) + ">";
  return N(address->year) + "-" + N(address->month) + "-" + N(address->day);
}

std::string ShowRef(ZrObject* object, const char* name) {
  auto* address = static_cast<ZrRef*>(At(object, name, kZrTypeRef));
  if (address == nullptr) return "<" + std::string(name) + ">";
  return "@" + N(address->id.low) + "/" + N(address->classId.number);
}

// Every member of an object in the layout of version 1.
std::string MembersV1(ZrObject* object) {
  return ShowText(object, "txt") + " home " + ShowHome(object, kZrTypeLong) + " next " + ShowNext(object) + " ref " +
         ShowRef(object, "ref") + " day " + ShowDate(object, "day") + " dbl " + ShowDouble(object, "dbl") + " i64 " +
         Show<int64_t>(object, "i64", kZrTypeInt64) + " l32 " + ShowDouble(object, "l32") + " w16 " +
         Show<uint16_t>(object, "w16", kZrTypeWord) + " s16 " + Show<int32_t>(object, "s16", kZrTypeLong) + " b8 " +
         Show<unsigned char>(object, "b8", kZrTypeByte) + " c8 " + Show<signed char>(object, "c8", kZrTypeChar) +
         " renamed " + ShowText(object, "renamed") + " code " + ShowChars(object, "code", 3) + " added " +
         Show<int32_t>(object, "added", kZrTypeLong) + " new " + ShowDate(object, "newDay") + " " +
         ShowText(object, "newText") + " " + ShowDouble(object, "newDbl") + " " + ShowRef(object, "newRef") + " " +
         Show<int64_t>(object, "newI64", kZrTypeInt64);
}

class VersionRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    dictName_ = root_ + "/recs";
    dbName_ = root_ + "/db";
  }

  template <typename Body>
  std::string Step(Body body) {
    return InChild([&] {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      std::ofstream(root_ + "/test.cfg") << "";
      setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
      if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      std::string text = body();
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
      return text;
    });
  }

  int Open(ZrClassDict& dict, ZrBase& db, unsigned short mode) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), mode, &dict, 0);
    return r;
  }

  // The database closed, then its dictionary.
  static std::string Closed(ZrBase& db, ZrClassDict& dict, const char* before) {
    std::string text = before + std::string("closedb ") + N(db.Close());
    return text + " closedict " + N(dict.Close());
  }

  static ZrTransaction* Transaction(ZrBase& db) {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    return resource != nullptr ? resource->GetTransaction() : nullptr;
  }

  static ZrMetaPersClass* Newest(ZrClassDict& dict) {
    ZrMetaType* type = nullptr;
    return dict.GetDesc(type, 100ul) == 0 && type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  }

  // Version 0, the dictionary and the database; two objects stored, the
  // second referring to the first.
  std::string CreateAndStore() {
    std::string text;
    {
      ZrClassDict dict;
      text = "create " + N(dict.Connect(ZrString("LOCAL")) == 0
                               ? dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr)
                               : -1);
      text += " begin " + N(dict.BeginModify());
      auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString("Rec"));
      Typed(dict, desc, "c8", kZrTypeChar);
      Typed(dict, desc, "b8", kZrTypeByte);
      Typed(dict, desc, "s16", kZrTypeShort);
      Typed(dict, desc, "w16", kZrTypeWord);
      Typed(dict, desc, "l32", kZrTypeLong);
      Typed(dict, desc, "i64", kZrTypeInt64);
      Typed(dict, desc, "dbl", kZrTypeDouble);
      Typed(dict, desc, "txt", kZrTypeString);
      Typed(dict, desc, "day", kZrTypeDate);
      Typed(dict, desc, "ref", kZrTypeRef);
      Typed(dict, desc, "gone", kZrTypeLong);
      Typed(dict, desc, "old", kZrTypeString);
      Typed(dict, desc, "code", kZrTypeChar, 6);
      Embedded(dict, desc);
      IndexTxt(dict, desc);
      unsigned short flags = 0;
      text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
      text += " class " + N(desc->GetClassId().number) + "v" + N(desc->GetClassId().version);
      auto* address = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
      address->SetName(ZrString("Address"));
      Typed(dict, address, "zip", kZrTypeShort);
      Typed(dict, address, "city", kZrTypeString);
      flags = 0;
      text += " " + N(dict.AddDesc(address, flags, 0, nullptr));
      auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
      od->SetName(ZrString("RecOnDemand"));
      od->SetLinkName(ZrString("Rec"));
      flags = 0;
      text += " " + N(dict.AddDesc(od, flags, 0, nullptr));
      text += " link " + N(dict.Link());
      text += " end " + N(dict.EndModify());
      ZrBase base;
      int r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString(dbName_.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      text += " db " + N(r);
      text += " close " + N(dict.Close());
    }
    ZrClassDict dict;
    ZrBase db;
    text += " open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v0 = Newest(dict);
    if (transaction == nullptr || v0 == nullptr) return text + " <no transaction or class>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    const struct {
      signed char c8;
      unsigned char b8;
      int16_t s16;
      uint16_t w16;
      int32_t l32;
      int64_t i64;
      double dbl;
      const char* txt;
      ZrDateFields day;
      int32_t gone;
      const char* old;
      const char* code;
      int16_t zip;
      const char* city;
    } values[] = {
        {-7, 200, -12345, 65000, -2000000000, -0x0102030405060708LL, 3.25, "first", {2026, 12, 31}, 77, "was",
         "abcdef", -32768, "Graz"},
        {127, 1, 32767, 1, 123456789, 0x7FEDCBA987654321LL, -0.125, "second", {1999, 1, 2}, -1, "other", "xy", 8010,
         ""},
    };
    ZrRef previous;
    for (const auto& v : values) {
      auto* rec = static_cast<ZrObject*>(ZrCanonicMakeObject(v0, nullptr, nullptr, ZrNoSurrTuple, nullptr));
      if (rec == nullptr) return text + " <not made>";
      char code[6] = {};
      std::strncpy(code, v.code, sizeof code);
      const bool set = Put(rec, "c8", kZrTypeChar, v.c8) && Put(rec, "b8", kZrTypeByte, v.b8) &&
                       Put(rec, "s16", kZrTypeShort, v.s16) && Put(rec, "w16", kZrTypeWord, v.w16) &&
                       Put(rec, "l32", kZrTypeLong, v.l32) && Put(rec, "i64", kZrTypeInt64, v.i64) &&
                       Put(rec, "dbl", kZrTypeDouble, v.dbl) && Put(rec, "txt", kZrTypeString, ZrString(v.txt)) &&
                       Put(rec, "day", kZrTypeDate, v.day) && Put(rec, "ref", kZrTypeRef, previous) &&
                       Put(rec, "gone", kZrTypeLong, v.gone) && Put(rec, "old", kZrTypeString, ZrString(v.old));
      auto* zip = static_cast<int16_t*>(InnerAt(rec, "home", "zip", kZrTypeShort));
      auto* city = static_cast<ZrString*>(InnerAt(rec, "home", "city", kZrTypeString));
      if (zip != nullptr) *zip = v.zip;
      if (city != nullptr) *city = ZrString(v.city);
      ZrOnDemand next(previous, &db);
      ZrMemberAccessor nextMember(rec, ZrString("next"));
      const int linked = previous.id.low != 0 ? nextMember.Set(next) : 0;
      text += linked != 0 || zip == nullptr || city == nullptr ? " home or next failed " + N(linked) : "";
      auto* chars = static_cast<char*>(At(rec, "code", kZrTypeChar));
      if (chars != nullptr) std::memcpy(chars, code, sizeof code);
      text += std::string(" set ") + (set && chars != nullptr ? "ok" : "failed");
      text += " assign " + N(rec->Assign(&db, nullptr));
      text += " store " + N(rec->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
      rec->GetRef(previous);
      ids_.push_back(previous.id);
      rec->Forget(nullptr, nullptr);
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " ");
    return text;
  }

  // Version 1 in a schema modification of its own.
  std::string MakeVersion1() {
    ZrClassDict dict;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                       ? dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0)
                                       : -1);
    text += " begin " + N(dict.BeginModify());
    // "Address" changes first, so that the new "Rec" embeds its new
    // version: its members swap places and "zip" is widened.
    auto* address = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
    address->SetName(ZrString("Address"));
    Typed(dict, address, "city", kZrTypeString);
    Typed(dict, address, "zip", kZrTypeLong);
    unsigned short flags = 0;
    text += " add " + N(dict.AddDesc(address, flags, 0, nullptr));
    text += " v" + N(address->GetClassId().version);
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Rec"));
    Typed(dict, desc, "txt", kZrTypeString);
    Typed(dict, desc, "ref", kZrTypeRef);
    Typed(dict, desc, "day", kZrTypeDate);
    Typed(dict, desc, "dbl", kZrTypeDouble);
    Typed(dict, desc, "i64", kZrTypeInt64);
    Typed(dict, desc, "l32", kZrTypeDouble);
    Typed(dict, desc, "w16", kZrTypeWord);
    Typed(dict, desc, "s16", kZrTypeLong);
    Typed(dict, desc, "b8", kZrTypeByte);
    Typed(dict, desc, "c8", kZrTypeChar);
    Typed(dict, desc, "renamed", kZrTypeString);
    Typed(dict, desc, "code", kZrTypeChar, 3);
    Typed(dict, desc, "added", kZrTypeLong);
    Typed(dict, desc, "newDay", kZrTypeDate);
    Typed(dict, desc, "newText", kZrTypeString);
    Typed(dict, desc, "newDbl", kZrTypeDouble);
    Typed(dict, desc, "newRef", kZrTypeRef);
    Typed(dict, desc, "newI64", kZrTypeInt64);
    Embedded(dict, desc);
    IndexTxt(dict, desc);
    flags = 0;
    text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
    text += " v" + N(desc->GetClassId().version);

    text += " link " + N(dict.Link());
    text += " end " + N(dict.EndModify());
    text += " close " + N(dict.Close());
    return text;
  }

  // Each object of `ids` loaded and shown in the layout of version 1.
  static std::string Load(ZrBase& db, const std::vector<ZrObjId>& ids) {
    std::string text;
    for (const ZrObjId& id : ids) {
      ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      text += " | get " + N(od.Get(object, nullptr, nullptr, 0));
      if (object == nullptr) continue;
      text += " " + MembersV1(object);
      od.Unget(object, nullptr, nullptr);
    }
    return text;
  }

  // The class version in the record header of a stored object.
  static std::string StoredVersion(ZrBase& db, const ZrObjId& id) {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    if (admin == nullptr) return "<no administration>";
    ZrRef ref(id, 0, ZrClassId(100, 0));
    ZrPersClassBuffer buffer(db.CurrentTransactionResource(), FLAT);
    ZrPersClassBuffer* into = &buffer;
    ZrBucket* bucket = nullptr;
    const int got = admin->GetBuf(db.CurrentTransactionResource(), into, ref, nullptr, nullptr, 4, 0, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, 0x400u, bucket, nullptr);
    if (got != 0) return "get " + N(got);
    ZrRecordHeader header;
    buffer.SetPos(0);
    buffer.ReadHeader(header);
    return "v" + N(header.classVersion);
  }

  // The entries of "byTxt" in key order: the key's letters and the low
  // word of the object's identifier.
  static std::string TxtIndex(ZrBase& db) {
    ZrBucket* bucket = nullptr;
    ZrAdmin* admin = db.GetAdmin();
    auto* local = admin != nullptr && admin->GetBucket(ZrClassId(100, 0), bucket) == 0
                      ? dynamic_cast<ZrLocalBucket*>(bucket)
                      : nullptr;
    if (local == nullptr) return " <no bucket>";
    ZrBkIdxSpecEntry* entry = nullptr;
    int error = 0;
    local->GetIdxSpecs(ZrString("byTxt"), entry, 1, 0, error);
    if (entry == nullptr) return " <no index " + N(error) + ">";
    ZrBucketCru* cursor = local->CreateCursor(db.CurrentTransactionResource(), &error, entry->GetIndexNumber());
    if (cursor == nullptr) return " <no cursor " + N(error) + ">";
    std::string text;
    for (bool first = true;; first = false) {
      ZrRef ref;
      unsigned char key[256] = {};
      uint32_t length = sizeof key;
      const int read = local->SeekRd(cursor, first ? 0 : 1, first ? 0 : 1, ref, &length, key, 0, 0);
      if (read < 0) {
        if (read != -2005) text += " seek " + N(read);
        break;
      }
      std::string letters;
      for (uint32_t i = 0; i < length && i < sizeof key; ++i)
        if (key[i] >= 'a' && key[i] <= 'z') letters += static_cast<char>(key[i]);
      text += " " + letters + ":" + N(ref.id.low);
    }
    local->DeleteCursor(cursor);
    return text;
  }

  // The extent of "Rec" walked: the text and "l32" of each object whose
  // "l32" is below 0 or whose "added" is set.
  static std::string Select(ZrBase& db, ZrMetaPersClass* newest) {
    std::unique_ptr<ZrAllSet> extent(newest->MakeExtent(&db));
    if (extent == nullptr) return " <no extent>";
    extent->_Assign(db.CurrentTransactionResource());
    std::string text;
    ZrObject* object = nullptr;
    int got = extent->baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    for (; got == 0; got = extent->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      auto* l32 = static_cast<double*>(At(object, "l32", kZrTypeDouble));
      auto* added = static_cast<int32_t*>(At(object, "added", kZrTypeLong));
      if (l32 == nullptr || added == nullptr) {
        text += " <member missing>";
      } else if (*l32 < 0 || *added != 0) {
        text += " " + ShowText(object, "txt") + ":" + ShowDouble(object, "l32");
      }
      extent->Unget(object, nullptr, nullptr);
    }
    if (got != -2005) text += " walk " + N(got);
    return text;
  }

  // Two objects stored under version 0, version 1 made, and the database
  // updated to the dictionary's revision.
  void StoreAndChange() {
    const std::string stored = Step([&] {
      std::string text = CreateAndStore();
      for (const ZrObjId& id : ids_) text += " id " + N(id.low);
      return text;
    });
    ASSERT_EQ(stored,
              "create 0 begin 0 add 0 class 100v0 0 0 link 0 end 0 db 0 close 0 open 0 tx 0 set ok assign 0 store 0 "
              "set ok assign 0 store 0 commit 0 closedb 0 closedict 0 id 1 id 2");
    ASSERT_EQ(Step([&] { return MakeVersion1(); }), "open 0 begin 0 add 2020 v1 add 2020 v1 link 0 end 0 close 0");
    // The database follows its dictionary's revision; its records stay as
    // they were written.
    ASSERT_EQ(Step([&] {
                ZrBase base;
                int r = base.Connect(ZrString("LOCAL"));
                if (r == 0) r = base.Update(ZrString(dbName_.c_str()), 0, nullptr);
                std::string text = "update " + N(r);
                ZrClassDict dict;
                ZrBase db;
                text += " open " + N(Open(dict, db, 1));
                text += " records " + StoredVersion(db, ZrObjId(0, 1, 0)) + " " + StoredVersion(db, ZrObjId(0, 2, 0));
                return text + Closed(db, dict, " ");
              }),
              "update 0 open 0 records v0 v0 closedb 0 closedict 0");
  }

  // Queries of the extent, each on one member of version 1 (by its place
  // in the class): the low words of the identifiers of the objects found,
  // in order, or the query's error.
  static std::string Queries(ZrBase& db, ZrMetaPersClass* newest) {
    const double two = 2.0, zero = 0.0;
    const int32_t top = 32767;
    const int64_t none = 0;
    const signed char nothing = 0;
    const ZrString t("t");
    const struct {
      const char* name;
      unsigned short member;
      char type;
      const void* value;
      unsigned short compare;
    } queries[] = {
        {"l32>=2", 5, kZrTypeDouble, &two, 5},   {"l32<0", 5, kZrTypeDouble, &zero, 2},
        {"s16>=32767", 7, kZrTypeLong, &top, 5}, {"i64<0", 4, kZrTypeInt64, &none, 2},
        {"c8<0", 9, kZrTypeChar, &nothing, 2},   {"txt<t", 0, kZrTypeString, &t, 2},
    };
    std::unique_ptr<ZrAllSet> extent(newest->MakeExtent(&db));
    if (extent == nullptr) return " <no extent>";
    extent->_Assign(db.CurrentTransactionResource());
    std::string text;
    for (const auto& q : queries) {
      ZrQuery query(ZrPrefixQuery, 0);
      const int put = query.PutMember(newest->GetClassId(), q.member, q.type, 1, q.value, q.compare, 1, 0);
      ZrObjectSet found(ZrACCESS_POINTER, ZrSET_L, &db, 0, nullptr);
      found._Assign(db.CurrentTransactionResource());
      const int answer = put < 0 ? put : extent->Query(&query, &found, nullptr, nullptr, nullptr);
      query.FreeSubQueries();
      text += std::string(" ") + q.name + ":";
      if (answer < 0) {
        text += "error " + N(answer);
        continue;
      }
      std::vector<uint32_t> lows;
      for (uint32_t i = 0; i < found.GetNum(); ++i) {
        ZrObject* object = nullptr;
        if (found.baseGet(&object, static_cast<long>(i), ZrSTART, nullptr, nullptr) != 0 || object == nullptr) {
          lows.push_back(0);
          continue;
        }
        lows.push_back(object->GetObjectId().low);
        found.Unget(object, nullptr, nullptr);
      }
      std::sort(lows.begin(), lows.end());
      for (size_t i = 0; i < lows.size(); ++i) text += (i == 0 ? "" : ",") + N(lows[i]);
    }
    return text;
  }

  TempDir dir_;
  std::string root_, dictName_, dbName_;
  std::vector<ZrObjId> ids_;
};

}  // namespace

TEST_F(VersionRoundTrip, OldObjectsLoadChangeAndQueryUnderTheNewVersion) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreAndChange());
  const std::vector<ZrObjId> old = {ZrObjId(0, 1, 0), ZrObjId(0, 2, 0)};

  // Every old object in the new layout: kept members copied (the 64-bit
  // integer, the double, the date and the references byte for byte), the
  // 16-bit integers widened with their sign (in the embedded object too,
  // whose members changed places), the 32-bit integer as a double, the
  // character array cut to its first three, the renamed member (a member
  // of a name of its own) and the added ones at their type's default: the
  // conversion of an empty text, which for a date is day number 0.
  const char* const oldFirst =
      "'first' home -32768/Graz next @0/0 ref @0/0 day 2026-12-31 dbl 3.25 i64 -72623859790382856 l32 -2000000000 "
      "w16 65000 s16 -12345 b8 200 c8 -7 renamed '' code abc added 0 new -4713-11-24 '' 0 @0/0 0";
  const char* const oldSecond =
      "'second' home 8010/ next @1/100 ref @1/100 day 1999-1-2 dbl -0.125 i64 9218247941278745377 l32 123456789 w16 "
      "1 s16 32767 b8 1 c8 127 renamed '' code xy. added 0 new -4713-11-24 '' 0 @0/0 0";
  // The first old object given values its old layout cannot hold, and
  // stored.
  auto edit = [](ZrBase& db, const ZrObjId& id) {
    ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    std::string text = " get " + N(od.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    const bool set = Put(object, "s16", kZrTypeLong, int32_t{-100000}) && Put(object, "l32", kZrTypeDouble, -0.5) &&
                     Put(object, "added", kZrTypeLong, int32_t{5}) &&
                     Put(object, "renamed", kZrTypeString, ZrString("now")) &&
                     Put(object, "txt", kZrTypeString, ZrString("changed"));
    text += std::string(" set ") + (set ? "ok" : "failed");
    text += " store " + N(object->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
    od.Unget(object, nullptr, nullptr);
    return text;
  };
  const std::string changed = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v1 = Newest(dict);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " v" + N(v1->GetClassId().version);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += Load(db, old);
    text += " | index" + TxtIndex(db);
    text += " |" + edit(db, old[0]);
    auto* made = static_cast<ZrObject*>(ZrCanonicMakeObject(v1, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (made == nullptr) return text + " <not made>";
    const bool filled = Put(made, "txt", kZrTypeString, ZrString("third")) && Put(made, "l32", kZrTypeDouble, 2.5) &&
                        Put(made, "added", kZrTypeLong, int32_t{9}) && Put(made, "s16", kZrTypeLong, int32_t{70000}) &&
                        Put(made, "day", kZrTypeDate, ZrDateFields{2030, 6, 15}) &&
                        Put(made, "newDay", kZrTypeDate, ZrDateFields{2031, 2, 28});
    auto* zip = static_cast<int32_t*>(InnerAt(made, "home", "zip", kZrTypeLong));
    auto* city = static_cast<ZrString*>(InnerAt(made, "home", "city", kZrTypeString));
    if (zip != nullptr) *zip = 123456;
    if (city != nullptr) *city = ZrString("Linz");
    text += std::string(" | made ") + (filled && zip != nullptr && city != nullptr ? "ok" : "failed");
    text += " assign " + N(made->Assign(&db, nullptr));
    text += " store " + N(made->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
    const ZrObjId madeId = made->GetObjectId();
    made->Forget(nullptr, nullptr);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text + " id " + N(madeId.low);
  });
  const size_t idAt = changed.rfind(" id ");
  ASSERT_NE(idAt, std::string::npos) << changed;
  const ZrObjId third(0, static_cast<uint32_t>(std::stoul(changed.substr(idAt + 4))), 0);
  EXPECT_EQ(changed.substr(0, idAt), std::string("open 0 v1 tx 0 | get 0 ") + oldFirst + " | get 0 " + oldSecond +
                                         " | index first:1 second:2 | get 0 set ok store 0 | made ok assign 0 store "
                                         "0 commit 0 | closedb 0 closedict 0");

  // After the reopen. An object read from a record of version 0 is written
  // back in version 0, so the changed object's record stays in version 0:
  // its values go through the conversion of the old layout (-0.5 as the
  // integer 0, -100000 cut to 16 bits), and the members version 0 lacks
  // lose theirs. The index names each object under its current text, and
  // the walk of the extent selects old and new objects by their values in
  // the new layout. Once the database's objects are converted, the same
  // change is stored in version 1.
  const char* const firstWrittenBack =
      "'changed' home -32768/Graz next @0/0 ref @0/0 day 2026-12-31 dbl 3.25 i64 -72623859790382856 l32 0 w16 65000 "
      "s16 31072 b8 200 c8 -7 renamed '' code abc added 0 new -4713-11-24 '' 0 @0/0 0";
  const char* const made =
      "'third' home 123456/Linz next @0/0 ref @0/0 day 2030-6-15 dbl 0 i64 0 l32 2.5 w16 0 s16 70000 b8 0 c8 0 "
      "renamed '' code ... added 9 new 2031-2-28 '' 0 @0/0 0";
  const std::string reopened = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v1 = Newest(dict);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " records " + StoredVersion(db, old[0]) + " " + StoredVersion(db, old[1]) + " " +
            StoredVersion(db, third);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += Load(db, {old[0], old[1], third});
    text += " | index" + TxtIndex(db);
    text += " | select" + Select(db, v1);
    text += " | query" + Queries(db, v1);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " | convert " + N(ZrConvertAllObjects(&db));
    text += " records " + StoredVersion(db, old[0]) + " " + StoredVersion(db, old[1]) + " " +
            StoredVersion(db, third);
    text += " | tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += edit(db, old[0]);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text;
  });
  EXPECT_EQ(reopened, std::string("open 0 records v0 v0 v1 tx 0 | get 0 ") + firstWrittenBack + " | get 0 " +
                          oldSecond + " | get 0 " + made +
                          " | index changed:1 second:2 third:" + N(third.low) +
                          " | select 'third':2.5 | query l32>=2:2," + N(third.low) +
                          " l32<0: s16>=32767:2," + N(third.low) +
                          " i64<0:1 c8<0:1 txt<t:1,2 commit 0 | convert 0 records v1 v1 v1 | tx 0 get 0 set ok store 0 "
                          "commit 0 | closedb 0 closedict 0");

  const std::string converted = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrMetaPersClass* v1 = Newest(dict);
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += Load(db, {old[0], old[1], third});
    text += " | index" + TxtIndex(db);
    text += " | select" + Select(db, v1);
    text += " | query" + Queries(db, v1);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text;
  });
  EXPECT_EQ(converted, std::string("open 0 tx 0 | get 0 'changed' home -32768/Graz next @0/0 ref @0/0 day "
                                   "2026-12-31 dbl 3.25 i64 -72623859790382856 l32 -0.5 w16 65000 s16 -100000 b8 "
                                   "200 c8 -7 renamed 'now' code abc added 5 new -4713-11-24 '' 0 @0/0 0 | get 0 ") +
                           oldSecond + " | get 0 " + made + " | index changed:1 second:2 third:" + N(third.low) +
                           " | select 'changed':-0.5 'third':2.5 | query l32>=2:2," + N(third.low) +
                           " l32<0:1 s16>=32767:2," + N(third.low) +
                           " i64<0:1 c8<0:1 txt<t:1,2 commit 0 | closedb 0 closedict 0");
}

// An object whose record is still in version 0 deleted under version 1
// without being loaded: its key leaves the index "byTxt" and it leaves the
// extent and the queries, in the session and after a reopen, and the other
// old object stays found.
TEST_F(VersionRoundTrip, AnOldRecordDeletedUnderTheNewVersionLeavesIndexExtentAndQueries) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreAndChange());
  const ZrObjId first(0, 1, 0), second(0, 2, 0);
  auto state = [&](ZrBase& db, ZrMetaPersClass* v1) {
    std::string text = " | index" + TxtIndex(db);
    text += " | select" + Select(db, v1);
    return text + " | query" + Queries(db, v1);
  };
  const std::string deleted = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v1 = Newest(dict);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrOnDemand od(ZrRef(first, 0, ZrClassId(100, 0)), &db);
    text += " delete " + N(od.Delete(FLAT, nullptr, nullptr));
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " | tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += state(db, v1);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text;
  });
  const char* const left =
      " | index second:2 | select | query l32>=2:2 l32<0: s16>=32767:2 i64<0: c8<0: txt<t:2 commit 0";
  EXPECT_EQ(deleted, std::string("open 0 tx 0 delete 0 commit 0 | tx 0") + left + " | closedb 0 closedict 0");
  const std::string reopened = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v1 = Newest(dict);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " records " + StoredVersion(db, first) + " " + StoredVersion(db, second);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += state(db, v1);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text;
  });
  EXPECT_EQ(reopened, std::string("open 0 records get -2017 v0 tx 0") + left + " | closedb 0 closedict 0");
}

// A third version over records of the first and of the second: each record
// is converted from the version it names. Version 2 keeps "txt", "home"
// and "next", widens "s16" to 64 bits and turns "l32" back into a 32-bit
// integer, so that a record of version 0 copies "l32" as it is and one of
// version 1 converts it from its double.
TEST_F(VersionRoundTrip, RecordsOfTwoOlderVersionsLoadInTheThird) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(StoreAndChange());
  const std::string made = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v1 = Newest(dict);
    if (transaction == nullptr || v1 == nullptr) return text + " <no transaction or class>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    auto* rec = static_cast<ZrObject*>(ZrCanonicMakeObject(v1, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (rec == nullptr) return text + " <not made>";
    const bool set = Put(rec, "txt", kZrTypeString, ZrString("v1")) && Put(rec, "l32", kZrTypeDouble, -7.75) &&
                     Put(rec, "s16", kZrTypeLong, int32_t{-70000});
    auto* zip = static_cast<int32_t*>(InnerAt(rec, "home", "zip", kZrTypeLong));
    if (zip != nullptr) *zip = -123456;
    text += std::string(" set ") + (set && zip != nullptr ? "ok" : "failed");
    text += " assign " + N(rec->Assign(&db, nullptr));
    text += " store " + N(rec->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
    const ZrObjId id = rec->GetObjectId();
    rec->Forget(nullptr, nullptr);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text + " id " + N(id.low);
  });
  const size_t idAt = made.rfind(" id ");
  ASSERT_NE(idAt, std::string::npos) << made;
  ASSERT_EQ(made.substr(0, idAt), "open 0 tx 0 set ok assign 0 store 0 commit 0 | closedb 0 closedict 0");
  const ZrObjId third(0, static_cast<uint32_t>(std::stoul(made.substr(idAt + 4))), 0);
  ASSERT_EQ(Step([&] {
              ZrClassDict dict;
              std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                                 ? dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0)
                                                 : -1);
              text += " begin " + N(dict.BeginModify());
              auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
              desc->SetName(ZrString("Rec"));
              Typed(dict, desc, "txt", kZrTypeString);
              Typed(dict, desc, "s16", kZrTypeInt64);
              Typed(dict, desc, "l32", kZrTypeLong);
              Embedded(dict, desc);
              IndexTxt(dict, desc);
              unsigned short flags = 0;
              text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
              text += " v" + N(desc->GetClassId().version);
              text += " link " + N(dict.Link());
              text += " end " + N(dict.EndModify());
              text += " close " + N(dict.Close());
              ZrBase base;
              int r = base.Connect(ZrString("LOCAL"));
              if (r == 0) r = base.Update(ZrString(dbName_.c_str()), 0, nullptr);
              return text + " update " + N(r);
            }),
            "open 0 begin 0 add 2020 v2 link 0 end 0 close 0 update 0");
  const std::string loaded = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(Open(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    ZrMetaPersClass* v2 = Newest(dict);
    if (transaction == nullptr || v2 == nullptr) return text + " <no transaction or class>";
    text += " v" + N(v2->GetClassId().version);
    text += " records " + StoredVersion(db, ZrObjId(0, 1, 0)) + " " + StoredVersion(db, ZrObjId(0, 2, 0)) + " " +
            StoredVersion(db, third);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    for (const ZrObjId& id : {ZrObjId(0, 1, 0), ZrObjId(0, 2, 0), third}) {
      ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      text += " | get " + N(od.Get(object, nullptr, nullptr, 0));
      if (object == nullptr) continue;
      text += " " + ShowText(object, "txt") + " s16 " + Show<int64_t>(object, "s16", kZrTypeInt64) + " l32 " +
              Show<int32_t>(object, "l32", kZrTypeLong) + " home " + ShowHome(object, kZrTypeLong) + " next " +
              ShowNext(object);
      od.Unget(object, nullptr, nullptr);
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += Closed(db, dict, " | ");
    return text;
  });
  EXPECT_EQ(loaded,
            "open 0 v2 records v0 v0 v1 tx 0 | get 0 'first' s16 -12345 l32 -2000000000 home -32768/Graz next @0/0 | "
            "get 0 'second' s16 32767 l32 123456789 home 8010/ next @1/100 | get 0 'v1' s16 -70000 l32 -7 home "
            "-123456/ next @0/0 commit 0 | closedb 0 closedict 0");
}
