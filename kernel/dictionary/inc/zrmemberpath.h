// Member paths: a member of a class, or a path through embedded classes,
// references and containers written with "." between the steps, resolved
// into the class it starts in and the member descriptions passed on the
// way. Indexes, index definitions in the configuration, access patterns and
// the query layer name members this way. Also the path steps of access
// patterns that a member parameter caches per pattern number, and the
// source the access-pattern directory offers them through.
#ifndef ZRMEMBERPATH_H
#define ZRMEMBERPATH_H

#include <cstdint>
#include <functional>

#include "zrstring.h"
#include "zrvarray.h"

class ZrClassDict;
class ZrMember;
class ZrMetaClass;
class ZrMetaType;

// No such member, or a "::" separator.
#define ERR_ZR_MEMBER_NOT_FOUND (-2105)

class ZrMemberPath {
 public:
  // Empty, no start class; room for 4 elements.
  ZrMemberPath();
  ZrMemberPath(const ZrMemberPath& other);
  ZrMemberPath& operator=(const ZrMemberPath& other);

  // ---- Virtual operations in slot order.
  virtual ~ZrMemberPath();
  virtual unsigned long GetNumElements();
  // Null past the end.
  virtual ZrMember* GetElement(unsigned long i);
  // -2005 past the end.
  virtual int GetElementName(unsigned long i, ZrString& out);
  // The type manager's name of a basic member's type ("unknown type"
  // without one), else the member's link name; -2005 past the end.
  virtual int GetElementTypeName(unsigned long i, ZrString& out);
  // The linked description; null past the end and for basic members.
  virtual ZrMetaType* GetElementType(unsigned long i);
  // 1 and the type id for a basic member, else 0.
  virtual unsigned short ElementIsBasicType(unsigned long i, char& typeId);
  // 1 when `cls` is the start class and `name` resolves there to an equal
  // path.
  virtual unsigned short IsSameAs(const ZrString& name, ZrMetaClass* cls);

  // Same start class and the same member objects at every position.
  int operator==(const ZrMemberPath& other) const;

  ZrMetaClass* GetStartClass() const { return start_; }
  void SetStartClass(ZrMetaClass* cls) { start_ = cls; }
  // Appends a member (not owned): the list's answer.
  int Append(ZrMember* member);

 private:
  ZrMember* At(unsigned long i) const;

  ZrMetaClass* start_ = nullptr;  // not owned
  ZrLList elements_;              // ZrMember* elements, not owned
};

// Finds a member by name in a class and, depth first, in its base classes:
// foundIn the class that declares it, position its position there; null
// when there is none.
ZrMember* FindMember(const ZrString& name, ZrMetaType* type, ZrClassDict* dict, ZrMetaType*& foundIn,
                     long& position);

// The description of one base class: none for the root class "ZrObject";
// through the entry's handle, else through the dictionary's lookup by name.
ZrMetaType* BaseDescOf(class ZrInherit* inherit, ZrClassDict* dict);

// One path step of an access pattern as the predicate test reads it: the
// depth (0: any), and the element range (no range when the end is below the
// start; 0xffff to 0xffff is "$", the last element).
struct ZrMemberAccessPatternStep {
  uint16_t depth = 0;
  uint32_t rangeStart = 1;
  uint32_t rangeEnd = 0;
};
const uint32_t ZR_PATTERN_LAST_ELEMENT = 0xFFFF;
// Pattern numbers below this one stand for no pattern.
const uint16_t ZR_FIRST_PATTERN_NUMBER = 10;

// What the dictionary's access-pattern directory offers the predicate test:
// the steps of a pattern that apply to a member of a class, each handed to
// `add` in order (a non-zero answer of `add` ends the walk and is
// returned).
class ZrAccessPatternStepSource {
 public:
  virtual ~ZrAccessPatternStepSource();
  virtual int ForEachStep(ZrMetaClass* cls, ZrMember* member, uint16_t pattern, ZrClassDict* dict,
                          const std::function<int(const ZrMemberAccessPatternStep&)>& add) = 0;
};

#endif
