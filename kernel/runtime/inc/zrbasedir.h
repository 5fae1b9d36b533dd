// The base directory: the table of a database that turns the 16-bit
// database numbers of its persistent references into the server and
// logical name of the referenced database, and back, with the dictionary
// version information each referenced database had. Number 0 is always the
// database itself. The directory is kept in two sorted lists (by number;
// by logical name, then server, compared as unsigned bytes) and stored in
// its database as internal record 1 through the administration object.
#ifndef ZRBASEDIR_H
#define ZRBASEDIR_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "zrdictvers.h"
#include "zrstring.h"

class ZrBase;
class ZrTransaction;
class ZrTypeMgr;

// Lock modes of the stored record: exclusive while changing, none when
// saving back.
const unsigned short ZR_BASEDIR_LOCK = 4116;
const unsigned short ZR_BASEDIR_NO_LOCK = 1015;

// The stored record, after the space the administration object reserves
// for its record header; values in the type manager's stored forms:
//
//   field                 stored type        value
//   format mark           short              -1 (absent in the older format)
//   format                ZrDWord            1: entries carry version information
//   last number           short              (the first short of the older format)
//   entry count           short
//   per entry, in number order:
//     number              short
//     server length       short              length of the stored string that follows
//     server              ZrString
//     name length         short
//     name                ZrString
//     first time stamp    ZrDateTime (7)     absent in the older format
//     second time stamp   ZrDateTime (7)     absent in the older format
//     three version words 3 x ZrWord         absent in the older format
const int16_t ZR_BASEDIR_FORMAT_MARK = -1;
const uint32_t ZR_BASEDIR_FORMAT = 1;

class ZrDirectoryEntry {
 public:
  ZrDirectoryEntry(int16_t number, const ZrString& server, const ZrString& name, ZrDictVersInfo* info = nullptr)
      : number_(number), server_(server), name_(name), info_(info) {}
  ~ZrDirectoryEntry() { delete info_; }
  ZrDirectoryEntry(const ZrDirectoryEntry&) = delete;
  ZrDirectoryEntry& operator=(const ZrDirectoryEntry&) = delete;

  int16_t GetNumber() const { return number_; }
  const ZrString& GetServer() const { return server_; }
  const ZrString& GetName() const { return name_; }
  void SetServer(const ZrString& server) { server_ = server; }
  void SetName(const ZrString& name) { name_ = name; }
  // Null when the entry has none.
  const ZrDictVersInfo* GetDictVersInfo() const { return info_; }
  void SetDictVersInfo(const ZrDictVersInfo& info);

 private:
  int16_t number_;
  ZrString server_;
  ZrString name_;
  ZrDictVersInfo* info_;  // owned, may be absent
};

// A list of entry pointers (the entries belong to the directory).
class ZrSortedBaseList {
 public:
  explicit ZrSortedBaseList(short capacity) { entries_.reserve(capacity > 0 ? capacity : 1); }
  // The entry at that position; -502 beyond the end.
  int Get(short index, ZrDirectoryEntry*& entry) const;
  short GetNum() const { return static_cast<short>(entries_.size()); }
  std::vector<ZrDirectoryEntry*>& Entries() { return entries_; }
  const std::vector<ZrDirectoryEntry*>& Entries() const { return entries_; }

 private:
  std::vector<ZrDirectoryEntry*> entries_;
};

// What UngetIdTable does with the changes made through the table.
enum ZrBaseDirectoryAction : int32_t { ZrBaseDirRestore = 0, ZrBaseDirSave = 1 };

// The stored record read into its parts (the reader of outside input):
// last number and the entries in stored order; 0, or -2099 for a record
// that ends early or holds more than it says.
struct ZrBaseDirectoryImage {
  int16_t lastNumber = 0;
  bool withVersions = false;
  struct Entry {
    int16_t number = 0;
    ZrString server;
    ZrString name;
    ZrDictVersInfo info;
  };
  std::vector<Entry> entries;
};
int ZrReadBaseDirectoryRecord(const unsigned char* bytes, uint32_t length, ZrTypeMgr* types,
                              ZrBaseDirectoryImage& image);

class ZrBaseDirectory {
 public:
  explicit ZrBaseDirectory(short capacity);
  // Empties both lists, deleting the entries.
  ~ZrBaseDirectory();
  ZrBaseDirectory(const ZrBaseDirectory&) = delete;
  ZrBaseDirectory& operator=(const ZrBaseDirectory&) = delete;

  // The base whose critical section 22 guards the lookups that are given
  // no base.
  void SetOwner(ZrBase* base) { base_ = base; }

  // Writes the record through the administration object; on success the
  // stored-lock flag records whether lockMode was not 1015.
  int SaveToBase(ZrBase* base, unsigned short lockMode);
  // -2008 without an administration object; an empty record leaves the
  // directory empty; a duplicate number gives -2052. Any failure empties
  // the directory.
  int LoadFromBase(ZrBase* base, unsigned short lockMode);
  // The number of the database of that server and name: with create set a
  // missing one gets the next number (saved with 1015); without, 0 and
  // number -1. -2005 and number 0 when no number is left.
  int GetId(const ZrString& server, const ZrString& name, short& number, ZrBase* base, unsigned short create);
  int CreateEntryWithId(const ZrString& server, const ZrString& name, short& number, ZrBase* base,
                        unsigned short create);
  // By number; -2005 for an unlisted one.
  int GetNames(short number, ZrString& server, ZrString& name);
  // By server and name: the number (-1 when missing), or the version
  // information (-2203 when missing, an empty one when the entry has none).
  int GetNumber(const ZrString& server, const ZrString& name, short& number);
  int GetDictVersInfo(const ZrString& server, const ZrString& name, ZrDictVersInfo& info);
  // In number order; -2005 beyond the end.
  int GetByOffset(short position, ZrDirectoryEntry*& entry);
  short GetNum();
  int16_t GetLastNumber() const { return lastNumber_; }
  unsigned short IsStoredLocked() const { return storedLock_; }
  // Loads with 4116 and hands out the number-sorted list (null on failure).
  ZrSortedBaseList* GetIdTable(ZrBase* base);
  // Action 1 re-sorts the name list and saves with 1015; any other action
  // reloads with 1015, dropping the changes.
  int UngetIdTable(ZrBaseDirectoryAction action, ZrBase* base);
  // -2202 while the stored lock is held; else the record is read with the
  // exclusive mode, every entry of the old server renamed and saved back.
  int MoveServer(const ZrString& from, const ZrString& to, ZrBase* base);
  int MoveBase(const ZrString& oldServer, const ZrString& oldName, const ZrString& newServer,
               const ZrString& newName, ZrBase* base);
  int RemoveEntryById(short number, ZrBase* base);
  int UpdateDictVersInfo(const ZrString& server, const ZrString& name, const ZrDictVersInfo& info, ZrBase* base);
  // The in-memory lock of a transaction: 4116 takes it, 1015 releases it;
  // -2202 while another transaction holds it, -2002 for other modes.
  int Lock(ZrTransaction* transaction, unsigned short mode);
  // Gives the in-memory lock back when the transaction holds it (true), or
  // finds it free (true); false while another transaction holds it. The
  // end of the transaction calls it, whether or not the table was given
  // back; no section is taken, the owner word changes atomically.
  bool Release(ZrTransaction* transaction);
  // -2202 when the stored-lock flag is set, else the record is locked with
  // 4116 in the database and the flag set.
  int Lock(ZrBase* base);

  // The record after the header (the saving side of the reader above),
  // and the directory made from a record read: -2052 for a number or a
  // server and name listed twice (the directory is then empty).
  int WriteRecord(std::vector<unsigned char>& out, ZrTypeMgr* types);
  int SetFromImage(const ZrBaseDirectoryImage& image);

 private:
  void Clear();
  // Rebuilds the name list from the number list, last to first: -2052 for
  // two entries of equal server and name.
  int SortNames();
  ZrDirectoryEntry* FindByName(const ZrString& server, const ZrString& name);
  ZrDirectoryEntry* FindByNumber(short number);
  // The next number after the last one: 1 .. 32767, -32768 .. -2; false
  // when none is left.
  bool NextNumber(int16_t& number) const;

  int16_t lastNumber_ = 0;
  ZrSortedBaseList byNumber_;
  ZrSortedBaseList byName_;
  unsigned short storedLock_ = 0;
  std::atomic<ZrTransaction*> owner_{nullptr};
  ZrBase* base_ = nullptr;  // not owned
};

#endif
