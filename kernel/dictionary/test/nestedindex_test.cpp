// An index entry nested in itself, as a damaged dictionary holds it, read
// from a real dictionary database: a class is stored with a sound index,
// a later open turns its entry into one nested in itself and stores it
// (the dictionary refuses to add such an index), and a third open loads
// the class with its index description, finds the entries as they were
// stored and frees them once each when the dictionary closes (the address
// sanitizer's build reports a cycle left behind or an entry freed twice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictruntime.h"
#include "ownprocess.h"
#include "zrclassdict.h"
#include "zridxdesc.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

enum class Shape { kClassInItself, kClassInItsCompound, kCompoundInItself, kClassInItsInner };

ZrIdxClassEntry* HomeEntry(ZrClassDict* dict) {
  auto* entry = new ZrIdxClassEntry(dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString("home"));
  return entry;
}

ZrIdxMemberEntry* MemberEntry(ZrClassDict* dict, const char* member) {
  auto* entry = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString(member));
  return entry;
}

// The sound entry that the shape is made from: the class entry over
// "home" with the member entry "zip" inside, in a compound for a class
// entry in its compound; a compound over "n".
ZrIdxEntry* SoundEntry(ZrClassDict* dict, Shape shape) {
  if (shape == Shape::kCompoundInItself) {
    auto* compound = new ZrIdxCompoundEntry(dict, nullptr, ZrNoSurrTuple);
    compound->Append(MemberEntry(dict, "n"));
    return compound;
  }
  ZrIdxClassEntry* home = HomeEntry(dict);
  home->SetSubEntry(MemberEntry(dict, "zip"));
  if (shape != Shape::kClassInItsCompound) return home;
  auto* compound = new ZrIdxCompoundEntry(dict, nullptr, ZrNoSurrTuple);
  compound->Append(home);
  return compound;
}

// Gives the inner entry of `holder` its new value, with the link of its
// own that the holder keeps; the old one is let go.
void Repoint(ZrIdxClassEntry* holder, ZrIdxEntry* inner) {
  ZrIdxEntry* old = holder->GetSubEntry();
  inner->Remember();
  holder->SetSubEntry(inner);
  if (old != nullptr) old->Forget(nullptr, nullptr);
}

// Damages the stored sound entry `top` into the shape and stores what
// changed: "store n" with the first failure or 0.
std::string Damage(ZrClassDict* dict, ZrIdxEntry* top, Shape shape) {
  int r = 0;
  switch (shape) {
    case Shape::kClassInItself: {
      ZrIdxClassEntry* home = top->cast2ZrIdxClassEntry();
      if (home == nullptr) return "no class entry";
      Repoint(home, home);
      r = home->Store(FLAT, nullptr, nullptr);
      break;
    }
    case Shape::kClassInItsCompound: {
      ZrIdxCompoundEntry* compound = top->cast2ZrIdxCompoundEntry();
      ZrIdxEntry* component = nullptr;
      if (compound == nullptr || compound->Get(component, 0, ZrSTART) != 0 || component == nullptr ||
          component->cast2ZrIdxClassEntry() == nullptr)
        return "no compound";
      ZrIdxClassEntry* home = component->cast2ZrIdxClassEntry();
      Repoint(home, compound);
      r = home->Store(FLAT, nullptr, nullptr);
      break;
    }
    case Shape::kCompoundInItself: {
      ZrIdxCompoundEntry* compound = top->cast2ZrIdxCompoundEntry();
      if (compound == nullptr) return "no compound";
      compound->Remember();
      compound->Append(compound);
      r = compound->Store(FLAT, nullptr, nullptr);
      break;
    }
    case Shape::kClassInItsInner: {
      ZrIdxClassEntry* outer = top->cast2ZrIdxClassEntry();
      if (outer == nullptr) return "no class entry";
      ZrIdxClassEntry* inner = HomeEntry(dict);
      outer->Remember();
      inner->SetSubEntry(outer);
      r = inner->Store(FLAT, nullptr, nullptr);
      // The outer entry takes the new inner entry's only link.
      ZrIdxEntry* old = outer->GetSubEntry();
      outer->SetSubEntry(inner);
      if (old != nullptr) old->Forget(nullptr, nullptr);
      if (r >= 0) r = outer->Store(FLAT, nullptr, nullptr);
      break;
    }
  }
  return "store " + N(r < 0 ? r : 0);
}

// The entries below `entry` as text: "C" a class entry, "K" a compound,
// "M" a member entry, "^n" an entry met n steps up the walk.
std::string Shown(ZrIdxEntry* entry, std::vector<ZrIdxEntry*>& path) {
  if (entry == nullptr) return "-";
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == entry) return "^" + N(static_cast<long>(path.size() - i));
  path.push_back(entry);
  std::string text;
  if (ZrIdxClassEntry* cls = entry->cast2ZrIdxClassEntry()) {
    text = "C(" + Shown(cls->GetSubEntry(), path) + ")";
  } else if (ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry()) {
    text = "K(";
    for (uint32_t i = 0; i < compound->GetNumEntry(); ++i) {
      ZrIdxEntry* component = nullptr;
      if (compound->Get(component, static_cast<long>(i), ZrSTART) != 0) break;
      text += (i == 0 ? "" : ",") + Shown(component, path);
    }
    text += ")";
  } else {
    text = "M";
  }
  path.pop_back();
  return text;
}

// A 32-bit member of `cls`.
void AddLong(ZrClassDict* dict, ZrMetaClass* cls, const char* name) {
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(kZrTypeLong);
  member->SetAccessMethod(ZR_BY_VALUE);
  cls->AppendMember(member);
}

class StoredNestedIndex : public DictionaryRuntime {
 protected:
  StoredNestedIndex() : DictionaryRuntime("") {}
  int Open(ZrClassDict& dict, const std::string& name) {
    const int r = dict.Connect(ZrString("LOCAL"));
    return r == 0 ? dict.Open(ZrString(Path(name).c_str()), 4, nullptr, 0) : r;
  }
  // The first entry of the index of class "A", or null.
  static ZrIdxEntry* FirstEntry(ZrClassDict& dict, std::string& text) {
    ZrMetaTypeHandle* handle = nullptr;
    const int found = dict.GetClassDesc(handle, ZrString("A"));
    int error = 0;
    ZrMetaType* desc = found == 0 && handle != nullptr ? handle->GetClassPtr(error, 1) : nullptr;
    ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    ZrIndexDesc* index = nullptr;
    ZrIdxEntry* entry = nullptr;
    if (cls == nullptr || cls->GetIdxDesc(index, 0, ZrSTART) != 0 || index == nullptr ||
        index->GetDesc() == nullptr || index->GetDesc()->GetIdxEntry(entry) != 0) {
      text += " class " + N(found) + "/" + N(error);
      return nullptr;
    }
    text += std::string(" ") + index->GetIndexName().StrGet();
    return entry;
  }
  // A dictionary with the embedded class "Address" (a 32-bit "zip") and
  // the class "A" (a 32-bit "n" and an Address "home") with the index
  // "byKey" over the shape's sound entry.
  std::string Create(const std::string& name, Shape shape) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    std::string text = "create " + N(r == 0 ? dict.Create(ZrString(Path(name).c_str()), 4, 0, nullptr) : r);
    text += " begin " + N(dict.BeginModify());
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("A"));
    AddLong(&dict, desc, "n");
    auto* home = new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    home->SetName(ZrString("home"));
    home->SetLinkName(ZrString("Address"));
    home->SetAccessMethod(ZR_BY_VALUE);
    desc->AppendMember(home);
    auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("A"));
    definition->SetIndexName(ZrString("byKey"));
    definition->AppendIdxEntry(SoundEntry(&dict, shape));
    auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byKey"));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
    unsigned short flags = 0;
    text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
    auto* address = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
    address->SetName(ZrString("Address"));
    AddLong(&dict, address, "zip");
    flags = 0;
    text += " " + N(dict.AddDesc(address, flags, 0, nullptr));
    text += " link " + N(dict.Link());
    text += " end " + N(dict.EndModify());
    text += " close " + N(dict.Close());
    return text;
  }
  // A later open damages the stored entry into the shape.
  std::string Damaged(const std::string& name, Shape shape) {
    ZrClassDict dict;
    std::string text = "open " + N(Open(dict, name));
    text += " begin " + N(dict.BeginModify());
    ZrIdxEntry* entry = FirstEntry(dict, text);
    if (entry != nullptr) text += " " + Damage(&dict, entry, shape);
    text += " end " + N(dict.EndModify());
    text += " close " + N(dict.Close());
    return text;
  }
  // The class "A" of a new open: its index and the entries below it.
  std::string Reload(const std::string& name) {
    ZrClassDict dict;
    std::string text = "open " + N(Open(dict, name));
    std::vector<ZrIdxEntry*> path;
    ZrIdxEntry* entry = FirstEntry(dict, text);
    if (entry != nullptr) text += " " + Shown(entry, path);
    text += " close " + N(dict.Close());
    return text;
  }
};

TEST_F(StoredNestedIndex, AnEntryNestedInItselfIsReadAndFreedWithTheDictionary) {
  IN_OWN_PROCESS();
  struct Case {
    const char* what;
    Shape shape;
    const char* entries;
  } cases[] = {
      {"class entry in itself", Shape::kClassInItself, "C(^1)"},
      {"class entry in its compound", Shape::kClassInItsCompound, "K(C(^2))"},
      {"compound in itself", Shape::kCompoundInItself, "K(M,^1)"},
      {"class entry in its inner entry", Shape::kClassInItsInner, "C(C(^2))"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "d" + N(number++);
    ASSERT_EQ(Create(name, c.shape), "create 0 begin 0 add 0 0 link 0 end 0 close 0");
    ASSERT_EQ(Damaged(name, c.shape), "open 0 begin 0 byKey store 0 end 0 close 0");
    EXPECT_EQ(Reload(name), std::string("open 0 byKey ") + c.entries + " close 0");
  }
}

}  // namespace
