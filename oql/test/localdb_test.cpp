// Statements over a real local database: the runtime started over a
// configuration of its own, a dictionary with the application class
// Person (age, name) declared through a schema modification, with or
// without the index byAge over age (and byName over name), optionally the
// class Student derived from it, and a database holding 100 stored
// persons. The interpreter's results equal a walk of the class extent that
// applies the same condition; the ordering keeps each key's direction; a
// constant false condition selects none; embedded queries bind their
// values exactly and deliver into an object set, and refuse a single
// object for a set result; persons changed or deleted in the open
// transaction are selected by what the transaction made of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <cstring>
#include <vector>

#include "oqltestsupport.h"
#include "ownprocess.h"
#include "querytestutil.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrembeddedoql.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrbasiccont.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrobjspace.h"
#include "zrondset.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrprocess.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

const int kPersons = 100;

// The application's class: the first class the dictionary numbers (100).
const ZrClassIdentifier kPersonClass(0, 100, nullptr);

class Person : public ZrObject {
 public:
  Person() = default;
  Person(int32_t a, const char* n) : age(a), name(n) {}
  Person(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kPersonClass; }
  int32_t age = 0;
  ZrString name;
};

// The extent of the class `id`.
template <const ZrClassIdentifier& id>
class Extent : public ZrAllSet {
 public:
  explicit Extent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id; }
};
using PersonExtent = Extent<kPersonClass>;

template <typename T>
void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) T(base, id, entry) : new T(base, id, entry);
}
int PersonOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Person sample;
  const Person* person = object != nullptr ? static_cast<const Person*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(person);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&person->age) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&person->name) - start);
    default: return 0;
  }
}
ZrFactoryTab kPersonRows[] = {
    {&kPersonClass, Make<Person>, PersonOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Person), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

// Student, derived from Person, with a 32-bit "grade" of its own: the
// second class the dictionary numbers (101).
const ZrClassIdentifier kStudentClass(0, 101, nullptr);

class Student : public Person {
 public:
  Student() = default;
  Student(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : Person(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kStudentClass; }
  int32_t grade = 0;
};

using StudentExtent = Extent<kStudentClass>;

int StudentOffsets(const ZrClassIdentifier* cls, int at, int index, void* object) {
  if (cls == nullptr || cls->GetLocalClassId().number != 101) return PersonOffsets(cls, at, index, object);
  static const Student sample;
  const Student* student = object != nullptr ? static_cast<const Student*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&student->grade) -
                                       reinterpret_cast<const char*>(student))
                    : 0;
}
ZrFactoryTab kStudentRows[] = {
    {&kPersonClass, Make<Person>, PersonOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Person), nullptr, nullptr},
    {&kStudentClass, Make<Student>, StudentOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Student), nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("persons");  // the file name of the dictionary

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// The index `indexName` of Person over its members `memberNames`, a
// compound index when there are more.
void AddPersonIndex(ZrClassDict* dict, ZrMetaPersClass* desc, const char* indexName,
                    std::initializer_list<const char*> memberNames) {
  auto member = [dict](const char* memberName) {
    auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString(memberName));
    return key;
  };
  ZrIdxEntry* key = nullptr;
  if (memberNames.size() == 1) {
    key = member(*memberNames.begin());
  } else {
    auto* compound = new ZrIdxCompoundEntry(dict, nullptr, ZrNoSurrTuple);
    for (const char* memberName : memberNames) compound->Append(member(memberName));
    key = compound;
  }
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Person"));
  definition->SetIndexName(ZrString(indexName));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(indexName));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
}

// Person with a 32-bit "age" and a string "name"; indexed: the index
// "byAge" over age; nameIndexed: the index "byName" over name;
// compoundIndexed: the index "byNameAge" over name and age.
ZrMetaPersClass* PersonDesc(ZrClassDict* dict, bool indexed, bool nameIndexed, bool compoundIndexed) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Person"));
  auto* age = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  age->SetName(ZrString("age"));
  age->SetTypeId(kZrTypeLong);
  desc->AppendMember(age);
  auto* name = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  name->SetName(ZrString("name"));
  name->SetTypeId(kZrTypeString);
  desc->AppendMember(name);
  if (indexed) AddPersonIndex(dict, desc, "byAge", {"age"});
  if (nameIndexed) AddPersonIndex(dict, desc, "byName", {"name"});
  if (compoundIndexed) AddPersonIndex(dict, desc, "byNameAge", {"name", "age"});
  return desc;
}

// Person i: age (i * 37) % 100 (every age once), name "n" and i % 10, but
// persons 3 (age 11) and 7 (age 59) are named with a double quote.
int32_t AgeOf(int i) { return (i * 37) % kPersons; }
std::string NameOf(int i) { return i == 3 || i == 7 ? "quo\"te" : "n" + std::to_string(i % 10); }

struct Seen {
  uint32_t low;
  int32_t age;
  std::string name;
  bool operator==(const Seen& o) const { return low == o.low && age == o.age && name == o.name; }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.low << ":" << s.age << ":" << s.name;
}

// The persons of a set in its order.
std::vector<Seen> Contents(ZrObjectSet& set) {
  std::vector<Seen> out;
  ZrObject* object = nullptr;
  for (int r = set.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = set.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* person = dynamic_cast<Person*>(object);
    if (person != nullptr)
      out.push_back({static_cast<uint32_t>(person->GetObjectId().low), person->age,
                     person->name.StrGet() != nullptr ? person->name.StrGet() : ""});
    set.Unget(object, nullptr, nullptr);
  }
  return out;
}

bool ByLow(const Seen& a, const Seen& b) { return a.low < b.low; }

// A caller's kernel container of on-demand references in blocks of its own.
class RefContainer : public ZrBasicContainer {
 public:
  RefContainer() : ZrBasicContainer(1) {}
  ~RefContainer() override {
    for (auto& block : blocks) reinterpret_cast<ZrOnDemand*>(block.get())->~ZrOnDemand();
  }
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) override {
    blocks.emplace_back(new unsigned char[sizeof(ZrOnDemand)]());
    data = blocks.back().get();
    node = nullptr;
    return 0;
  }
  ZrBasicNode* PostInsert(ZrBasicNode*) override { return nullptr; }
  uint32_t GetNum() override { return static_cast<uint32_t>(blocks.size()); }
  std::vector<uint32_t> Lows() const {
    std::vector<uint32_t> out;
    for (const auto& block : blocks) out.push_back(reinterpret_cast<ZrOnDemand*>(block.get())->GetRef().id.low);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
};

// A condition, what a walk keeps for it, an ordering and the order it
// asks for (none: any order).
struct OrderedCase {
  const char* where;
  std::function<bool(const Seen&)> keep;
  const char* order;
  std::function<bool(const Seen&, const Seen&)> before;
};

class LocalDatabaseStatements : public testing::Test {
 protected:
  // Creates the dictionary and the database, stores the persons.
  // traced: the kernel query traces its plan (level 2).
  void Prepare(bool indexed, bool traced = true) {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << (traced ? "[debug]\nquery = 2\n" : "");
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    started_ = true;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const std::string dictName = root_ + "/persons";
    const std::string dbName = root_ + "/db";
    std::string created, modified;
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
      ASSERT_EQ(dict.BeginModify(), 0);
      unsigned short flags = 0;
      ZrMetaPersClass* desc = PersonDesc(&dict, indexed, nameIndexed_, compoundIndexed_);
      ASSERT_EQ(dict.AddDesc(desc, flags, 0, nullptr), 0);
      ASSERT_EQ(desc->GetClassId().number, 100);
      if (students_) {
        auto* student = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
        student->SetName(ZrString("Student"));
        auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
        inherit->SetBaseName(ZrString("Person"));
        student->AppendInherit(inherit);
        auto* grade = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
        grade->SetName(ZrString("grade"));
        grade->SetTypeId(kZrTypeLong);
        student->AppendMember(grade);
        ASSERT_EQ(dict.AddDesc(student, flags, 0, nullptr), 0);
        ASSERT_EQ(student->GetClassId().number, 101);
      }
      ASSERT_EQ(dict.Link(), 0);
      ASSERT_EQ(dict.EndModify(), 0);
      ZrDictVersInfo stamps;
      ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    assoc_ = std::make_unique<ZrAssoc>(&kSchema, students_ ? kStudentRows : kPersonRows, created.c_str(), modified.c_str());
    dict_ = std::make_unique<ZrClassDict>();
    db_ = std::make_unique<ZrBase>();
    ASSERT_EQ(dict_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict_->Open(ZrString(dictName.c_str()), 4, nullptr, 1), 0);
    ASSERT_EQ(db_->Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db_->Open(ZrString(dbName.c_str()), 2, dict_.get(), 1), 0);
    open_ = true;
    ZrTransactionResource* resource = db_->CurrentTransactionResource();
    transaction_ = resource != nullptr ? resource->GetTransaction() : nullptr;
    ASSERT_NE(transaction_, nullptr);
    ASSERT_GE(transaction_->Begin(), 0);
    ASSERT_NO_FATAL_FAILURE(StorePersons(kPersons, [](int i) { return new Person(AgeOf(i), NameOf(i).c_str()); }));
    ASSERT_EQ(all_.size(), static_cast<size_t>(kPersons));
  }
  // Stores `count` persons made by `make` and commits them; `all_` is then
  // every person as the extent gives it.
  void StorePersons(int count, const std::function<Person*(int)>& make) {
    for (int i = 0; i < count; ++i) {
      Person* person = make(i);
      ASSERT_EQ(person->Assign(db_.get(), nullptr), 0) << i;
      ASSERT_GE(person->Store(FLAT, nullptr, nullptr), 0) << i;
      person->Forget(nullptr, nullptr);
    }
    ASSERT_GE(transaction_->Commit(), 0);
    ASSERT_GE(transaction_->Begin(), 0);
    PersonExtent extent(db_.get());
    all_ = Contents(extent);
  }
  void TearDown() override {
    if (open_) {
      if (transaction_ != nullptr) transaction_->Commit();
      // The objects the queries loaded stay in the object space until
      // they are removed; they go before the database closes.
      ZrMgr* mgr = db_->GetAdmin() != nullptr ? db_->GetAdmin()->GetZrMgr() : nullptr;
      if (mgr != nullptr) {
        ZrObjectSpace& space = mgr->GetObjectSpace(db_->CurrentTransactionResource());
        while (ZrObject* object = space.GetNth(0)) {
          ZrRef ref;
          object->GetRef(ref);
          if (space.Remove(ref.id, object) != 0) break;
          delete object;
        }
      }
      EXPECT_EQ(db_->Close(), 0);
      EXPECT_EQ(dict_->Close(), 0);
    }
    db_.reset();
    dict_.reset();
    assoc_.reset();
    if (started_) {
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
    }
  }
  // The persons that a walk of the extent selects.
  std::vector<Seen> Walk(const std::function<bool(const Seen&)>& keep) const {
    std::vector<Seen> out;
    for (const Seen& s : all_)
      if (keep(s)) out.push_back(s);
    return out;
  }
  // The persons of the statement's object set, in its order; the code.
  int Select(const char* text, std::vector<Seen>& out) {
    out.clear();
    ZrOql oql(db_.get());
    ZrOqlResult* result = nullptr;
    int rc = 0;
    {
      Traced traced;
      rc = oql.Query(ZrString(text), result);
      trace_ = traced.Text();
    }
    if (rc < 0) {
      ZrString messages;
      oql.GetOqlErrMsg(messages);
      ADD_FAILURE() << text << ": " << messages.StrGet();
    }
    // The interpreter delivers on-demand sets; an object set is read alike.
    ZrObjectSet* set = nullptr;
    if (result != nullptr) set = result->cast2ZrOnDemandSet();
    if (result != nullptr && set == nullptr) set = result->cast2ZrObjectSet();
    if (set != nullptr)
      out = Contents(*set);
    else
      ADD_FAILURE() << text << ": no set of objects";
    delete result;
    return rc;
  }
  void Check(bool indexed);
  // The statement `text` selects the persons of `pool` that `keep` keeps,
  // in the order of `before` when there is one (equal keys in any order).
  void ExpectOrderedAsWalk(const std::string& text, const std::vector<Seen>& pool,
                           const std::function<bool(const Seen&)>& keep,
                           const std::function<bool(const Seen&, const Seen&)>& before) {
    std::vector<Seen> got;
    ASSERT_EQ(Select(text.c_str(), got), 0) << text;
    std::vector<Seen> expected;
    for (const Seen& s : pool)
      if (keep(s)) expected.push_back(s);
    EXPECT_FALSE(expected.empty()) << text;
    if (before) {
      std::stable_sort(expected.begin(), expected.end(), before);
      ASSERT_EQ(got.size(), expected.size()) << text;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_FALSE(before(got[i], expected[i]) || before(expected[i], got[i])) << text << " at " << i;
    }
    std::sort(got.begin(), got.end(), ByLow);
    std::sort(expected.begin(), expected.end(), ByLow);
    EXPECT_EQ(got, expected) << text;
  }
  // The statement with the condition `where` selects the persons that a
  // walk selects with `keep`.
  void ExpectAsWalk(const std::string& where, const std::function<bool(const Seen&)>& keep) {
    const std::string text = "select p from p in PersonExtent where " + where;
    std::vector<Seen> got;
    ASSERT_EQ(Select(text.c_str(), got), 0) << text;
    std::sort(got.begin(), got.end(), ByLow);
    std::vector<Seen> expected = Walk(keep);
    std::sort(expected.begin(), expected.end(), ByLow);
    EXPECT_EQ(got, expected) << text;
    EXPECT_FALSE(expected.empty()) << text;
  }

  TempDir dir_;
  std::string root_;
  bool nameIndexed_ = false;      // Prepare declares the index byName
  bool compoundIndexed_ = false;  // Prepare declares the index byNameAge
  bool students_ = false;         // Prepare declares the class Student
  bool started_ = false;
  bool open_ = false;
  std::unique_ptr<ZrAssoc> assoc_;
  std::unique_ptr<ZrClassDict> dict_;
  std::unique_ptr<ZrBase> db_;
  ZrTransaction* transaction_ = nullptr;
  std::vector<Seen> all_;
  std::string trace_;  // of the last statement's kernel query
};

void LocalDatabaseStatements::Check(bool indexed) {
  ASSERT_NO_FATAL_FAILURE(Prepare(indexed));
  std::vector<Seen> got;
  // The condition: the same persons as the walk.
  ASSERT_EQ(Select("select p from p in PersonExtent where p.age > 50", got), 0);
  std::sort(got.begin(), got.end(), ByLow);
  std::vector<Seen> expected = Walk([](const Seen& s) { return s.age > 50; });
  std::sort(expected.begin(), expected.end(), ByLow);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 49u);
  // The index serves the comparison on age; without it the extent is walked.
  EXPECT_EQ(trace_.find("Query does full sequential loop") == std::string::npos, indexed) << trace_;
  EXPECT_NE(trace_.find("Query found 49 results in "), std::string::npos) << trace_;
  // The ordering: name descending, then age ascending.
  ASSERT_EQ(Select("select p from p in PersonExtent where p.age > 50 order by p.name desc, p.age", got), 0);
  std::sort(expected.begin(), expected.end(), [](const Seen& a, const Seen& b) {
    return a.name != b.name ? a.name > b.name : a.age < b.age;
  });
  EXPECT_EQ(got, expected);
  // Constant conditions.
  ASSERT_EQ(Select("select p from p in PersonExtent where not (1 = 1)", got), 0);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(Select("select p from p in PersonExtent where 1 = 1", got), 0);
  EXPECT_EQ(got.size(), static_cast<size_t>(kPersons));
  // A range on the indexed member and a condition on the other.
  ASSERT_EQ(Select("select p from p in PersonExtent where p.age >= 20 and p.age < 30 and p.name != \"n1\"", got), 0);
  std::sort(got.begin(), got.end(), ByLow);
  expected = Walk([](const Seen& s) { return s.age >= 20 && s.age < 30 && s.name != "n1"; });
  std::sort(expected.begin(), expected.end(), ByLow);
  EXPECT_EQ(got, expected);
  // Boolean operators nested in every way select what the walk selects.
  struct Case {
    const char* where;
    std::function<bool(const Seen&)> keep;
  } cases[] = {
      {"p.age < 10 or p.age > 90", [](const Seen& s) { return s.age < 10 || s.age > 90; }},
      {"not (p.age < 50) and p.name = \"n3\"", [](const Seen& s) { return s.age >= 50 && s.name == "n3"; }},
      {"(p.age < 30 or p.name = \"n1\") and not (p.age > 20 and p.name = \"n2\")",
       [](const Seen& s) { return (s.age < 30 || s.name == "n1") && !(s.age > 20 && s.name == "n2"); }},
      {"p.age >= 40 and (p.name = \"n4\" or p.name = \"n5\" or p.age = 99)",
       [](const Seen& s) { return s.age >= 40 && (s.name == "n4" || s.name == "n5" || s.age == 99); }},
      {"not (p.age < 50 or p.age > 60)", [](const Seen& s) { return !(s.age < 50 || s.age > 60); }},
      {"(p.age > 10 and p.age < 20) or (p.age > 80 and p.name != \"n0\") or p.name = \"quo\\\"te\"",
       [](const Seen& s) {
         return (s.age > 10 && s.age < 20) || (s.age > 80 && s.name != "n0") || s.name == "quo\"te";
       }},
      {"p.age > 5 and 1 = 1 and (p.age < 15 or 2 = 1)", [](const Seen& s) { return s.age > 5 && s.age < 15; }},
      // Bounds above every age, whose low byte has its high bit set.
      {"p.age < 200", [](const Seen& s) { return s.age < 200; }},
      {"p.age < 128", [](const Seen& s) { return s.age < 128; }},
      {"p.age < 70000 and p.age >= 90", [](const Seen& s) { return s.age >= 90; }},
      {"p.age <= 200", [](const Seen& s) { return s.age <= 200; }},
      // Decimal literals whatever zeros lead them.
      {"p.age = 08 or p.age = 010 or p.age = 0099",
       [](const Seen& s) { return s.age == 8 || s.age == 10 || s.age == 99; }},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("select p from p in PersonExtent where ") + c.where;
    ASSERT_EQ(Select(text.c_str(), got), 0) << text;
    std::sort(got.begin(), got.end(), ByLow);
    expected = Walk(c.keep);
    std::sort(expected.begin(), expected.end(), ByLow);
    EXPECT_EQ(got, expected) << text;
    EXPECT_FALSE(expected.empty()) << text;
  }
  // The caller owns the result: it outlives the interpreter.
  ZrOqlResult* kept = nullptr;
  {
    ZrOql oql(db_.get());
    ASSERT_EQ(oql.Query(ZrString("select p from p in PersonExtent where p.age < 10"), kept), 0);
  }
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->cast2ZrOnDemandSet(), nullptr);
  EXPECT_EQ(Contents(*kept->cast2ZrOnDemandSet()).size(), 10u);
  delete kept;
  // Embedded: the bound name with its double quote compares exactly.
  ZrEmbeddedOql query("select p from p in PersonExtent where p.age > $1 and p.name = $2", db_.get());
  query << 30 << "quo\"te";
  ZrObjectSet* set = nullptr;
  ASSERT_EQ(query.oql_execute(set), 0);
  ASSERT_NE(set, nullptr);
  got = Contents(*set);
  delete set;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].age, 59);
  EXPECT_EQ(got[0].name, "quo\"te");
  // Unbound after the execution.
  set = nullptr;
  EXPECT_EQ(query.oql_execute(set), -3070);
  EXPECT_EQ(set, nullptr);
  // A bound text that would end the literal stays a value.
  query << 0 << "\") or (1=1";
  ASSERT_EQ(query.oql_execute(set), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetNum(), 0u);
  delete set;
  // Into the caller's container: the references of the selected persons.
  ZrEmbeddedOql ranged("select p from p in PersonExtent where p.age >= $1 and p.age < $2", db_.get());
  ranged << 20 << 30;
  RefContainer container;
  ZrBasicContainer* target = &container;
  ASSERT_EQ(ranged.oql_execute(target), 0);
  EXPECT_EQ(target, &container);
  std::vector<uint32_t> lows;
  for (const Seen& s : Walk([](const Seen& s) { return s.age >= 20 && s.age < 30; })) lows.push_back(s.low);
  std::sort(lows.begin(), lows.end());
  EXPECT_EQ(container.Lows(), lows);
  EXPECT_EQ(lows.size(), 10u);
  // A set statement into a single object.
  ZrEmbeddedOql single("select p from p in PersonExtent where p.age = 59", db_.get());
  ZrObject* object = nullptr;
  EXPECT_EQ(single.oql_execute(object), -3071);
}

// With the index byName over the string member, comparisons of names
// select what the walk selects: the index's estimate of a string
// comparison does not read as an empty range.
TEST_F(LocalDatabaseStatements, WithTheNameIndexResultsEqualAWalkOfTheExtent) {
  IN_OWN_PROCESS();
  nameIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(false));
  struct Case {
    const char* where;
    std::function<bool(const Seen&)> keep;
  } cases[] = {
      {"p.name = \"n3\"", [](const Seen& s) { return s.name == "n3"; }},
      {"p.name < \"n5\"", [](const Seen& s) { return s.name < "n5"; }},
      {"p.name <= \"n5\"", [](const Seen& s) { return s.name <= "n5"; }},
      {"p.name > \"n5\"", [](const Seen& s) { return s.name > "n5"; }},
      {"p.name >= \"n\"", [](const Seen& s) { return s.name >= "n"; }},
      {"p.name != \"n1\"", [](const Seen& s) { return s.name != "n1"; }},
      {"p.name > \"n2\" and p.name < \"n7\"", [](const Seen& s) { return s.name > "n2" && s.name < "n7"; }},
      {"p.name = \"quo\\\"te\" or p.name = \"n0\"",
       [](const Seen& s) { return s.name == "quo\"te" || s.name == "n0"; }},
      // Alike to the last key on its first four characters.
      {"p.name > \"quo\\\"ta\"", [](const Seen& s) { return s.name > "quo\"ta"; }},
  };
  for (const Case& c : cases) ExpectAsWalk(c.where, c.keep);
  // The index served the comparisons.
  EXPECT_EQ(trace_.find("Query does full sequential loop"), std::string::npos) << trace_;
}

// With both indexes a condition on each, joined by and, under an ordering
// gives the persons the walk selects in the ordering's order, whichever
// index query runs first: the results of the index on name carry no
// values of the ordering, those of the index on age do; and so do
// conditions on one index whose or the index answers by two ranges.
TEST_F(LocalDatabaseStatements, WithBothIndexesOrderedResultsEqualAnOrderedWalk) {
  IN_OWN_PROCESS();
  nameIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  const auto byAge = [](const Seen& a, const Seen& b) { return a.age < b.age; };
  const auto byAgeDown = [](const Seen& a, const Seen& b) { return a.age > b.age; };
  const auto byName = [](const Seen& a, const Seen& b) { return a.name != b.name ? a.name < b.name : a.age < b.age; };
  const OrderedCase cases[] = {
      {"p.name >= \"n8\" and p.age < 50", [](const Seen& s) { return s.name >= "n8" && s.age < 50; }, "p.age", byAge},
      {"p.name = \"n3\" and p.age >= 20", [](const Seen& s) { return s.name == "n3" && s.age >= 20; }, "p.age desc",
       byAgeDown},
      {"p.age < 30 and p.name < \"n5\"", [](const Seen& s) { return s.age < 30 && s.name < "n5"; }, "p.name, p.age",
       byName},
      {"p.name > \"n6\" or p.age < 10", [](const Seen& s) { return s.name > "n6" || s.age < 10; }, "p.age", byAge},
      // The or's two ranges keep their objects by reference.
      {"p.age >= 90 and (p.age = 95 or p.age = 97)", [](const Seen& s) { return s.age == 95 || s.age == 97; },
       "p.age desc", byAgeDown},
      {"p.name >= \"n2\" and (p.name = \"n3\" or p.name = \"n8\")",
       [](const Seen& s) { return s.name == "n3" || s.name == "n8"; }, "p.name, p.age", byName},
  };
  for (const OrderedCase& c : cases)
    ExpectOrderedAsWalk(std::string("select p from p in PersonExtent where ") + c.where + " order by " + c.order,
                        all_, c.keep, c.before);
}

// Thirty more persons of the largest age: the index's estimate of age >=
// 2147483647 is so small that its query runs before the or's, which
// finds its objects through two ranges and keeps them by reference, and
// the sorted results of the one merge with the others.
TEST_F(LocalDatabaseStatements, AnOrOfTwoRangesJoinsASortedIndexResult) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  ASSERT_NO_FATAL_FAILURE(StorePersons(30, [](int) { return new Person(INT32_MAX, "oldest"); }));
  ASSERT_EQ(all_.size(), static_cast<size_t>(kPersons + 30));
  for (const char* order : {"", " order by p.age desc", " order by p.name"})
    ExpectAsWalk(std::string("p.age >= 2147483647 and (p.age = 2147483647 or p.age = 7)") + order,
                 [](const Seen& s) { return s.age == INT32_MAX; });
}

// A range of the extent in the order of the index on name leaves out an
// exclusive bound's persons and keeps an inclusive one's, walked from
// either end: the index hands its string keys back padded with zeros.
TEST_F(LocalDatabaseStatements, ARangeOfTheNameIndexLeavesOutAnExclusiveBound) {
  IN_OWN_PROCESS();
  nameIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  struct Case {
    const char* low;
    const char* high;
    unsigned short lowInclusive, highInclusive;
  } cases[] = {
      {"n2", "n5", 0, 0}, {"n2", "n5", 1, 0}, {"n2", "n5", 0, 1}, {"n2", "n5", 1, 1},
      {"n7", nullptr, 0, 0}, {nullptr, "n1", 0, 0}, {"n3", "n3", 1, 1},
  };
  for (const Case& c : cases) {
    const std::string shown = std::string(c.lowInclusive ? "[" : "(") + (c.low ? c.low : "-") + " .. " +
                              (c.high ? c.high : "-") + (c.highInclusive ? "]" : ")");
    std::vector<uint32_t> expected;
    for (const Seen& s : all_) {
      const bool above = c.low == nullptr || s.name > c.low || (c.lowInclusive != 0 && s.name == c.low);
      const bool below = c.high == nullptr || s.name < c.high || (c.highInclusive != 0 && s.name == c.high);
      if (above && below) expected.push_back(s.low);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << shown;
    for (bool backwards : {false, true}) {
      PersonExtent extent(db_.get());
      ASSERT_EQ(extent.SortByIndex(ZrString("byName"), ZrAscending), 0);
      ZrString lowText(c.low != nullptr ? c.low : ""), highText(c.high != nullptr ? c.high : "");
      ZrSrchSpec low, high;
      low.type = high.type = kZrTypeString;
      low.value = &lowText;
      high.value = &highText;
      ASSERT_EQ(extent.SelectRange(c.low != nullptr ? &low : nullptr, c.high != nullptr ? &high : nullptr,
                                   c.lowInclusive, c.highInclusive, 1),
                0)
          << shown;
      std::vector<uint32_t> walked;
      ZrObject* object = nullptr;
      for (int r = extent.baseGet(&object, 0, backwards ? ZrEND : ZrSTART, nullptr, nullptr);
           r == 0 && walked.size() <= all_.size();
           r = extent.baseGet(&object, backwards ? -1 : 1, ZrCURRENT, nullptr, nullptr)) {
        walked.push_back(static_cast<uint32_t>(object->GetObjectId().low));
        extent.Unget(object, nullptr, nullptr);
      }
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected) << shown << (backwards ? " backwards" : " forwards");
    }
  }
}

// A range of the extent in the order of the index on name and age, given
// by both components, holds exactly the persons whose name and age lie
// between its bounds in that order, from either end: each bound's name
// takes the room of the index's name component, so that its age is
// compared with the ages of the keys. A range given by the name alone
// holds every person of the names within it, an inclusive bound's name
// with all its persons, an exclusive one's with none.
TEST_F(LocalDatabaseStatements, ARangeOfACompoundIndexComparesBothComponents) {
  IN_OWN_PROCESS();
  compoundIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  struct Case {
    const char* lowName;
    int32_t lowAge;
    const char* highName;
    int32_t highAge;
    unsigned short lowInclusive, highInclusive;
    short components;
  } cases[] = {
      {"n2", 34, "n5", 55, 1, 1, 2}, {"n2", 34, "n5", 55, 0, 0, 2}, {"n2", 30, "n5", 60, 1, 0, 2},
      {"n4", 10, "n4", 60, 1, 1, 2}, {"n9", 50, "quo\"te", 20, 0, 1, 2}, {"n3", 0, "n4", 0, 1, 1, 1},
      {"n3", 0, "n4", 0, 1, 0, 1},   {"n3", 0, "n4", 0, 0, 1, 1},   {"n8", 0, "quo\"te", 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const std::string shown = std::string(c.lowInclusive ? "[" : "(") + c.lowName + "," + std::to_string(c.lowAge) +
                              " .. " + c.highName + "," + std::to_string(c.highAge) + (c.highInclusive ? "]" : ")") +
                              " by " + std::to_string(c.components);
    auto before = [](const Seen& a, const Seen& b) { return std::tie(a.name, a.age) < std::tie(b.name, b.age); };
    std::vector<Seen> expected;
    for (const Seen& s : all_) {
      const Seen low{0, c.lowAge, c.lowName}, high{0, c.highAge, c.highName};
      bool above = before(low, s) || (c.lowInclusive != 0 && !before(s, low));
      bool below = before(s, high) || (c.highInclusive != 0 && !before(high, s));
      if (c.components == 1) {
        above = s.name > low.name || (c.lowInclusive != 0 && s.name == low.name);
        below = s.name < high.name || (c.highInclusive != 0 && s.name == high.name);
      }
      if (above && below) expected.push_back(s);
    }
    std::sort(expected.begin(), expected.end(), before);
    EXPECT_FALSE(expected.empty()) << shown;
    for (bool backwards : {false, true}) {
      PersonExtent extent(db_.get());
      ASSERT_EQ(extent.SortByIndex(ZrString("byNameAge"), ZrAscending), 0);
      ZrString lowName(c.lowName), highName(c.highName);
      int32_t lowAge = c.lowAge, highAge = c.highAge;
      ZrSrchSpec low[2], high[2];
      low[0].type = high[0].type = kZrTypeString;
      low[0].value = &lowName;
      high[0].value = &highName;
      low[1].type = high[1].type = kZrTypeLong;
      low[1].value = &lowAge;
      high[1].value = &highAge;
      ASSERT_EQ(extent.SelectRange(low, high, c.lowInclusive, c.highInclusive, c.components), 0) << shown;
      std::vector<Seen> walked;
      ZrObject* object = nullptr;
      for (int r = extent.baseGet(&object, 0, backwards ? ZrEND : ZrSTART, nullptr, nullptr);
           r == 0 && walked.size() <= all_.size();
           r = extent.baseGet(&object, backwards ? -1 : 1, ZrCURRENT, nullptr, nullptr)) {
        auto* person = dynamic_cast<Person*>(object);
        if (person != nullptr)
          walked.push_back({static_cast<uint32_t>(person->GetObjectId().low), person->age, person->name.StrGet()});
        extent.Unget(object, nullptr, nullptr);
      }
      if (backwards) std::reverse(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected) << shown << (backwards ? " backwards" : " forwards");
    }
  }
}

// Statements with conditions on both members of the index on name and
// age run through that index and select what a walk selects: the name's
// condition bounds the keys, and the age's is tested on the age behind the
// whole width of the name in each key.
TEST_F(LocalDatabaseStatements, ConditionsOnBothComponentsOfACompoundIndexSelectAsAWalk) {
  IN_OWN_PROCESS();
  compoundIndexed_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  const struct {
    const char* where;
    std::function<bool(const Seen&)> keep;
  } cases[] = {
      {"p.name = \"n2\" and p.age > 30", [](const Seen& s) { return s.name == "n2" && s.age > 30; }},
      {"p.name = \"n4\" and p.age <= 28", [](const Seen& s) { return s.name == "n4" && s.age <= 28; }},
      {"p.name >= \"n8\" and p.age < 20", [](const Seen& s) { return s.name >= "n8" && s.age < 20; }},
  };
  for (const auto& c : cases) ExpectAsWalk(c.where, c.keep);
}

// Persons changed and deleted in the open transaction, and let go by the
// application, are selected by what they hold now: the comparison reads
// the image the transaction stored, not the committed record.
TEST_F(LocalDatabaseStatements, ChangesOfTheOpenTransactionDecideTheSelection) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  {
    PersonExtent extent(db_.get());
    std::vector<ZrObject*> loaded;
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr))
      loaded.push_back(object);
    ASSERT_EQ(loaded.size(), static_cast<size_t>(kPersons));
    for (size_t i = 0; i < loaded.size(); ++i) {
      auto* person = dynamic_cast<Person*>(loaded[i]);
      ASSERT_NE(person, nullptr);
      if (i % 5 == 0) {
        ASSERT_GE(person->Delete(FLAT, nullptr, nullptr), 0) << i;
      } else if (i % 3 == 0) {
        // Moved across every bound below.
        person->age = person->age < 50 ? person->age + 50 : person->age - 50;
        person->name = "moved";
        ASSERT_GE(person->MarkModified(), 0) << i;
        ASSERT_GE(person->Store(FLAT, nullptr, nullptr), 0) << i;
      }
    }
    for (ZrObject* held : loaded) extent.Unget(held, nullptr, nullptr);
    all_ = Contents(extent);
  }
  ASSERT_EQ(all_.size(), static_cast<size_t>(kPersons - kPersons / 5));
  struct Case {
    const char* where;
    std::function<bool(const Seen&)> keep;
  } cases[] = {
      {"p.age > 50", [](const Seen& s) { return s.age > 50; }},
      {"p.age <= 20 or p.age = 77", [](const Seen& s) { return s.age <= 20 || s.age == 77; }},
      {"p.name = \"moved\"", [](const Seen& s) { return s.name == "moved"; }},
      {"p.name != \"moved\" and p.age < 60", [](const Seen& s) { return s.name != "moved" && s.age < 60; }},
      {"1 = 1", [](const Seen&) { return true; }},
  };
  for (const Case& c : cases) ExpectAsWalk(c.where, c.keep);
}

// The integer a statement yields; -1 without one (the code and the
// messages in `why`).
long Counted(ZrOql& oql, const char* text, std::string& why) {
  ZrOqlResult* result = nullptr;
  long value = -1;
  const int rc = oql.Query(ZrString(text), result);
  if (rc >= 0 && result != nullptr && result->isBaseType() != 0 && result->GetVoidPtr() != nullptr) {
    int32_t v = 0;
    std::memcpy(&v, result->GetVoidPtr(), sizeof v);
    value = v;
  } else {
    ZrString messages;
    oql.GetOqlErrMsg(messages);
    why = std::to_string(rc) + " " + messages.StrGet();
  }
  delete result;
  return value;
}

// Two threads, each with an interpreter of its own over the database, run
// 1,000 statements each; lock 19 of the process's thread manager
// serialises their parses and every count comes out right.
TEST_F(LocalDatabaseStatements, TwoThreadsRunTheirStatementsSideBySide) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(true, false));
  ASSERT_NE(ZrProcessThreadMgr(), nullptr);
  const long older = static_cast<long>(Walk([](const Seen& s) { return s.age > 50; }).size());
  const long younger = static_cast<long>(Walk([](const Seen& s) { return s.age < 10; }).size());
  int wrong[2] = {0, 0};
  std::string first[2];
  auto run = [&](int which) {
    ZrOql oql(db_.get());
    for (int i = 0; i < 1000; ++i) {
      const bool old = (i + which) % 2 == 0;
      std::string why;
      const long got = Counted(oql, old ? "select count(p) from p in PersonExtent where p.age > 50"
                                        : "select count(p) from p in PersonExtent where p.age < 10", why);
      if (got != (old ? older : younger) && wrong[which]++ == 0)
        first[which] = std::to_string(i) + ": " + std::to_string(got) + " " + why;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0) << first[0];
  EXPECT_EQ(wrong[1], 0) << first[1];
}

TEST_F(LocalDatabaseStatements, WithoutIndexResultsEqualAWalkOfTheExtent) {
  IN_OWN_PROCESS();
  Check(false);
}

TEST_F(LocalDatabaseStatements, WithTheAgeIndexResultsEqualAWalkOfTheExtent) {
  IN_OWN_PROCESS();
  Check(true);
}

// A conjunction of 2^levels copies of a condition, each half in
// parentheses.
std::string Balanced(const std::string& condition, int levels) {
  if (levels == 0) return condition;
  const std::string half = Balanced(condition, levels - 1);
  return "(" + half + ") and (" + half + ")";
}

// Statements nested as deep as the parser allows, on a thread with a Java
// thread's 1 MiB of stack: the walks of the analyser and of the where
// clause's regrouping stop before the stack runs out and the statement
// fails with the parser's own overflow error; each statement selects the
// persons older than 50 where it is analysed at all, and a shallow one
// always is.
// A sanitizer's frames are several times larger, and so is the stack that
// holds the shallow statements' walks beside the reserve.
#ifdef ZR_SANITIZED
const size_t kSmallStack = 4 * 1024 * 1024;
#else
const size_t kSmallStack = 1024 * 1024;
#endif

TEST_F(LocalDatabaseStatements, DeepStatementsFailCleanlyOnASmallStack) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  const std::string select = "select p from p in PersonExtent where ";
  const long older = static_cast<long>(Walk([](const Seen& s) { return s.age > 50; }).size());
  struct Case {
    std::string where;
    bool shallow;  // must be analysed
  } cases[] = {
      {std::string(9000, '(') + "p.age > 50" + std::string(9000, ')'), true},
      {Repeated("", "not not ", 50) + "(p.age > 50)", true},
      {Repeated("p.age > 50", " or p.age > 50", 300), true},
      {Repeated("", "not not ", 4500) + "(p.age > 50)", false},
      {"p.age > " + std::string(9000, '-') + "50", false},
      {"p.age > " + Repeated("", "0+", 9000) + "50", false},
      {"p.age > " + Repeated("", "(0+", 2500) + "50" + std::string(2500, ')'), false},
      {Repeated("p.age > 50", " or p.age > 50", 3000), false},
      {Repeated("", "p.age>50 and (", 3000) + "p.age>50" + std::string(3000, ')'), false},
      {Balanced("p.age>50", 11), false},
  };
  for (const Case& c : cases) {
    const std::string text = select + c.where;
    int rc = 1;
    std::string messages;
    long count = -1;
    ASSERT_TRUE(RunOnSmallStack(kSmallStack, [&] {
      ZrOql oql(db_.get());
      ZrOqlResult* result = nullptr;
      rc = oql.Query(ZrString(text.c_str()), result);
      ZrString m;
      oql.GetOqlErrMsg(m);
      messages = m.StrGet();
      ZrObjectSet* set = result != nullptr ? result->cast2ZrOnDemandSet() : nullptr;
      if (set != nullptr) count = static_cast<long>(Contents(*set).size());
      delete result;
    }));
    const std::string shown = text.substr(0, 60) + "\n" + messages.substr(0, 300);
    if (rc == 0 || c.shallow) {
      EXPECT_EQ(rc, 0) << shown;
      EXPECT_EQ(count, older) << shown;
    } else {
      EXPECT_EQ(rc, -3003) << shown;
      EXPECT_NE(messages.find("# -3003 : parser stack overflow\n"), std::string::npos) << shown;
    }
  }
}


// A character that no rule of the scanner takes comes back as the
// statement's error, also where skipping it would leave a valid statement,
// and nothing of the text reaches the terminal; a line end written as CR LF
// selects as a plain one does.
TEST_F(LocalDatabaseStatements, ACharacterNoRuleTakesFailsTheStatement) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(false, false));
  const long older = static_cast<long>(Walk([](const Seen& s) { return s.age > 50; }).size());
  const struct {
    const char* text;
    const char* error;  // null: the statement selects
  } cases[] = {
      {"select p from p in PersonExtent where p.age > 50 #", "# -3003 : unmatched character at token '#'"},
      {"select p from p in PersonExtent where p.age ?> 50", "# -3003 : unmatched character at token '?'"},
      {"select p\r\nfrom p in PersonExtent\r\nwhere p.age > 50\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZrOql oql(db_.get());
    ZrOqlResult* result = nullptr;
    const int rc = oql.Query(ZrString(c.text), result);
    ZrString m;
    oql.GetOqlErrMsg(m);
    const std::string messages = m.StrGet() != nullptr ? m.StrGet() : "";
    ZrObjectSet* set = result != nullptr ? result->cast2ZrOnDemandSet() : nullptr;
    const long count = set != nullptr ? static_cast<long>(Contents(*set).size()) : -1;
    delete result;
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 0) << messages;
      EXPECT_EQ(count, older);
    } else {
      EXPECT_EQ(rc, -3003);
      EXPECT_EQ(count, -1);
      EXPECT_NE(messages.find(c.error), std::string::npos) << messages;
    }
  }
}

// Students, derived from Person, inherit the indexes byAge and byName,
// which the bucket of Person holds: a statement on the students' extent
// compares through them without failing for want of an index of their own,
// and selects in the ordering's order what a walk of the students
// selects; the persons' extent still holds the students.
TEST_F(LocalDatabaseStatements, AStatementOnADerivedClassComparesItsInheritedMembers) {
  IN_OWN_PROCESS();
  nameIndexed_ = true;
  students_ = true;
  ASSERT_NO_FATAL_FAILURE(Prepare(true, false));
  ASSERT_NO_FATAL_FAILURE(StorePersons(60, [](int i) -> Person* {
    Person* person = i % 2 == 0 ? new Student : new Person;
    person->age = i % 20 - 10;
    person->name = (i % 5 == 0 ? std::string() : "s" + std::to_string(i % 7)).c_str();
    return person;
  }));
  std::vector<Seen> students;
  {
    StudentExtent extent(db_.get());
    students = Contents(extent);
  }
  ASSERT_EQ(students.size(), 30u);
  const auto byAge = [](const Seen& a, const Seen& b) { return a.age < b.age; };
  const auto byNameAgeDown = [](const Seen& a, const Seen& b) {
    return a.name != b.name ? a.name < b.name : a.age > b.age;
  };
  const OrderedCase cases[] = {
      {"p.age < 0", [](const Seen& s) { return s.age < 0; }, "", nullptr},
      {"p.age >= -3 and p.age <= 3", [](const Seen& s) { return s.age >= -3 && s.age <= 3; }, " order by p.age",
       byAge},
      {"p.name = \"\"", [](const Seen& s) { return s.name.empty(); }, " order by p.age", byAge},
      {"p.name < \"s3\" or p.age > 5", [](const Seen& s) { return s.name < "s3" || s.age > 5; },
       " order by p.name, p.age desc", byNameAgeDown},
  };
  for (const OrderedCase& c : cases) {
    ExpectOrderedAsWalk(std::string("select p from p in StudentExtent where ") + c.where + c.order, students, c.keep,
                        c.before);
    ExpectOrderedAsWalk(std::string("select p from p in PersonExtent where ") + c.where + c.order, all_, c.keep,
                        c.before);
  }
}

// An age drawn from the type's ends, the byte boundaries of the key image
// or a small band of signed values, so that many repeat.
int32_t DrawnAge(std::mt19937& draw) {
  static const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -65536, -256, -129, -128, -1, 0, 1,
                                   127,       128,           255,    256,  65535, 65536, INT32_MAX - 1, INT32_MAX};
  if (draw() % 3 == 0) return kEdges[draw() % (sizeof kEdges / sizeof kEdges[0])];
  return static_cast<int32_t>(draw() % 41) - 20;
}

// 300 more persons of drawn ages, named from five values: every condition
// on the index byAge, as written and with the constant on the left (which
// the statement turns round), unordered and ordered by age either way,
// selects what a filter over the stored values selects, the ordered ones
// in the signed order of age; the literals of the type's ends included.
TEST_F(LocalDatabaseStatements, ConditionsOnTheAgeIndexSelectAsAFilterOverDrawnAges) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Prepare(true, false));
  std::mt19937 draw(4711);
  ASSERT_NO_FATAL_FAILURE(StorePersons(300, [&draw](int i) {
    const int32_t age = DrawnAge(draw);
    return new Person(age, ("d" + std::to_string(i % 5)).c_str());
  }));
  ASSERT_EQ(all_.size(), static_cast<size_t>(kPersons + 300));
  const struct {
    const char* where;
    std::function<bool(const Seen&)> keep;
  } cases[] = {
      {"p.age = 0", [](const Seen& s) { return s.age == 0; }},
      {"p.age = -1", [](const Seen& s) { return s.age == -1; }},
      {"p.age = -2147483648", [](const Seen& s) { return s.age == INT32_MIN; }},
      {"p.age = 2147483647", [](const Seen& s) { return s.age == INT32_MAX; }},
      {"p.age != 0", [](const Seen& s) { return s.age != 0; }},
      {"p.age != -2147483648", [](const Seen& s) { return s.age != INT32_MIN; }},
      {"p.age < 0", [](const Seen& s) { return s.age < 0; }},
      {"p.age <= 0", [](const Seen& s) { return s.age <= 0; }},
      {"p.age > 0", [](const Seen& s) { return s.age > 0; }},
      {"p.age >= 0", [](const Seen& s) { return s.age >= 0; }},
      {"p.age < -128", [](const Seen& s) { return s.age < -128; }},
      {"p.age > -129", [](const Seen& s) { return s.age > -129; }},
      {"p.age >= 128", [](const Seen& s) { return s.age >= 128; }},
      {"p.age > 255", [](const Seen& s) { return s.age > 255; }},
      {"p.age <= -2147483648", [](const Seen& s) { return s.age <= INT32_MIN; }},
      {"p.age < -2147483648", [](const Seen& s) { return s.age < INT32_MIN; }},
      {"p.age > -2147483648", [](const Seen& s) { return s.age > INT32_MIN; }},
      {"p.age >= 2147483647", [](const Seen& s) { return s.age >= INT32_MAX; }},
      {"p.age > 2147483647", [](const Seen& s) { return s.age > INT32_MAX; }},
      {"p.age < 2147483647", [](const Seen& s) { return s.age < INT32_MAX; }},
      // Ranges closed and open on either side, across zero and the ends.
      {"p.age >= -20 and p.age <= 20", [](const Seen& s) { return s.age >= -20 && s.age <= 20; }},
      {"p.age > -20 and p.age < 20", [](const Seen& s) { return s.age > -20 && s.age < 20; }},
      {"p.age >= -5 and p.age < 5", [](const Seen& s) { return s.age >= -5 && s.age < 5; }},
      {"p.age > -5 and p.age <= 5", [](const Seen& s) { return s.age > -5 && s.age <= 5; }},
      {"p.age > -2147483648 and p.age < 2147483647",
       [](const Seen& s) { return s.age > INT32_MIN && s.age < INT32_MAX; }},
      {"p.age >= -2147483648 and p.age <= -1", [](const Seen& s) { return s.age < 0; }},
      {"p.age >= 1 and p.age <= 2147483647", [](const Seen& s) { return s.age > 0; }},
      {"p.age > -129 and p.age < 128", [](const Seen& s) { return s.age > -129 && s.age < 128; }},
      // Empty ranges.
      {"p.age > 5 and p.age < 5", [](const Seen&) { return false; }},
      {"p.age >= 6 and p.age <= 5", [](const Seen&) { return false; }},
      {"p.age > 5 and p.age < 6", [](const Seen&) { return false; }},
      {"p.age = 5 and p.age = 6", [](const Seen&) { return false; }},
      {"p.age = 5 and p.age > 5", [](const Seen&) { return false; }},
      // Several bounds on the one member merged.
      {"p.age > -10 and p.age > 3 and p.age < 100 and p.age <= 12",
       [](const Seen& s) { return s.age > 3 && s.age <= 12; }},
      {"p.age >= 3 and p.age > 3 and p.age <= 12 and p.age < 12",
       [](const Seen& s) { return s.age > 3 && s.age < 12; }},
      {"p.age = 7 and p.age >= 7 and p.age <= 7", [](const Seen& s) { return s.age == 7; }},
      {"p.age <= 7 and p.age >= 7", [](const Seen& s) { return s.age == 7; }},
      {"p.age >= -3 and p.age <= 3 and p.age != 0",
       [](const Seen& s) { return s.age >= -3 && s.age <= 3 && s.age != 0; }},
      // Or, not and both members.
      {"p.age < -100 or p.age > 100", [](const Seen& s) { return s.age < -100 || s.age > 100; }},
      {"p.age <= -1 or p.age >= 1", [](const Seen& s) { return s.age != 0; }},
      {"p.age = -2147483648 or p.age = 2147483647 or p.age = 0",
       [](const Seen& s) { return s.age == INT32_MIN || s.age == INT32_MAX || s.age == 0; }},
      {"(p.age >= -10 and p.age < 0) or (p.age > 0 and p.age <= 10)",
       [](const Seen& s) { return (s.age >= -10 && s.age < 0) || (s.age > 0 && s.age <= 10); }},
      {"(p.age >= -10 and p.age <= 10) or (p.age >= 5 and p.age <= 300)",
       [](const Seen& s) { return (s.age >= -10 && s.age <= 10) || (s.age >= 5 && s.age <= 300); }},
      {"not (p.age >= -10 and p.age <= 10)", [](const Seen& s) { return !(s.age >= -10 && s.age <= 10); }},
      {"not (p.age < 0)", [](const Seen& s) { return s.age >= 0; }},
      {"not (p.age = 0 or p.age = -1)", [](const Seen& s) { return s.age != 0 && s.age != -1; }},
      {"p.age < 0 and p.name = \"d2\"", [](const Seen& s) { return s.age < 0 && s.name == "d2"; }},
      {"p.age >= -1 and p.age <= 1 and p.name != \"d0\"",
       [](const Seen& s) { return s.age >= -1 && s.age <= 1 && s.name != "d0"; }},
      {"p.age > 10 or p.name = \"d3\"", [](const Seen& s) { return s.age > 10 || s.name == "d3"; }},
      {"(p.age < -5 or p.age > 5) and (p.name = \"d1\" or p.name = \"d4\")",
       [](const Seen& s) { return (s.age < -5 || s.age > 5) && (s.name == "d1" || s.name == "d4"); }},
      {"p.age >= 0 and not (p.age > 20 and p.name = \"d0\")",
       [](const Seen& s) { return s.age >= 0 && !(s.age > 20 && s.name == "d0"); }},
  };
  // The same condition with the constant on the left: "5 < p.age" for
  // "p.age > 5".
  const auto swapped = [](std::string where) {
    static const std::pair<const char*, const char*> kTurned[] = {
        {" <= ", " >= "}, {" >= ", " <= "}, {" < ", " > "}, {" > ", " < "}, {" != ", " != "}, {" = ", " = "}};
    std::string out;
    size_t at = 0;
    while (true) {
      const size_t member = where.find("p.age", at);
      if (member == std::string::npos) break;
      out += where.substr(at, member - at);
      size_t op = member + 5;
      const char* turned = nullptr;
      size_t opLength = 0;
      for (const auto& t : kTurned)
        if (where.compare(op, std::strlen(t.first), t.first) == 0) {
          turned = t.second;
          opLength = std::strlen(t.first);
          break;
        }
      if (opLength == 0) {
        out += "p.age";
        at = op;
        continue;
      }
      size_t end = op + opLength;
      while (end < where.size() && (where[end] == '-' || std::isdigit(static_cast<unsigned char>(where[end])))) ++end;
      out += where.substr(op + opLength, end - op - opLength) + turned + "p.age";
      at = end;
    }
    return out + where.substr(at);
  };
  for (const auto& c : cases) {
    std::vector<Seen> expected = Walk(c.keep);
    for (const std::string& where : {std::string(c.where), swapped(c.where)}) {
      for (const char* order : {"", " order by p.age", " order by p.age desc"}) {
        const std::string text = "select p from p in PersonExtent where " + where + order;
        std::vector<Seen> got;
        ASSERT_EQ(Select(text.c_str(), got), 0) << text;
        if (*order != '\0') {
          const bool down = std::strstr(order, "desc") != nullptr;
          for (size_t i = 1; i < got.size(); ++i)
            EXPECT_TRUE(down ? got[i - 1].age >= got[i].age : got[i - 1].age <= got[i].age)
                << text << " at " << i << ": " << got[i - 1] << " before " << got[i];
        }
        std::sort(got.begin(), got.end(), ByLow);
        std::sort(expected.begin(), expected.end(), ByLow);
        EXPECT_EQ(got, expected) << text;
      }
    }
  }
}

}  // namespace

