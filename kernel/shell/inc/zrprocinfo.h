// The process information of a database server: one item per server
// process (that is, per connected client) with its identifier, thread and
// message counts, a date-time and three texts, and the list in which a
// server hands them to an administration client. The list holds pointers
// to its items and owns them.
#ifndef ZRPROCINFO_H
#define ZRPROCINFO_H

#include <cstdint>

#include "zrdate.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrProcessInfoItem {
 public:
  // Every number 0, the date-time the null one, the texts empty.
  ZrProcessInfoItem();
  ZrProcessInfoItem(const ZrProcessInfoItem& other) = default;
  // Copies every field.
  ZrProcessInfoItem& operator=(const ZrProcessInfoItem& other) = default;
  ~ZrProcessInfoItem();

  uint32_t processId = 0;         // 16 bits on the wire
  uint32_t threads = 0;           // worker threads running
  uint32_t requestedThreads = 0;  // worker threads asked for
  uint32_t messagesIn = 0;        // jobs received
  uint32_t messagesOut = 0;       // jobs sent
  ZrDateTime time;
  ZrString info;      // the process information text
  ZrString origin;    // the partner's host
  ZrString database;  // the logical name of the open database
};

class ZrProcessInfoList : public ZrLList {
 public:
  ZrProcessInfoList();
  ZrProcessInfoList(const ZrProcessInfoList&) = delete;
  ZrProcessInfoList& operator=(const ZrProcessInfoList&) = delete;
  // Clear.
  ~ZrProcessInfoList() override;

  // The item at the position; -2005 outside the list.
  int ElementByPos(uint32_t position, ZrProcessInfoItem*& item);
  // The first item with that process identifier, from the front; -2710
  // when none has it, -2005 when an element cannot be read.
  int ElementByPid(uint32_t processId, ZrProcessInfoItem*& item);
  // Inserts the pointer at the end; the list owns the item from then on
  // (also when the insert fails: the item is then destroyed).
  int Append(ZrProcessInfoItem* item);
  // Destroys every item and empties the list.
  int Clear() override;
};

#endif
