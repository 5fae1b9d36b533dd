// The sub-object queue of deep operations: the references an object's stored
// image holds, one persistent class per queue, kept in a memory file made
// with the first entry. Each entry is 18 bytes: the 32-bit handle of the
// member that holds the reference (0 for elements of sets and containers),
// then the reference in stored form.
//
// | offset | size | field                                   |
// |--------|------|-----------------------------------------|
// | 0      | 4    | member handle, 0 for none (format 1)    |
// | 4      | 14   | the reference, stored form (type 17)    |
#ifndef ZRSUBOBJQ_H
#define ZRSUBOBJQ_H

#include <cstdint>

#include "zrmemfile.h"
#include "zrobjid.h"

class ZrMember;
class ZrMetaPersClass;

// Flags of a read entry.
const uint32_t ZR_SUBOBJ_MODIFIER_08 = 0x08;  // the member has modifier bit 0x08
const uint32_t ZR_SUBOBJ_ON_DEMAND = 0x200;   // no member, or an on-demand member

class ZrSubObjQueuePosition {
 public:
  uint32_t offset = 0;
};

class ZrSubObjQueue {
 public:
  static const uint32_t kEntrySize = 18;

  explicit ZrSubObjQueue(ZrMetaPersClass* owner);
  ZrSubObjQueue(const ZrSubObjQueue& other);
  ZrSubObjQueue& operator=(const ZrSubObjQueue& other);
  ~ZrSubObjQueue();

  // Room for n further entries; the content stays.
  int Reserve(uint32_t n);
  // Writes one entry at the position and moves it past the entry; -2005
  // when the memory cannot be had.
  int AddEntry(ZrSubObjQueuePosition& position, ZrMember* member, const ZrRef& ref);
  // Read position at the start; -2002 for another class.
  int InitR(ZrMetaPersClass* owner, ZrSubObjQueuePosition* position);
  // The entry at the position (class version 0) and its flags; -2005 at
  // the end or without memory file.
  int GetNextEntry(ZrSubObjQueuePosition& position, ZrMember*& member, ZrRef& ref, uint32_t& flags);
  int ReadEntry(const ZrSubObjQueuePosition& position, ZrMember*& member, ZrRef& ref);
  // Removes the bytes between two positions; both then stand at the start
  // of the removed range.
  int DeleteEntry(ZrSubObjQueuePosition& from, ZrSubObjQueuePosition& to);
  void Clear();
  // Removes the entries that this queue and the other have in common: each
  // entry of the other, in order, takes the first entry of this queue not
  // taken before whose reference equals its own, and both go. This queue
  // then holds the references the other has not, the other those this
  // queue has not.
  void RemoveCommon(ZrSubObjQueue& other);
  bool IsEmpty() const { return GetSize() == 0; }
  uint32_t GetSize() const { return file_ != nullptr ? static_cast<uint32_t>(file_->GetSize()) : 0; }
  ZrMetaPersClass* GetClass() const { return owner_; }

  // The handle of a member (issued on first use, never 0 for a member)
  // and the member of a handle (null for 0 and unknown ones).
  static uint32_t MemberHandle(ZrMember* member);
  static ZrMember* MemberOf(uint32_t handle);

 private:
  ZrMetaPersClass* owner_;  // not owned
  MemFile* file_ = nullptr;  // owned
};

#endif
