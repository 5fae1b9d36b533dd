// The OQL statement parser, type checker and analyser over any text:
// scanner, grammar, tree, name resolution and checker must answer 0, 1 or
// 2, record an error for every refused statement, build and type a root
// for every accepted one, and dump and reset the tree cleanly; the
// analyser translates every accepted statement into kernel queries (built,
// not run), as a plain statement or as a filter on Person objects. The
// statements are typed against a small dictionary (Person, Student,
// Address) under the new or the old null values. Parameters "$1" to "$4"
// may be bound (an integer, the text itself as a string, a character, and
// the text as a typed value), whose tokens the scanner gives in their place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dictfixture.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrnoclass.h"
#include "zrallset.h"
#include "zroqlanalyser.h"
#include "zroqlhandle.h"
#include "zroqlconsole.h"
#include "zroqlparsecontext.h"
#include "zroqlerror.h"
#include "zroqltree.h"
#include "zroqltypesys.h"
#include "zrtypemgr.h"
#include "zrquerycreator.h"

namespace {
class NullSink : public _ZrOqlConsole {
 public:
  void write(const char*) override {}
};

template <typename T>
T* Member(ZrMetaClass* cls, const char* name) {
  auto* member = new T;
  member->SetName(ZrString(name));
  cls->AppendMember(member);
  return member;
}

void Basic(ZrMetaClass* cls, const char* name, char typeId) { Member<ZrTypeMember>(cls, name)->SetTypeId(typeId); }

// A creator whose class extents are empty sets of the object layer (the
// queries are only built).
class FuzzCreator : public ZrQueryCreator {
 public:
  FuzzCreator(ZrOqlTypeSys* system, ZrOqlErrorMgr* errors) : ZrQueryCreator(nullptr, system, errors, nullptr) {}
  ZrAllSet* MakeExtent(ZrMetaPersClass*) override { return new ZrAllSet; }
};

// The classes the statements name.
TestDict& Dictionary() {
  static TestDict* dict = [] {
    auto* d = new TestDict;
    auto* address = d->Add<ZrMetaNonPersClass>("Address", ZrClassId(101, 0));
    Basic(address, "city", kZrTypeString);
    auto* person = d->Add<ZrMetaPersClass>("Person", ZrClassId(100, 0));
    auto* people = d->Add<ZrMetaPersClassSet>("PersonSet", ZrClassId(103, 0));
    people->SetElementDesc(person);
    Basic(person, "age", kZrTypeLong);
    Basic(person, "name", kZrTypeString);
    Basic(person, "birth", kZrTypeDate);
    Basic(person, "married", kZrTypeBoolean);
    Member<ZrNonPersClassMember>(person, "address")->SetResolvedType(address->GetOwnHandle());
    Member<ZrPersClassMember>(person, "friend")->SetResolvedType(person->GetOwnHandle());
    Member<ZrContainerMember>(person, "children")->SetResolvedType(people->GetOwnHandle());
    auto* student = d->Add<ZrMetaPersClass>("Student", ZrClassId(102, 0));
    Basic(student, "school", kZrTypeString);
    auto* inherit = new ZrInherit;
    inherit->SetBaseHandle(person->GetOwnHandle());
    student->AppendInherit(inherit);
    person->AppendDerived(student->GetOwnHandle());
    return d;
  }();
  return *dict;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // The first byte says whether the statement is Unicode (UTF-8, bit 0),
  // whether the old null values apply (bit 1) and whether it is analysed
  // as a filter on Person objects (bit 2) and whether its parameters are
  // bound (bit 3); the rest is the text up to its first NUL, as callers
  // pass it.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();
  const unsigned short oldNulls = ZrUseOldNullValues();
  ZrUseOldNullValues() = (data[0] & 2) != 0 ? 1 : 0;
  ZrOqlErrorMgr errors;
  ZrOqlTypeSys system;
  ZrOqlTree tree(&Dictionary(), &system, &errors);
  tree.SetUnicode((data[0] & 1) != 0, 0, 0);
  const bool filter = (data[0] & 4) != 0;
  ZrMetaType* person = nullptr;
  if (filter) Dictionary().GetDesc(person, ZrClassId(100, 0));
  ZrOqlBoundValues bound;
  if ((data[0] & 8) != 0) {
    bound[1].kind = ZrOqlBoundValue::kInteger;
    bound[1].integer = static_cast<int64_t>(size) - 100;
    bound[2].kind = ZrOqlBoundValue::kString;
    bound[2].text = text;
    bound[3].kind = ZrOqlBoundValue::kChar;
    bound[3].text.assign(1, static_cast<char>(data[0]));
    bound[4].kind = ZrOqlBoundValue::kTyped;
    bound[4].typeName = "ZrDate";
    bound[4].text = text;
  }
  ZrOqlAnalyser analyser(nullptr, &tree, &system, &errors, 0, new FuzzCreator(&system, &errors));
  for (int round = 0; round < 2; ++round) {
    analyser.Reset();
    tree.Reset();
    errors.Clear();
    system.Clear();
    if (filter) tree.SetExpectedResultType("Person");
    int answer = ZrOqlParseWithParameters(tree, text.c_str(), bound.empty() ? nullptr : &bound);
    if (answer < 0 || answer > 2) std::abort();
    if (answer != 0 && errors.Count() == 0) std::abort();
    if (answer == 0 && (tree.Root() == nullptr || tree.Root()->Type() == nullptr)) std::abort();
    NullSink sink;
    ZrOqlConsole console(&sink);
    console << tree << errors;
    if (answer != 0) continue;
    analyser.SetTree(&tree);
    analyser.SetDeliveryKind(ZrQueryCreator::kCompileOnly);
    ZrOqlHandle* handle = nullptr;
    analyser.Analyse(handle, person != nullptr ? person->Cast2ZrMetaClass() : nullptr);
    delete handle;
    console << errors;
  }
  analyser.Reset();
  tree.Reset();
  ZrUseOldNullValues() = oldNulls;
  return 0;
}
