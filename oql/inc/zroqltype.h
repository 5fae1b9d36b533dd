// The static types of the query language's type checker: one hierarchy
// rooted in ZrOqlType for basic values, tuples, structs, class types built
// from the dictionary's class descriptions, identity members and the
// collections. The virtual operations keep their slot order. Types are made
// and owned by a type system (zroqltypesys.h); the 41 basic types belong to
// the shared ZrOqlStaticTypes. A type never owns its base types or parent.
#ifndef ZROQLTYPE_H
#define ZROQLTYPE_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"
#include "zroqllistelem.h"
#include "zrstring.h"

class ZrMember;
class ZrMetaClass;
class ZrMetaType;
class ZrOqlConsole;
class ZrOqlSymbolTable;
class ZrOqlTree;

class ZrOqlType;
class ZrOqlBasic;
class ZrOqlTuple;
class ZrOqlStruct;
class ZrOqlClass;
class ZrOqlMember;
class ZrOqlCollection;
class ZrOqlSet;
class ZrOqlList;
class ZrOqlBag;
class ZrOqlArray;

// The ids of the basic static types, in the order they are made.
enum ZrOqlStaticId : int32_t {
  kOqlInt = 1, kOqlFloat, kOqlString, kOqlChar, kOqlVoid, kOqlUnknown, kOqlTypeError, kOqlDouble,
  kOqlByte, kOqlShort, kOqlWord, kOqlUnsigned, kOqlDWord, kOqlLong, kOqlZrDate, kOqlZrTime, kOqlZrBlob,
  kOqlZrDateTime, kOqlBlockId, kOqlZrObjId, kOqlZrClassId, kOqlZrRef, kOqlZrIString, kOqlZrCaseIString,
  kOqlDDate, kOqlDTime, kOqlDTimestamp, kOqlDInterval, kOqlZrInt64, kOqlZrBoolean, kOqlNullChar,
  kOqlNullUChar, kOqlNullShort, kOqlNullUShort, kOqlNullInt, kOqlNullUnsigned, kOqlNullLong,
  kOqlNullULong, kOqlNullFloat, kOqlNullDouble, kOqlNullInt64
};
const int kOqlStaticCount = 41;

class ZrOqlType : public ZrOqlListElement {
 public:
  // Kind numbers of the classes.
  enum : int {
    kType = 0, kBasic = 1, kTuple = 2, kStruct = 3, kClass = 4, kMember = 5, kCollection = 6,
    kSet = 7, kList = 8, kBag = 9, kArray = 10
  };

  // Draws the next id of the process-wide counter.
  ZrOqlType();
  ~ZrOqlType() override;

  // ---- Slots 3 to 57.
  virtual int Kind() const { return kType; }
  // Inserts type at the front (where 0) or the end (where 1) of the base
  // list and makes this its parent; a null type is not added.
  virtual void AddBaseType(ZrOqlType* type, int where);
  virtual int AddBaseTypesOf(ZrOqlType* other);
  virtual ZrOqlType* MemberType(const char* name);
  virtual int FindMember(const char* name, ZrClassId& ownClassId, ZrClassId& declaringClassId,
                         int32_t& memberIndex);
  virtual int MemberPosition(const char* name, int32_t& count);
  virtual int NumBases();
  virtual ZrOqlType* Base(int i);
  virtual int NumDerived();
  virtual ZrOqlType* Derived(int i);
  virtual int IsBasic() const { return 0; }
  virtual int IsString() const { return 0; }
  virtual int IsBoolean() const { return 0; }
  virtual int IsInteger() const { return 0; }
  virtual int IsFloat() const { return 0; }
  virtual int IsNumeric() const { return 0; }
  // By id: 0 for every type that is not basic.
  virtual int IsValueClass() const;
  virtual int IsDateTime() const;
  virtual int IsObjIdOrRef() const;
  virtual int IsVoid() const;
  virtual int IsArithmetic() const { return 0; }
  virtual int IsCollection() const { return 0; }
  virtual int IsSet() const { return 0; }
  virtual int IsBag() const { return 0; }
  virtual int IsList() const { return 0; }
  virtual int IsArray() const { return 0; }
  virtual int IsTuple() const { return 0; }
  virtual int IsStruct() const { return 0; }
  virtual int IsClass() const { return 0; }
  virtual int IsIdentityMember() const { return 0; }
  // Whether a value of other fits where this type is expected; the order
  // matters (a generic collection takes a bag, not the reverse).
  virtual int IsCompatible(const ZrOqlType* other) const;
  virtual int IsSuperclassOf(ZrOqlType* other);
  virtual int IsSubclassOf(ZrOqlType* other);
  virtual int IsComplete() const { return 1; }
  virtual ZrOqlBasic* AsBasic() { return nullptr; }
  virtual const ZrOqlBasic* AsBasic() const { return nullptr; }
  virtual ZrOqlCollection* AsCollection() { return nullptr; }
  virtual const ZrOqlCollection* AsCollection() const { return nullptr; }
  virtual ZrOqlSet* AsSet() { return nullptr; }
  virtual const ZrOqlSet* AsSet() const { return nullptr; }
  virtual ZrOqlBag* AsBag() { return nullptr; }
  virtual const ZrOqlBag* AsBag() const { return nullptr; }
  virtual ZrOqlList* AsList() { return nullptr; }
  virtual const ZrOqlList* AsList() const { return nullptr; }
  virtual ZrOqlArray* AsArray() { return nullptr; }
  virtual const ZrOqlArray* AsArray() const { return nullptr; }
  virtual ZrOqlTuple* AsTuple() { return nullptr; }
  virtual const ZrOqlTuple* AsTuple() const { return nullptr; }
  virtual ZrOqlStruct* AsStruct() { return nullptr; }
  virtual const ZrOqlStruct* AsStruct() const { return nullptr; }
  virtual ZrOqlClass* AsClass() { return nullptr; }
  virtual const ZrOqlClass* AsClass() const { return nullptr; }
  virtual ZrOqlMember* AsMember() { return nullptr; }
  virtual const ZrOqlMember* AsMember() const { return nullptr; }
  // name, " with id ", id, "\n".
  virtual void Print(ZrOqlConsole& console);

  // ---- Non-virtual operations.
  // The i-th base type; null when there is none.
  ZrOqlType* ElementType(int i = 0) const;
  // The compatibility of a comparison: this is the member side, other the
  // other side (void for nil), operatorKind the comparison's node kind.
  // Errors about nil are recorded in the tree's error manager.
  int CompareCompatible(const ZrOqlType* other, ZrOqlTree& tree, int32_t operatorKind) const;
  // The element class of a collection of a class, else this type.
  ZrOqlType* ClassOrSelf();
  int32_t GetId() const { return id_; }
  const ZrString& GetName() const { return name_; }
  const ZrString& GetKindName() const { return kindName_; }
  int NumBaseTypes() const { return static_cast<int>(baseTypes_.size()); }
  ZrOqlType* GetParent() const { return parent_; }

  // The text that shows type inside another type's name: a class type's
  // kindName, else the name; "typeerror" for null.
  static ZrString DisplayText(const ZrOqlType* type);
  // Sets the id counter: the next type made gets `next`.
  static void SetNextId(int32_t next);

 protected:
  int32_t id_;
  ZrString name_;
  ZrString kindName_;
  std::vector<ZrOqlType*> baseTypes_;  // not owned
  ZrOqlType* parent_ = nullptr;        // not owned

 private:
  ZrOqlType(const ZrOqlType&) = delete;
  ZrOqlType& operator=(const ZrOqlType&) = delete;
};

class ZrOqlBasic : public ZrOqlType {
 public:
  explicit ZrOqlBasic(const char* staticName);
  ~ZrOqlBasic() override;
  int Kind() const override { return kBasic; }
  int IsBasic() const override { return 1; }
  int IsString() const override;
  int IsBoolean() const override;
  int IsInteger() const override;
  int IsFloat() const override;
  int IsNumeric() const override;
  int IsArithmetic() const override;
  ZrOqlBasic* AsBasic() override { return this; }
  const ZrOqlBasic* AsBasic() const override { return this; }
  void Print(ZrOqlConsole& console) override;
};

class ZrOqlTuple : public ZrOqlType {
 public:
  // fieldName + " : " + the field type's display text.
  ZrOqlTuple(ZrOqlType* fieldType, const ZrString& fieldName);
  ~ZrOqlTuple() override;
  int Kind() const override { return kTuple; }
  int IsTuple() const override { return 1; }
  ZrOqlTuple* AsTuple() override { return this; }
  const ZrOqlTuple* AsTuple() const override { return this; }
  void Print(ZrOqlConsole& console) override;

  ZrString GetFieldName() const { return fieldName_; }
  const ZrString& FieldName() const { return fieldName_; }

 protected:
  ZrString fieldName_;
};

class ZrOqlStruct : public ZrOqlType {
 public:
  // "struct()".
  ZrOqlStruct();
  ~ZrOqlStruct() override;
  int Kind() const override { return kStruct; }
  // A null field becomes typeerror; the name grows by the field's name.
  void AddBaseType(ZrOqlType* type, int where) override;
  int AddBaseTypesOf(ZrOqlType* other) override;
  // The field type of the first tuple of that name; typeerror when none.
  ZrOqlType* MemberType(const char* name) override;
  int IsStruct() const override { return 1; }
  ZrOqlStruct* AsStruct() override { return this; }
  const ZrOqlStruct* AsStruct() const override { return this; }
  void Print(ZrOqlConsole& console) override;

  // 1 when every field of other has a field of the same name here whose
  // type it is compatible with.
  int ContainsFieldsOf(const ZrOqlType* other) const;

 protected:
  // The first base type that is a tuple named `name`, else null.
  ZrOqlTuple* OwnField(const char* name) const;
};

class ZrOqlClass : public ZrOqlStruct {
 public:
  // A struct until Init; the symbol table is not owned.
  explicit ZrOqlClass(ZrOqlSymbolTable* symbolTable);
  ~ZrOqlClass() override;
  int Kind() const override { return kClass; }
  ZrOqlType* MemberType(const char* name) override;
  int FindMember(const char* name, ZrClassId& ownClassId, ZrClassId& declaringClassId,
                 int32_t& memberIndex) override;
  int MemberPosition(const char* name, int32_t& count) override;
  int NumBases() override;
  ZrOqlType* Base(int i) override;
  int NumDerived() override;
  ZrOqlType* Derived(int i) override;
  int IsClass() const override { return 1; }
  int IsSuperclassOf(ZrOqlType* other) override;
  int IsSubclassOf(ZrOqlType* other) override;
  int IsComplete() const override { return complete_; }
  ZrOqlClass* AsClass() override { return this; }
  const ZrOqlClass* AsClass() const override { return this; }
  void Print(ZrOqlConsole& console) override;

  // ---- Slots 58 to 60.
  // Names the type after the class, enters it into the symbol table and
  // adds the members; 0 (-1 for a null description).
  virtual int Init(ZrMetaClass* classDesc);
  virtual ZrMetaClass* ClassDesc() const { return classDesc_; }
  // The description id through the description's type handle, else the
  // invalid class id.
  virtual ZrClassId ClassId() const;

  // 1 unless a member's field type is compatible with typeerror.
  int MembersTyped() const;
  ZrOqlSymbolTable* GetSymbolTable() const { return symbolTable_; }
  // The class type of a description in this type's parse context: the one
  // the symbol table holds, else a new one; null for a null description,
  // without a type system, or when Init fails.
  ZrOqlType* ClassTypeFor(ZrMetaClass* description);
  // The same in the parse context of a symbol table.
  static ZrOqlType* ClassTypeIn(ZrOqlSymbolTable* symbolTable, ZrMetaClass* description);
  // 1 when b is a or derives from it, depth first over derived classes.
  static int Derives(ZrMetaClass* a, ZrMetaClass* b);

 private:
  // The field type of one member description, null to skip it.
  ZrOqlType* FieldTypeOf(ZrMember* member, bool& container);
  // The element type of a container description.
  ZrOqlType* ElementTypeOf(ZrMetaType* container);
  ZrOqlType* TypeOfDescription(ZrMetaType* desc);
  void AddMembers();

  int32_t complete_ = 0;
  ZrMetaClass* classDesc_ = nullptr;     // not owned
  ZrOqlSymbolTable* symbolTable_;        // not owned
};

class ZrOqlMember : public ZrOqlTuple {
 public:
  // A tuple named after the member.
  ZrOqlMember(ZrOqlType* fieldType, ZrMember* memberDesc, int32_t memberIndex);
  ~ZrOqlMember() override;
  int Kind() const override { return kMember; }
  int IsIdentityMember() const override { return 1; }
  ZrOqlMember* AsMember() override { return this; }
  const ZrOqlMember* AsMember() const override { return this; }
  void Print(ZrOqlConsole& console) override;

  // ---- Slots 58 and 59.
  virtual int32_t MemberIndex() const { return memberIndex_; }
  virtual ZrMember* MemberDesc() const { return memberDesc_; }

 private:
  int32_t memberIndex_;
  ZrMember* memberDesc_;  // not owned
};

class ZrOqlCollection : public ZrOqlType {
 public:
  // collectionName + "<" + the element's display text + ">"; a null element
  // becomes typeerror.
  ZrOqlCollection(ZrOqlType* elementType, const ZrString& collectionName);
  ~ZrOqlCollection() override;
  int Kind() const override { return kCollection; }
  int IsCollection() const override { return 1; }
  ZrOqlCollection* AsCollection() override { return this; }
  const ZrOqlCollection* AsCollection() const override { return this; }
  void Print(ZrOqlConsole& console) override;
};

class ZrOqlSet : public ZrOqlCollection {
 public:
  explicit ZrOqlSet(ZrOqlType* elementType);
  ~ZrOqlSet() override;
  int Kind() const override { return kSet; }
  int IsSet() const override { return 1; }
  ZrOqlSet* AsSet() override { return this; }
  const ZrOqlSet* AsSet() const override { return this; }
};

class ZrOqlList : public ZrOqlCollection {
 public:
  explicit ZrOqlList(ZrOqlType* elementType);
  ~ZrOqlList() override;
  int Kind() const override { return kList; }
  int IsList() const override { return 1; }
  ZrOqlList* AsList() override { return this; }
  const ZrOqlList* AsList() const override { return this; }
};

class ZrOqlBag : public ZrOqlCollection {
 public:
  explicit ZrOqlBag(ZrOqlType* elementType);
  ~ZrOqlBag() override;
  int Kind() const override { return kBag; }
  int IsBag() const override { return 1; }
  ZrOqlBag* AsBag() override { return this; }
  const ZrOqlBag* AsBag() const override { return this; }
};

class ZrOqlArray : public ZrOqlCollection {
 public:
  explicit ZrOqlArray(ZrOqlType* elementType);
  ~ZrOqlArray() override;
  int Kind() const override { return kArray; }
  int IsArray() const override { return 1; }
  ZrOqlArray* AsArray() override { return this; }
  const ZrOqlArray* AsArray() const override { return this; }
};

// The ODMG and Java names of basic types in the type manager's names: the
// replacement of `name` (exact, case-sensitive, first row wins) and 1, or
// `name` itself and 0 when no row matches.
int ZrOqlMapTypeName(const char* name, const char*& mapped);

#endif
