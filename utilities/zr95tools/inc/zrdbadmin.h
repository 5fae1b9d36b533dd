// A small administration view of one database for administration programs:
// ZrDatabaseAdministration binds an open base (or opens one itself), answers
// its names, lists the clients that use it and starts an iterator over the
// database's event log; ZrDBIndexInfo is one index description as the
// administration shows it, with its kind and state texts and state changes.
#ifndef ZRDBADMIN_H
#define ZRDBADMIN_H

#include <cstdint>
#include <vector>

#include "zrodmg.h"
#include "zrevlogscan.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrBase;
class ZrClassDict;
class ZrDBIdxDescEntry;
class ZrFileInfo;
class ZrParameterSet;
class ZrProcessInfoList;
class ZrTypeMgr;

class ZrDatabaseEventIterator {
 public:
  ZrDatabaseEventIterator() = default;
  ZrDatabaseEventIterator(const ZrDatabaseEventIterator&) = delete;
  ZrDatabaseEventIterator& operator=(const ZrDatabaseEventIterator&) = delete;

  // Reads the events written since the last poll: `newEvents` is how many
  // came; -2998 before initialisation.
  int Poll(unsigned long& newEvents);
  // -2998 before initialisation; -2005 outside the list. Next and Previous
  // move the position by one whether or not an event was there.
  int GetFirstEvent(ZrDatabaseEvent*& event);
  int GetLastEvent(ZrDatabaseEvent*& event);
  int GetNextEvent(ZrDatabaseEvent*& event);
  int GetPreviousEvent(ZrDatabaseEvent*& event);
  // Empties the list; mask and position stay.
  void Clear();

  uint32_t GetGroups() const { return groups_; }
  uint32_t GetStart() const { return start_; }

 private:
  friend class ZrDatabaseAdministration;
  int At(uint32_t index, ZrDatabaseEvent*& event);

  uint32_t groups_ = 0;
  uint32_t start_ = 0;  // 0: not initialised
  uint32_t index_ = 0;
  ZrDatabaseEventList events_;
  ZrBase* base_ = nullptr;
};

class ZrDBIndexInfo {
 public:
  static constexpr uint32_t kUnique = 0x1;
  static constexpr uint32_t kOptional = 0x100;
  static constexpr uint32_t kDisabled = 0x200;
  static constexpr uint32_t kModified = 0x80000000;

  ZrDBIndexInfo() = default;
  // From a stored description; the class name from the dictionary ("???"
  // when it has no such class), "AllSet" for a class extent.
  ZrDBIndexInfo(ZrClassDict* dictionary, ZrDBIdxDescEntry& entry);
  ~ZrDBIndexInfo();
  ZrDBIndexInfo(const ZrDBIndexInfo&) = delete;
  ZrDBIndexInfo& operator=(const ZrDBIndexInfo&) = delete;

  // "unique", "optional" and "disabled" for their flags, in that order,
  // joined by ";"; empty for none.
  ZrString GetKind() const;
  ZrString GetState() const;
  int IsMarkModified() const { return (flags & kModified) != 0 ? 1 : 0; }
  // The state check decides; a result >= 0 takes the state and marks the
  // description modified. The check's result either way.
  int ChangeState(unsigned long state);
  int ChangeState(const ZrString& stateText);

  static int GetStateString(unsigned long state, ZrString& text);
  static int GetStateVal(const ZrString& text, unsigned long& state);
  static int GetStatesSet(ZrString& texts, unsigned short all);
  static int GetStateSuccessor(const ZrString& text, ZrString& texts);
  static int CheckState(unsigned long from, unsigned long to);

  ZrString setName;
  ZrString indexName;
  uint16_t classNumber = 0;
  ZrString className;
  uint32_t flags = 0;
  uint32_t state = 0;
  // The twelve further words of the description: its four object ranges
  // (range 1 start and end, range 2 start and end), three words each.
  ZrObjId ranges[4];
  ZrParameterSet* parameters = nullptr;  // owned
};

class ZrDBIndexInfoIterator {
 public:
  ZrDBIndexInfoIterator() = default;
  ~ZrDBIndexInfoIterator();
  ZrDBIndexInfoIterator(const ZrDBIndexInfoIterator&) = delete;
  ZrDBIndexInfoIterator& operator=(const ZrDBIndexInfoIterator&) = delete;

  // -2998 without a list; -2005 past the end.
  int GetFirstDBIndexInfo(ZrDBIndexInfo*& info);
  int GetNextDBIndexInfo(ZrDBIndexInfo*& info);
  uint32_t GetCount() const;

 private:
  friend class ZrDatabaseAdministration;
  void Reset();

  uint32_t index_ = 0;
  std::vector<ZrDBIndexInfo*>* list_ = nullptr;
  ZrBase* base_ = nullptr;
};

class ZrDatabaseAdministration {
 public:
  ZrDatabaseAdministration() = default;
  // Deletes an owned base (without closing it first).
  virtual ~ZrDatabaseAdministration();
  ZrDatabaseAdministration(const ZrDatabaseAdministration&) = delete;
  ZrDatabaseAdministration& operator=(const ZrDatabaseAdministration&) = delete;

  // Binds an open base that the caller owns.
  int UseBase(ZrBase* base);
  // Connects and opens a base of its own.
  int UseBase(const ZrString& server, const ZrString& name, unsigned short mode, unsigned short openFlags,
              ZrClassDict* dictionary);
  // Forgets a caller's base; closes, disconnects and deletes an own one.
  int ReleaseBase();

  // The file information of the data and the index file (either may be
  // null); -2993 without a base.
  int FileInfo(ZrFileInfo* data, ZrFileInfo* index);

  const ZrString& GetServer() const;
  const ZrString& GetPhysicalServer() const;
  const ZrString& GetDbName() const;
  const ZrString& GetLogicalName() const;
  const ZrString& GetPhysicalName() const;
  const ZrString& GetPhysicalDictName() const;
  const ZrString& GetLogicalDictName() const;
  const ZrString& GetDictName() const;
  const ZrDateTime& GetDictTimestamp() const;
  ZrTypeMgr* GetTypeMgr() const;
  ZrBase* GetBase() const { return base_; }
  int IsOwned() const { return owned_; }

  // One item per client process of this database (every database when
  // `allDatabases`); -2993 without a base.
  int ListClients(ZrProcessInfoList& list, unsigned short allDatabases);
  // -2002 unless a group of bits 0 to 5 is asked for and the start is 1
  // or 0xFFFFFFFF.
  int InitDatabaseEventIterator(ZrDatabaseEventIterator& iterator, unsigned long start, unsigned long groups);
  // The database's index descriptions (user classes only when asked); 0
  // also when they cannot be read (the iterator then has no list).
  int InitDBIndexInfoIterator(ZrDBIndexInfoIterator& iterator, unsigned short userClassesOnly);
  // Writes the changed states of the iterator's descriptions; -2002 when
  // they no longer match the database, 0 with nothing to write.
  int UpdateDBIndexInfo(ZrDBIndexInfoIterator& iterator, unsigned short flag);

 protected:
  unsigned short owned_ = 0;
  ZrBase* base_ = nullptr;
};

#endif
