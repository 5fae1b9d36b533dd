// A list of fixed-size elements kept in sorted order, over the basics' list
// in a memory file: the order comes from a comparer object derived from
// ZrSortable and one of its compare members, chosen at Init.
#ifndef OBJSORTLIST_H
#define OBJSORTLIST_H

#include <cstdint>

#include "zrvarray.h"

// The comparer base: each compare answers negative, zero or positive as
// `key` sorts before, equal to or after `element` (`length` bytes); 0 here.
class ZrSortable {
 public:
  virtual int Compare(const void* key, const void* element, uint32_t length);
  virtual int Compare1(const void* key, const void* element, uint32_t length);
  virtual int Compare2(const void* key, const void* element, uint32_t length);
  virtual ~ZrSortable();
};

using ZrSortableCompare = int (ZrSortable::*)(const void* key, const void* element, uint32_t length);

class ObjectSortList : public ZrLList {
 public:
  ObjectSortList();
  ObjectSortList(uint16_t elementSize, ZrSortable* comparer, ZrSortableCompare compare, uint32_t growth);
  ObjectSortList(const ObjectSortList&) = delete;
  ObjectSortList& operator=(const ObjectSortList&) = delete;

  // The element size, the comparer (not owned) and its member, and the
  // number of elements the list grows by.
  int Init(uint16_t elementSize, ZrSortable* comparer, ZrSortableCompare compare, uint32_t growth);
  using ZrLList::Init;

  // Inserts a copy of the element at its place (behind equal ones);
  // `position` receives it.
  int SortedInsert(const void* element, uint32_t& position);
  using ZrVArray::SortedInsert;
  // Binary search: 0 with the position of an equal element (copied into
  // `copy`, at most `copyLength` bytes, when given), or -502 with the
  // position where the key would be inserted, also for an empty list.
  int Search(const void* key, uint32_t& position, void* copy, uint32_t copyLength);
  using ZrVArray::Search;

 private:
  static int CompareThrough(const ZrVArray* array, void* key, void* element);

  ZrSortable* comparer_ = nullptr;
  ZrSortableCompare compare_ = nullptr;
  uint32_t growth_ = 1;
};

#endif
