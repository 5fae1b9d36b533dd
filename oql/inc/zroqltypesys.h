// The type system of one interpreter or embedded query: the factory and the
// owner of the static types made while a statement is typed, registered
// newest first and freed by Clear and at destruction. The 41 basic types and
// the kind words live in one process-wide ZrOqlStaticTypes, counted by
// reference and built again (ids from 1) after the last type system went.
// All of it runs under named lock 19 (ZrCSOql) of the root's thread manager.
#ifndef ZROQLTYPESYS_H
#define ZROQLTYPESYS_H

#include <cstdint>

#include "zroqltype.h"
#include "zrstring.h"

class ZrMember;
class ZrOqlConsole;
class ZrOqlSymbolTable;

class ZrOqlStaticTypes {
 public:
  // The current static types; null before the first type system and after
  // the last one.
  static ZrOqlStaticTypes* Current();
  // The reference count of the current static types.
  static int32_t References();

  // Drops one reference; the last one destroys the types and this object.
  void Forget();

  // The basic type of that id (1 to 41), null otherwise.
  ZrOqlBasic* Get(int32_t id) const;
  ZrOqlBasic* Int() const { return Get(kOqlInt); }
  ZrOqlBasic* String() const { return Get(kOqlString); }
  ZrOqlBasic* Void() const { return Get(kOqlVoid); }
  ZrOqlBasic* Unknown() const { return Get(kOqlUnknown); }
  ZrOqlBasic* TypeError() const { return Get(kOqlTypeError); }
  ZrOqlBasic* Boolean() const { return Get(kOqlZrBoolean); }
  const ZrString& SetWord() const { return setWord_; }
  const ZrString& ListWord() const { return listWord_; }
  const ZrString& ArrayWord() const { return arrayWord_; }
  const ZrString& BagWord() const { return bagWord_; }
  const ZrString& CollectionWord() const { return collectionWord_; }
  const ZrString& TupleWord() const { return tupleWord_; }
  const ZrString& StructWord() const { return structWord_; }

  // The type manager id of a basic static type and 0; 100 and -1 for void,
  // unknown, typeerror and every other type.
  int ToTypeId(const ZrOqlType* type, char& id) const;
  // The static type of a type manager id (0 to 38, 9 as int) and 0;
  // typeerror and -1 for 40 and 100; 0 and type unchanged for the others.
  int FromTypeId(char id, ZrOqlType*& type) const;

 private:
  friend class ZrOqlTypeSys;
  ZrOqlStaticTypes();
  ~ZrOqlStaticTypes();
  ZrOqlStaticTypes(const ZrOqlStaticTypes&) = delete;
  ZrOqlStaticTypes& operator=(const ZrOqlStaticTypes&) = delete;

  ZrString setWord_, listWord_, arrayWord_, bagWord_, collectionWord_, tupleWord_, structWord_;
  ZrOqlBasic* types_[kOqlStaticCount] = {};  // owned; id i at i - 1
};

class ZrOqlTypeListElem {
 public:
  explicit ZrOqlTypeListElem(ZrOqlType* type) : type_(type) {}
  // Destroys the type.
  ~ZrOqlTypeListElem();

  ZrOqlType* GetType() const { return type_; }
  ZrOqlTypeListElem* GetPrevious() const { return previous_; }
  ZrOqlTypeListElem* GetNext() const { return next_; }

 private:
  friend class ZrOqlTypeList;
  ZrOqlTypeListElem(const ZrOqlTypeListElem&) = delete;
  ZrOqlTypeListElem& operator=(const ZrOqlTypeListElem&) = delete;

  ZrOqlType* type_;  // owned
  ZrOqlTypeListElem* previous_ = nullptr;
  ZrOqlTypeListElem* next_ = nullptr;
};

// The registry, newest first.
class ZrOqlTypeList {
 public:
  ZrOqlTypeList() = default;
  ~ZrOqlTypeList();

  // The type becomes the head; 0, or -1 when no element could be made
  // (the type is destroyed then).
  int Register(ZrOqlType* type);
  // Destroys every element and its type.
  void Clear();
  // The listing: nothing for an empty registry.
  void PrintList(ZrOqlConsole& console) const;

  ZrOqlTypeListElem* GetHead() const { return head_; }
  ZrOqlTypeListElem* GetTail() const { return tail_; }
  int32_t GetCount() const { return count_; }

 private:
  ZrOqlTypeList(const ZrOqlTypeList&) = delete;
  ZrOqlTypeList& operator=(const ZrOqlTypeList&) = delete;

  ZrOqlTypeListElem* head_ = nullptr;
  ZrOqlTypeListElem* tail_ = nullptr;
  int32_t count_ = 0;
};

class ZrOqlTypeSys : public ZrOqlTypeList {
 public:
  // Takes a reference to the shared static types.
  ZrOqlTypeSys();
  // Releases the static types, then clears the registry.
  ~ZrOqlTypeSys();

  // The shared static types, built on the first reference.
  static ZrOqlStaticTypes* MakeZrOqlStaticTypes();

  // Each makes, registers and returns a type; null when it cannot be made.
  ZrOqlStruct* MakeStruct();
  ZrOqlClass* MakeClass(ZrOqlSymbolTable* symbolTable);
  ZrOqlTuple* MakeTuple(ZrOqlType* fieldType, const ZrString& fieldName);
  ZrOqlMember* MakeMember(ZrOqlType* fieldType, ZrMember* memberDesc, int32_t memberIndex);
  ZrOqlCollection* MakeCollection(ZrOqlType* elementType, const ZrString& collectionName);
  ZrOqlSet* MakeSet(ZrOqlType* elementType);
  ZrOqlBag* MakeBag(ZrOqlType* elementType);
  ZrOqlList* MakeList(ZrOqlType* elementType);
  ZrOqlArray* MakeArray(ZrOqlType* elementType);

  // "Printing ZrOqlTypeSys at ", the address, end of line, the listing.
  void Print(ZrOqlConsole& console) const;

 private:
  template <typename T>
  T* Registered(T* type);
};

#endif
