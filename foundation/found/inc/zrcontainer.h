// The framework of keyed containers and their iterators that the red-black
// tree, the index engines, the storage management and the dictionary share.
// A container holds entries of one element size and asks six callbacks how
// to fill, release and compare elements and how to take their key, data and
// flags; an iterator walks a container and its status tells whether it
// stands on an entry. Also here: a container of exactly one entry (which
// wraps a plain key as a search source), a read-only view over fixed-size
// entries of a MemFile, and the differ of two containers. The virtual
// operations keep the order in which they are declared.
#ifndef ZRCONTAINER_H
#define ZRCONTAINER_H

#include <cstdint>

#include "zrerrcodes.h"

class MemFile;
class ZrTransactionContext;
class ZrVContainer;
class ZrVIterator;

// What callers pass through to the callbacks: a position that names one
// entry among equal ones, and a flag word (bit 0 tells the differ's list
// which input an element came from).
class ZrVParameter {
 public:
  ZrVParameter() = default;
  // Copies the position; the flag word starts at 0.
  ZrVParameter(const ZrVParameter& other) : position_(other.position_) {}
  ZrVParameter& operator=(const ZrVParameter& other) {
    position_ = other.position_;
    return *this;
  }
  virtual ~ZrVParameter();
  virtual int GetType() const { return 0; }

  const void* GetPosition() const { return position_; }
  void SetPosition(const void* entry) { position_ = entry; }
  uint32_t GetFlagWord() const { return flagWord_; }
  void SetFlagWord(uint32_t flags) { flagWord_ = flags; }

 private:
  const void* position_ = nullptr;
  uint32_t flagWord_ = 0;
};

// The six callbacks; every one receives the container first.
// Builds a new element from a source entry's key and data.
using ZrVFillFunction = int (*)(ZrVContainer*, void* element, const ZrVIterator* source,
                                const void* key, const void* data, ZrVParameter* parameter);
// Called for every element that leaves the container.
using ZrVReleaseFunction = void (*)(ZrVContainer*, const void* element);
// Compares key and data with an element: keyResult by the keys alone,
// orderResult by the container's order; negative, 0 or positive as key and
// data sort before, equal to or after the element. 0 or a negative error.
using ZrVCompareFunction = int (*)(ZrVContainer*, int* keyResult, int* orderResult,
                                   const ZrVIterator* source, const void* key, const void* data,
                                   const void* element, ZrVParameter* parameter);
using ZrVGetKeyFunction = const void* (*)(ZrVContainer*, const void* element, int* status,
                                          ZrVParameter* parameter);
using ZrVGetDataFunction = const void* (*)(ZrVContainer*, const void* element, int* status,
                                           ZrVParameter* parameter);
using ZrVGetFlagsFunction = uint32_t (*)(ZrVContainer*, const void* element, int* status,
                                         ZrVParameter* parameter);

class ZrVContainer {
 public:
  // Container flags.
  static const uint16_t kEqualKeys = 1;   // equal keys with differing order results
  static const uint16_t kEqualAll = 2;    // elements equal in every respect

  // Entry count 0 and the default callbacks: fill copies element-size bytes
  // from the key; no release; compare answers 0 for both results; the key
  // is the element itself; no data part (-519); flags 1.
  ZrVContainer(uint32_t elementSize, uint16_t flags);
  ZrVContainer& operator=(const ZrVContainer&) = delete;

  virtual ~ZrVContainer();
  // The base answers null, 0 and -2999 (ERR_ZR_NOT_IMPLEMENTED).
  virtual ZrVContainer* Clone(ZrVContainer* into);
  virtual int GetType() const;
  virtual int Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container);
  virtual int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter, ZrVIterator* result);
  virtual int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter);
  virtual int DeleteElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter);
  // The element of an entry; the base's entries are their elements.
  virtual const void* GetElementOfEntry(const void* entry) const;
  // A new iterator owned by the caller; the base has none.
  virtual ZrVIterator* CreateIterator(ZrTransactionContext* context);

  uint32_t GetCount() const { return count_; }
  uint32_t GetElementSize() const { return elementSize_; }
  uint16_t GetFlags() const { return flags_; }

  ZrVFillFunction GetFillFunction() const { return fill_; }
  ZrVReleaseFunction GetReleaseFunction() const { return release_; }
  ZrVCompareFunction GetCompareFunction() const { return compare_; }
  ZrVGetKeyFunction GetKeyFunction() const { return getKey_; }
  ZrVGetDataFunction GetDataFunction() const { return getData_; }
  ZrVGetFlagsFunction GetFlagsFunction() const { return getFlags_; }
  void SetFillFunction(ZrVFillFunction fill) { fill_ = fill; }
  void SetReleaseFunction(ZrVReleaseFunction release) { release_ = release; }
  void SetCompareFunction(ZrVCompareFunction compare) { compare_ = compare; }
  void SetKeyFunction(ZrVGetKeyFunction getKey) { getKey_ = getKey; }
  void SetDataFunction(ZrVGetDataFunction getData) { getData_ = getData; }
  void SetFlagsFunction(ZrVGetFlagsFunction getFlags) { getFlags_ = getFlags; }

 protected:
  // Entry count, element size, flags and all six callbacks.
  ZrVContainer(const ZrVContainer& other);
  // Lets a container set the status of an iterator it positions.
  static void SetIteratorStatus(ZrVIterator* iterator, int status);

  uint32_t count_ = 0;

 private:
  uint32_t elementSize_;
  uint16_t flags_;
  ZrVFillFunction fill_;
  ZrVReleaseFunction release_;
  ZrVCompareFunction compare_;
  ZrVGetKeyFunction getKey_;
  ZrVGetDataFunction getData_;
  ZrVGetFlagsFunction getFlags_;
};

class ZrVIterator {
 public:
  // Unbound: status -520.
  explicit ZrVIterator(ZrTransactionContext* context);
  // Bound (status -521) when the container is not null.
  ZrVIterator(ZrTransactionContext* context, ZrVContainer* container);
  // The other's context, container and status.
  ZrVIterator(const ZrVIterator& other);
  ZrVIterator& operator=(const ZrVIterator& other);
  // Binds the container (status -521) or, with null, unbinds (-520).
  ZrVIterator& operator=(ZrVContainer* container);
  void SetContainer(ZrVContainer* container);

  virtual ~ZrVIterator();
  virtual int GetType() const;
  virtual ZrVIterator* Clone(ZrVIterator* into);
  // Each returns the new status; the base answers -2999.
  virtual int First();
  virtual int Next();
  virtual int Prior();
  virtual int Last();
  // How this iterator's element sorts against the other's current key and
  // data: the container's compare with both results negated. A negative
  // status of either iterator, or of taking key, data or element, is the
  // result; -2999 without a compare callback.
  virtual int CompareElement(const ZrVIterator* other, ZrVParameter* otherParameter, int& keyResult,
                             int& orderResult, ZrVParameter* parameter) const;
  // The base answers -2999.
  virtual int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter);
  virtual int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter);
  virtual int UpdateElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter);
  virtual int DeleteElement(uint16_t flags, ZrVParameter* parameter);
  // Unbinds the container.
  virtual void Destroy();
  // The current entry; the base has none (null, status -2999).
  virtual const void* GetEntry(int& status, ZrVParameter* parameter) const;
  // Element, key, flags and data of an entry, each only when asked, in that
  // order; stops at the first negative status; the status of the last
  // callback is the result (-519 for a missing data part). 0 and nothing
  // done without container or without anything asked.
  virtual int GetEntryParts(const void* entry, const void** element, const void** key,
                            const void** data, uint32_t* flags, ZrVParameter* parameter) const;
  // Parts of the current entry; null (0) when there is none, -2999 in
  // status when the element or the callback is missing.
  virtual const void* GetElement(int& status, ZrVParameter* parameter) const;
  virtual const void* GetKey(int& status, ZrVParameter* parameter) const;
  virtual const void* GetDat(int& status, ZrVParameter* parameter) const;
  virtual uint32_t GetFlags(int& status, ZrVParameter* parameter) const;

  ZrVContainer* GetContainer() const { return container_; }
  ZrTransactionContext* GetContext() const { return context_; }
  int GetStatus() const { return status_; }

 protected:
  friend class ZrVContainer;

  ZrVContainer* container_;
  ZrTransactionContext* context_;
  int32_t status_;
};

// A container of exactly one entry made of a key and a data pointer (not
// copied), through which a plain key can be the source of any container's
// search, insert or delete.
class ZrOneEntryContainer : public ZrVContainer {
 public:
  ZrOneEntryContainer(const void* key, const void* data, uint32_t flags);
  ~ZrOneEntryContainer() override;
  int GetType() const override;
  // Finds nothing: the result iterator (when given) gets status -522; -510.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter, ZrVIterator* result) override;

  const void* GetEntryKey() const { return key_; }
  const void* GetEntryData() const { return data_; }
  uint32_t GetEntryFlags() const { return entryFlags_; }

 private:
  const void* key_;
  const void* data_;
  uint32_t entryFlags_;
};

// Stands on the one entry or before or behind it. The entry is its key.
class ZrOneEntryIterator : public ZrVIterator {
 public:
  // On the entry when the key is not null, else before it.
  ZrOneEntryIterator(ZrOneEntryContainer* container, ZrTransactionContext* context);
  ~ZrOneEntryIterator() override;
  int GetType() const override;
  int First() override;
  int Next() override;
  int Prior() override;
  int Last() override;
  // The key (GetEntry, GetKey) or the data (GetDat, -519 when null), with
  // the iterator's status; null while that is negative.
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  const void* GetKey(int& status, ZrVParameter* parameter) const override;
  const void* GetDat(int& status, ZrVParameter* parameter) const override;

 private:
  bool HasEntry() const;
};

// A read-only view of `count` entries of entrySize bytes that lie back to
// back in a MemFile from the file's position at construction. Walking the
// view moves the file's position; the file must not be written meanwhile.
class ZrMemFileContainer : public ZrVContainer {
 public:
  ZrMemFileContainer(MemFile* file, uint32_t entrySize, uint32_t count);
  ~ZrMemFileContainer() override;

  MemFile* GetFile() const { return file_; }
  int32_t GetStart() const { return start_; }

 private:
  MemFile* file_;
  int32_t start_;  // offset of the first entry
};

class ZrMemFileIterator : public ZrVIterator {
 public:
  explicit ZrMemFileIterator(ZrMemFileContainer* container);
  ~ZrMemFileIterator() override;
  // On the first entry (the file seeks there), or -521 when there is none.
  int First() override;
  // On the next entry, -522 behind the last; from -521 the same as First.
  int Next() override;
  // The current entry's address with the iterator's status.
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  const void* GetKey(int& status, ZrVParameter* parameter) const override;
  // Byte by byte over entrySize bytes (unsigned): both results -1, 0 or 1.
  int CompareElement(const ZrVIterator* other, ZrVParameter* otherParameter, int& keyResult,
                     int& orderResult, ZrVParameter* parameter) const override;

 private:
  ZrMemFileContainer* View() const { return static_cast<ZrMemFileContainer*>(container_); }
  // Seeks the file to entry `index` and stands there when the whole entry is
  // in the file.
  int StandOn(uint32_t index, int missing);

  uint32_t index_ = 0;  // the current entry
};

// The caller's list of pending elements for the differ: a keyed list,
// searchable by the elements of both inputs (SearchElement gives -510 or
// -511 when the element is not there), into which InsertElement adds an
// element with counter -1 when bit 0 of the parameter's flag word is 0 and
// +1 when it is 1, and from which DeleteElement removes the current entry.
class ZrDiffListIteratorInterface : public ZrVIterator {
 public:
  explicit ZrDiffListIteratorInterface(ZrVContainer* container);
  ~ZrDiffListIteratorInterface() override;
  // The signed counter of the current entry.
  virtual int32_t* GetCounter() = 0;
};

class ZrVContainerDiffer {
 public:
  ZrVContainerDiffer() = default;

  // 1 when the inputs differ, 0 when they hold the same elements (as
  // multisets), or a negative error. The elements of a's container without
  // an equal partner in b's go into onlyInA, those of b's without partner
  // into onlyInB. Up to max(count a, count b) * ratio comparisons walk both
  // in step; elements that differ pass through the diff list. Outputs may be
  // null when only the answer matters.
  int Diff(ZrVIterator* a, ZrVIterator* b, ZrVContainer* onlyInA, ZrVContainer* onlyInB, double ratio);

  // Set by the caller before Diff; the differ leaves it empty.
  ZrDiffListIteratorInterface* diffList = nullptr;
};

#endif
