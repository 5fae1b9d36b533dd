// A statement context for the type checker's tests: an in-memory dictionary
// with the classes Person, Student (derived from Person) and Address, a
// schema over it that finds class names without case (as the dictionary's
// class list compares them) and answers name mappings from a table, a type
// system, an error manager and a tree that parses and types statements.
// The runtime's null value switch is restored after each test.
#ifndef OQLSCHEMAFIXTURE_H
#define OQLSCHEMAFIXTURE_H

#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dictfixture.h"
#include "zrinherit.h"
#include "zrbase.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrnoclass.h"
#include "zroqlerror.h"
#include "zroqlschema.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

class TestSchema : public ZrOqlBaseSchema {
 public:
  explicit TestSchema(TestDict* dict) : ZrOqlBaseSchema(dict) {}

  int FindClass(const ZrString& name, ZrMetaClass*& desc) override {
    int rc = ZrOqlBaseSchema::FindClass(name, desc);
    if (rc == 0) return 0;
    for (ZrMetaClass* cls : classes)
      if (strcasecmp(cls->GetName().StrGet(), name.StrGet()) == 0) {
        desc = cls;
        return 0;
      }
    return rc;
  }
  int MapName(const ZrString& name, const ZrString& key, ZrString& className) override {
    auto found = mappings.find({key.StrGet(), name.StrGet()});
    if (found == mappings.end()) return ZrOqlBaseSchema::MapName(name, key, className);
    last = found->second.first;
    if (last == 0) className = found->second.second.c_str();
    return last;
  }
  int LastBaseError() override { return last != 1 ? last : ZrOqlBaseSchema::LastBaseError(); }

  std::vector<ZrMetaClass*> classes;
  // (key, name) -> (answer, class name)
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> mappings;
  int last = 1;
};

// The test dictionary in the state a test asks for (a database's
// dictionary is open while the database is).
class OqlTestDict : public TestDict {
 public:
  void SetState(ZrBaseState state) { state_ = state; }
};

// A base in the state a test asks for, over a dictionary of the test's.
class OqlStateBase : public ZrBase {
 public:
  explicit OqlStateBase(ZrClassDict* dict) : dict_(dict) {
    delete threadMgr_;
    threadMgr_ = nullptr;
    state_ = ZrBaseOpened;
  }
  ~OqlStateBase() override { state_ = ZrBaseUnconnected; }
  ZrClassDict* GetDictionary() override { return dict_; }
  void SetState(ZrBaseState state) { state_ = state; }

 private:
  ZrClassDict* dict_;
};

class OqlSchemaFixture : public testing::Test {
 protected:
  OqlSchemaFixture() {
    address = Add<ZrMetaNonPersClass>("Address", 101);
    Basic(address, "city", kZrTypeString);
    person = Add<ZrMetaPersClass>("Person", 100);
    personSet = dict.Add<ZrMetaPersClassSet>("PersonSet", ZrClassId(103, 0));
    personSet->SetElementDesc(person);
    Basic(person, "age", kZrTypeLong);
    Basic(person, "name", kZrTypeString);
    Linked<ZrNonPersClassMember>(person, "address", address);
    Linked<ZrPersClassMember>(person, "friend", person);
    Linked<ZrContainerMember>(person, "children", personSet);
    Basic(person, "birth", kZrTypeDate);
    Basic(person, "married", kZrTypeBoolean);
    Basic(person, "initial", kZrTypeChar);
    Basic(person, "nick", kZrTypeIString);
    student = Add<ZrMetaPersClass>("Student", 102);
    Basic(student, "school", kZrTypeString);
    auto* inherit = new ZrInherit;
    inherit->SetBaseHandle(person->GetOwnHandle());
    student->AppendInherit(inherit);
    person->AppendDerived(student->GetOwnHandle());
    car = Add<ZrMetaPersClass>("Car", 104);
    Basic(car, "wheels", kZrTypeInt);
    tree.SetSchema(&schema);
  }
  void SetUp() override { oldNulls = ZrUseOldNullValues(); }
  void TearDown() override { ZrUseOldNullValues() = oldNulls; }

  template <typename T>
  T* Add(const char* name, uint16_t number) {
    T* cls = dict.Add<T>(name, ZrClassId(number, 0));
    schema.classes.push_back(cls);
    return cls;
  }
  template <typename T>
  T* Member(ZrMetaClass* cls, const char* name) {
    auto* member = new T;
    member->SetName(ZrString(name));
    cls->AppendMember(member);
    return member;
  }
  void Basic(ZrMetaClass* cls, const char* name, char typeId) {
    Member<ZrTypeMember>(cls, name)->SetTypeId(typeId);
  }
  template <typename T>
  void Linked(ZrMetaClass* cls, const char* name, ZrMetaType* target) {
    Member<T>(cls, name)->SetResolvedType(target->GetOwnHandle());
  }

  // Parses and types one statement in a fresh tree state.
  int Parse(const std::string& text) {
    tree.Reset();
    errors.Clear();
    system.Clear();
    return ZrOqlParseStatement(tree, text.c_str());
  }
  // The statement node under the root.
  ZrOqlTreeNode* Statement() const {
    ZrOqlTreeNode* root = tree.Root();
    return root != nullptr && root->ChildCount() > 0 ? root->Child(0) : root;
  }
  static std::string TypeName(const ZrOqlTreeNode* node) {
    return node != nullptr && node->Type() != nullptr ? node->Type()->GetName().StrGet() : "(none)";
  }
  int FirstCode() const { return errors.Count() > 0 ? errors[0].Code() : 0; }
  std::string FirstText() const { return errors.Count() > 0 ? errors[0].Text().StrGet() : ""; }
  std::string AllErrors() const {
    std::string all;
    for (short i = 0; i < errors.Count(); ++i)
      all += std::to_string(errors[i].Code()) + " " + errors[i].Text().StrGet() + "\n";
    return all;
  }
  // The first node of that kind in creation order.
  ZrOqlTreeNode* Find(int32_t kind) const {
    for (ZrOqlTreeNode* node : tree.Nodes())
      if (node->Kind() == kind) return node;
    return nullptr;
  }

  OqlTestDict dict;
  TestSchema schema{&dict};
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  ZrOqlErrorMgr errors;
  ZrOqlTree tree{&dict, &system, &errors};
  ZrMetaClass* address;
  ZrMetaClass* person;
  ZrMetaPersClassSet* personSet;
  ZrMetaClass* student;
  ZrMetaClass* car;
  unsigned short oldNulls = 0;
};

#endif
