// The transient sets: ZrSet with its virtual operations in their order, a
// set of fixed-size elements with a current position, kept in one heap
// block (ZrCSet, at most 0x7fff elements) or in a memory file (ZrLSet and
// ZrHSet, without limit). Element functions, installed by hand, for a
// basic type or for an element class (SetupForType), let the set hold
// values with constructors and destructors (strings, dates, embedded
// objects) instead of raw bytes; ZrStringLSet and
// ZrStringCSet are ready-made sets of ZrString. Sorting (selection sort),
// bisection search and sorted insertion take the set's own compare
// function or one the caller passes; iterators walk the set by position.
// The dictionary's type handles of a set are with the dictionary's sets.
#ifndef ZRSET_H
#define ZRSET_H

#include <cstdint>

#include "zrcrits.h"
#include "zrvarray.h"

class ZrBase;
class ZrBasicIterator;
class ZrClassIdentifier;
class ZrMetaType;
class ZrString;

// Where a seek counts from.
enum ZrSeekMode : int32_t { ZrSTART = 0, ZrCURRENT = 1, ZrEND = 2 };

// The per-type element functions of a set, in the type manager's form:
// count elements at once; with fill set, every target element takes the
// first source element.
using ZrElementConstruct = void (*)(void* data, uint32_t count, int flag);
using ZrElementDestruct = void (*)(void* data, uint32_t count, int flag);
using ZrElementAssign = void (*)(void* target, const void* source, uint32_t count, int fill);
using ZrElementCopy = void (*)(void* target, const void* source, uint32_t count, int fill);
using ZrElementCompare = int (*)(const void* a, const void* b);

struct ZrElementFunctions {
  ZrElementConstruct construct = nullptr;
  ZrElementDestruct destruct = nullptr;
  ZrElementAssign assign = nullptr;
  ZrElementCopy copy = nullptr;
  ZrElementCompare compare = nullptr;
};

// The marker that a set set up for an element class keeps in place of an
// element function the class did not register: the set runs the canonical
// operation of its element class instead.
template <typename Function>
Function ZrCanonicElementMarker() {
  return reinterpret_cast<Function>(static_cast<uintptr_t>(1));
}
template <typename Function>
bool ZrIsCanonicElementMarker(Function function) {
  return reinterpret_cast<uintptr_t>(function) == 1;
}

class ZrSet : public ZrMTObj {
 public:
  // A new set of the description element name + set suffix: of basic
  // values or of embedded objects; nothing is created in the dictionary.
  static ZrSet* Make(ZrBase* base, const ZrString& elementName, int setType);
  ~ZrSet() override;

  // The unset class identifier here; sets of the dictionary know theirs.
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual ZrMetaType* GetMetaType();
  virtual const ZrClassIdentifier& GetDescIdentifier() const;
  // At the current position: with a copy function the new element is
  // copy-constructed from `element` (default-constructed for null), else its
  // bytes are copied. -2016 when the list refuses.
  virtual int baseInsert(void* element);
  // Destroys and removes the element at the current position, which then
  // names the following element; -2005 when there is none.
  virtual int Delete(int flag);
  // 0, or -2005 with the position unchanged when the target is outside.
  virtual int Seek(long position, ZrSeekMode mode);
  // As baseInsert, at the end; with a copy function and a null element the
  // new element is default-constructed.
  virtual int baseAppend(void* element);
  // Assigns the element at the current position to `element`; -2005 when
  // there is none.
  virtual int baseGet(void* element);
  virtual int baseUnget(void* element);
  // Assigns `element` to the element at the current position; -2005 when
  // there is none.
  virtual int basePut(void* element);
  // Destroys every element; position and count 0.
  virtual int Clear();
  // As ZrSet::Clear, an installed destruct function (one that takes any
  // count, as the set's owner knows) handed the elements all at once.
  int ClearAtOnce();
  virtual uint32_t GetNum() const;
  virtual uint32_t GetElemSize() const;
  virtual uint32_t GetCurrentPos() const;
  virtual void SetExpectedNum(uint32_t count);
  virtual uint32_t GetExpectedNum() const;
  // Element i, null when i is not below the count.
  virtual void* Element(uint32_t i);
  // Room for a new element at the end, its bytes left to the caller; null
  // when the list refuses.
  virtual void* AppendElement();
  // As AppendElement for `count` new elements, one after the other under
  // one hold of the set's section, each slot handed to fill(slot, i) to
  // make element i there at once; the number of elements made, fewer when
  // the list refuses.
  template <typename Fill>
  uint32_t AppendElements(uint32_t count, Fill fill) {
    ZrAutoSync guard(this);
    ReserveForAppend(count);
    // A memory-file list with the room takes every slot in one step.
    if (list_->GetType() == 2) {
      if (auto* room = static_cast<unsigned char*>(static_cast<ZrLList*>(list_)->PrepareAppend(count))) {
        const size_t size = list_->GetElementSize();
        count_ += count;
        for (uint32_t i = 0; i < count; ++i) fill(room + i * size, i);
        return count;
      }
    }
    uint32_t made = 0;
    for (; made < count; ++made) {
      void* slot = list_->PrepareInsert(list_->GetCount());
      if (slot == nullptr) break;
      ++count_;
      fill(slot, made);
    }
    return made;
  }
  // Selection sort (not stable) with `compare`, else the set's own; -2106
  // without either, -2030 without memory for the exchange.
  virtual int Sort(ZrElementCompare compare);
  // Bisection: 0 and the element's position, or -2026 and the insertion
  // point (-2026 and 0 for an empty set); -2002 for a null key, -2106
  // without a compare function.
  virtual int Search(const void* key, uint32_t& position, ZrElementCompare compare);
  // Inserts at the place Search finds, the current position kept; -2028
  // for an equal key without `allowDuplicates`.
  virtual int SortedInsert(const void* element, int allowDuplicates, ZrElementCompare compare);
  // New iterators by position (the caller deletes them): on the first
  // element, and on the end after the last; null when out of memory.
  virtual ZrBasicIterator* Begin();
  virtual ZrBasicIterator* End();
  virtual void Assign(ZrBase* base);
  virtual int GetAccMethod() const;
  // 0 for the base class, 1 ZrCSet, 2 ZrLSet, 3 ZrHSet.
  virtual int GetSetType() const;
  virtual ZrBase* GetBase() const;

  // Installs element functions; markers among them run the canonical
  // operations of `elementType`.
  void SetElementFunctions(const ZrElementFunctions& functions, ZrMetaType* elementType = nullptr) {
    functions_ = functions;
    elementType_ = elementType;
  }
  // The element list itself (for requests over every element at once).
  ZrVArray* GetList() const { return list_; }
  // The element functions of a basic type from the type manager of the
  // set's base (else the process default): 1 and nothing changed for a
  // type it does not know; 0 and raw copies for ZrObjId (15) and ZrClassId
  // (16). The type manager keeps no two-value compare: the set has none.
  int SetupForType(char typeId);
  // The element functions of an element class: the operations its compiled
  // class registered (unless the description is generic), the marker of
  // the canonical operation for each one missing, and the registered
  // compare function, if any. 1 and nothing changed for null.
  int SetupForType(ZrMetaType* elementType);
  const ZrElementFunctions& GetElementFunctions() const { return functions_; }
  // The element class whose canonical operations the markers stand for.
  ZrMetaType* GetElementType() const { return elementType_; }
  // Sets the list's capacity in elements; its answer.
  int SetMemorySize(uint32_t count);
  uint32_t GetMemorySize() const;

 protected:
  ZrSet(ZrVArray* list, int accessMethod, ZrBase* base);
  ZrSet(const ZrSet&) = delete;
  ZrSet& operator=(const ZrSet&) = delete;

  // Copies the other set's settings and appends its elements.
  int CopyFrom(const ZrSet& other);
  // A new element from `element` (copy function or bytes), or a default one
  // when there is none and the set constructs its elements.
  void Fill(void* slot, const void* element);
  // The element functions, a marker through the element class.
  void ConstructElement(void* slot);
  void DestructElement(void* element);
  // Clear, with DestructAll(atOnce).
  int ClearElements(bool atOnce);
  // Destroys every element of the list, first to last; with `atOnce` in
  // one call of the destruct function where they lie in one block.
  void DestructAll(bool atOnce);
  // A memory-file list grows by one element per insert: it is given the
  // room of `count` more at once, the capacity the inserts one by one
  // would leave it (nothing changes when that fails).
  void ReserveForAppend(uint32_t count);
  void AssignElement(void* target, const void* source);
  void CopyElement(void* target, const void* source);

  ZrVArray* list_;  // owned by the derived class
  ZrBase* base_;
  int accessMethod_;
  uint32_t expected_ = 0;
  uint32_t position_ = 0;
  uint32_t count_ = 0;
  ZrElementFunctions functions_;
  ZrMetaType* elementType_ = nullptr;  // not owned
};

// A set in one heap block of at most 0x7fff elements.
class ZrCSet : public ZrSet {
 public:
  ZrCSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount);
  // The settings and a copy of every element.
  ZrCSet(const ZrCSet& other);
  ZrCSet& operator=(const ZrCSet& other);
  ~ZrCSet() override;
  int GetSetType() const override;

 private:
  ZrCList elements_;
};

// A set in a memory file: no element limit; a delete gives back up to ten
// free slots when its flag asks.
class ZrLSet : public ZrSet {
 public:
  ZrLSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount);
  ZrLSet(const ZrLSet& other);
  ZrLSet& operator=(const ZrLSet& other);
  ~ZrLSet() override;
  int GetSetType() const override;

 private:
  ZrLList elements_;
};

// The storage of ZrLSet, reported as set type 3.
class ZrHSet : public ZrLSet {
 public:
  ZrHSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount, int& error);
  ~ZrHSet() override;
  int GetSetType() const override;
};

// Sets of ZrString that own copies of their elements.
class ZrStringLSet : public ZrLSet {
 public:
  ZrStringLSet();
  explicit ZrStringLSet(ZrBase* base);
  ~ZrStringLSet() override;
};

class ZrString;

class ZrStringCSet : public ZrCSet {
 public:
  ZrStringCSet();
  explicit ZrStringCSet(ZrBase* base);
  ~ZrStringCSet() override;
  // 1 when an element equals the string (full length), else 0.
  int Contains(const ZrString& text);
};

#endif
