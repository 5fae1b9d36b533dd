// The rights of a logged-in user in memory: the flag word ZrRights, one
// ZrClientClassRight item per class (its flags and its attribute items),
// ZrClientAttrRight items whose range query is shared by all copies, the
// translation of a lock mode into an access kind, and the access test that
// refuses with -2310.
#ifndef ZRRIGHTS_H
#define ZRRIGHTS_H

#include <cstdint>

#include "zrlinkedlist.h"
#include "zrobjid.h"
#include "zrobjmgrcodes.h"

class ZrAttributeRight;
class ZrBase;
class ZrClient;
class ZrQTElem;
class ZrQuery;
class ZrTransactionResource;
class ZrRef;

// Flag bits of a rights word (and of the stored member of ZrRight).
const uint16_t ZR_RIGHT_READ = 0x0001;
const uint16_t ZR_RIGHT_UPDATE = 0x0002;
const uint16_t ZR_RIGHT_DELETE = 0x0004;
const uint16_t ZR_RIGHT_NEGATED = 0x8000;  // attribute rights: outside the range

// Access kinds of a request: the three rights numbered the other way round;
// 0 asks for read.
const uint16_t ZR_KIND_DELETE = 1;
const uint16_t ZR_KIND_UPDATE = 2;
const uint16_t ZR_KIND_READ = 4;

// The access kind of a lock mode: 1142 and 2100 read, 4116 and 4124
// update, 8196, 8204, 0x4000 and 0x8000 delete, any other 0.
uint16_t ZrLockModeKind(uint16_t mode);
// An encoded lock word with its low 16 bits (the mode) replaced by the
// access kind; the high 16 bits stay.
uint32_t ZrLockModeStrength(uint32_t lockWord);

class ZrRights {
 public:
  ZrRights() = default;
  explicit ZrRights(uint16_t word) : word_(word) {}
  ZrRights(uint16_t read, uint16_t update, uint16_t del);
  ZrRights& operator=(uint16_t word) {
    word_ = word;
    return *this;
  }

  // ORs the three low bits of the other word in.
  void Add(const ZrRights& other) { word_ = static_cast<uint16_t>(word_ | (other.word_ & 0x7)); }
  int CanRead() const { return (word_ & ZR_RIGHT_READ) != 0; }
  int CanUpdate() const { return (word_ & ZR_RIGHT_UPDATE) != 0; }
  int CanDelete() const { return (word_ & ZR_RIGHT_DELETE) != 0; }
  void AllowUpdate() { word_ |= ZR_RIGHT_UPDATE; }
  void AllowDelete() { word_ |= ZR_RIGHT_DELETE; }
  int HasAll() const { return (word_ & 0x7) == 0x7; }
  uint16_t Word() const { return word_; }
  // 0 when the flags allow the access kind, else -2310.
  int CheckAccess(uint16_t kind) const;

 private:
  uint16_t word_ = 0;
};

// The range query of an attribute item, its operation stream with the
// optimised condition tree compiled from it, shared by the item's copies.
class ZrSharedQuery {
 public:
  ZrSharedQuery(ZrQuery* query, ZrQTElem* tree) : query_(query), tree_(tree) {}
  ZrSharedQuery(const ZrSharedQuery&) = delete;
  ZrSharedQuery& operator=(const ZrSharedQuery&) = delete;
  void Share() { ++count_; }
  // Count minus one; at zero the query and the holder are freed.
  void Release();
  ZrQuery* Query() const { return query_; }
  ZrQTElem* Tree() const { return tree_; }
  uint16_t Count() const { return count_; }

 private:
  ~ZrSharedQuery();
  ZrQuery* query_;
  ZrQTElem* tree_;
  uint16_t count_ = 1;
};

class ZrClientRight : public ZrLinkedListItem {
 public:
  ZrClientRight() = default;
  ZrClientRight(const ZrClientRight& other) : ZrLinkedListItem(other), rights_(other.rights_) {}
  ZrClientRight(uint16_t read, uint16_t update, uint16_t del) : rights_(read, update, del) {}
  int CheckAccess(uint16_t kind) const { return rights_.CheckAccess(kind); }
  ZrRights& Rights() { return rights_; }
  const ZrRights& Rights() const { return rights_; }

 protected:
  ZrRights rights_;
};

class ZrClientAttrRight : public ZrClientRight {
 public:
  ZrClientAttrRight(uint16_t read, uint16_t update, uint16_t del) : ZrClientRight(read, update, del) {}
  // Shares the other item's query.
  ZrClientAttrRight(const ZrClientAttrRight& other);
  ZrClientAttrRight& operator=(const ZrClientAttrRight&) = delete;
  ~ZrClientAttrRight() override;

  // The range query of the right: member >= from AND member <= to, under
  // NOT when negated, compiled into the optimised condition tree of the
  // right's class in the right's database. An invalid typeId leaves the
  // item without query (it matches nothing) and gives 0; a tree the
  // compilation leaves empty gives -2002.
  int BuildQuery(ZrAttributeRight* right);
  ZrQuery* GetQuery() const { return shared_ != nullptr ? shared_->Query() : nullptr; }
  ZrQTElem* GetTree() const { return shared_ != nullptr ? shared_->Tree() : nullptr; }
  ZrSharedQuery* Shared() const { return shared_; }
  // ORs the flags of every item of this chain whose query the object
  // satisfies in the resource into `access`, stopping when all three are
  // held. The object is read without access checks of the resource: the
  // check that asks is still in progress.
  int AccumulateAccess(ZrTransactionResource* resource, const ZrRef& ref, ZrRights& access);

 private:
  ZrSharedQuery* shared_ = nullptr;
};

class ZrClientClassRight : public ZrClientRight {
 public:
  ZrClientClassRight() = default;
  ZrClientClassRight(uint16_t read, uint16_t update, uint16_t del, const ZrClassId& classId, const ZrClient* owner);
  // Clones every attribute item (their queries are shared).
  ZrClientClassRight(const ZrClientClassRight& other);
  ZrClientClassRight& operator=(const ZrClientClassRight&) = delete;

  int AddAttributeRight(uint16_t read, uint16_t update, uint16_t del, ZrAttributeRight* right);
  ZrLinkedList& AttributeRights() { return attributes_; }
  const ZrClassId& GetClassId() const { return classId_; }
  const ZrClient* GetOwner() const { return owner_; }
  void SetOwner(const ZrClient* owner) { owner_ = owner; }
  // The item of a class id (number and version) in a list of collected
  // items, null when none.
  static ZrClientClassRight* Find(ZrLinkedList* list, const ZrClassId& classId);
  // The object-level test: -2051 without an entry (null item), else the
  // access test of the item's flags widened by its attribute items.
  static int TestObject(ZrClientClassRight* item, uint16_t kind, ZrTransactionResource* resource,
                        const ZrRef* ref);

 private:
  ZrLinkedList attributes_;
  const ZrClient* owner_ = nullptr;
  ZrClassId classId_;
};

#endif
