// The base directory of a database: its two sorted lists, the stored
// record in the current format (with dictionary version information) and
// the older one (without), number allocation, the lookups, the changes
// that reload with the exclusive lock mode and save back with none, and the
// in-memory lock of a transaction. Every operation holds critical section
// 22 of the owning base.
#include "zrbasedir.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zradmin.h"
#include "blkformat.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrsessioncodes.h"
#include "zrstoredvalues.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

// The space at the front of the record that the block store fills with
// its record header.
const uint32_t kRecordHeader = BLK_RH_SIZE;
// ZrSortedBaseList::Get answers this for an index outside the list, and GetByOffset turns it into
// ERR_ZR_NOT_ALLOWED for its callers.
const int kListEnd = -502;

// Texts compared byte by byte as unsigned bytes.
int CompareText(const ZrString& a, const ZrString& b) {
  // A null text compares as the empty text, so an entry without a server and one whose server is
  // "" count as the same.
  const char* x = a.StrGet() != nullptr ? a.StrGet() : "";
  const char* y = b.StrGet() != nullptr ? b.StrGet() : "";
  return std::strcmp(x, y);  // strcmp compares as unsigned char
}

// By logical name, then by server.
int CompareNames(const ZrString& server1, const ZrString& name1, const ZrString& server2, const ZrString& name2) {
  // The server decides only between equal names: ("srvZ", "alpha") sorts before ("srvA", "beta").
  // SortNames and FindByName must share this order, or the binary search misses entries that are
  // there.
  int order = CompareText(name1, name2);
  return order != 0 ? order : CompareText(server1, server2);
}

// ---- The stored forms

class RecordWriter : public ZrStoredValueWriter {
 public:
  using ZrStoredValueWriter::ZrStoredValueWriter;
  void Short(int16_t value) { Put(kZrTypeShort, &value); }
  // The length of the stored string, then the string.
  void String(const ZrString& value) {
    Short(static_cast<int16_t>(Length(kZrTypeString, &value)));
    Put(kZrTypeString, &value);
  }
};

// A failed read shows as false, which ZrReadBaseDirectoryRecord turns into ERR_ZR_INTERNAL.
class RecordReader : public ZrStoredValueReader {
 public:
  using ZrStoredValueReader::ZrStoredValueReader;
  bool Short(int16_t& value) { return Get(kZrTypeShort, &value); }
  // The stored length must be the length of the string that follows.
  bool String(ZrString& value) {
    int16_t stated = 0;
    if (!Short(stated)) return false;
    // The position is taken after the length prefix, so the difference below is the size of the
    // string alone. With a prefix of 6 and the string starting at offset 12, the read has to end
    // at 18.
    uint32_t before = at_;
    // A length that is negative or runs past the end of the record is refused before the string is
    // read: with 10 bytes left, 11 fails.
    if (stated < 0 || static_cast<uint32_t>(stated) > length_ - at_) return false;
    if (!Get(kZrTypeString, &value)) return false;
    return at_ - before == static_cast<uint32_t>(stated);
  }
};

}  // namespace

// Expects the bytes after the record header. The image is emptied first and then filled while
// reading, so after an error it may hold part of the entries and must not be used. A length of 0
// succeeds with an empty image.
int ZrReadBaseDirectoryRecord(const unsigned char* bytes, uint32_t length, ZrTypeMgr* types,
                              ZrBaseDirectoryImage& image) {
  image = ZrBaseDirectoryImage();
  if (types == nullptr || (bytes == nullptr && length != 0)) return ERR_ZR_INVALID_PARAMETER;
  if (length == 0) return 0;
  RecordReader in(bytes, length, types);
  int16_t first = 0;
  if (!in.Short(first)) return ERR_ZR_INTERNAL;
  // The first 16-bit value tells the two formats apart. The mark announces a format word followed
  // by the last number; any other value is itself the last number of an older record.
  if (first == ZR_BASEDIR_FORMAT_MARK) {
    uint32_t format = 0;
    if (!in.Get(kZrTypeDWord, &format) || !in.Short(image.lastNumber)) return ERR_ZR_INTERNAL;
    // This one bit decides whether the five version fields follow each name. A marked record
    // without it is read like the older form from here on.
    image.withVersions = (format & ZR_BASEDIR_FORMAT) != 0;
  } else {
    image.lastNumber = first;
  }
  int16_t count = 0;
  if (!in.Short(count) || count < 0) return ERR_ZR_INTERNAL;
  for (int16_t i = 0; i < count; ++i) {
    ZrBaseDirectoryImage::Entry entry;
    if (!in.Short(entry.number) || !in.String(entry.server) || !in.String(entry.name)) return ERR_ZR_INTERNAL;
    // These fields have no tags or lengths of their own, so their order and types must match what
    // WriteRecord puts out; a change there has to be made here too.
    if (image.withVersions &&
        (!in.Get(kZrTypeDateTime, &entry.info.time1) || !in.Get(kZrTypeDateTime, &entry.info.time2) ||
         !in.Get(kZrTypeWord, &entry.info.version1) || !in.Get(kZrTypeWord, &entry.info.version2) ||
         !in.Get(kZrTypeWord, &entry.info.version3)))
      return ERR_ZR_INTERNAL;
    image.entries.push_back(std::move(entry));
  }
  // Bytes left over after the last entry mean that the count and the content disagree, so the
  // record is refused as a whole.
  return in.AtEnd() ? 0 : ERR_ZR_INTERNAL;
}

// ---- Entries and lists

void ZrDirectoryEntry::SetDictVersInfo(const ZrDictVersInfo& info) {
  // The first call allocates a copy; later ones overwrite it in place, so the entry keeps the same
  // info object.
  if (info_ == nullptr) info_ = new ZrDictVersInfo(info);
  else *info_ = info;
}

int ZrSortedBaseList::Get(short index, ZrDirectoryEntry*& entry) const {
  entry = nullptr;
  // The index is a position counted from 0, and a negative one is sorted out before the cast to an
  // unsigned type.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return kListEnd;
  entry = entries_[static_cast<size_t>(index)];
  return 0;
}

// ---- The directory

ZrBaseDirectory::ZrBaseDirectory(short capacity) : byNumber_(capacity), byName_(capacity) {}

ZrBaseDirectory::~ZrBaseDirectory() { Clear(); }

// Both lists point to the same entry objects. They are deleted through the number list alone,
// since deleting through the name list as well would free each one twice. The stored lock mark and
// the owning transaction are left as they are.
void ZrBaseDirectory::Clear() {
  for (ZrDirectoryEntry* entry : byNumber_.Entries()) delete entry;
  byNumber_.Entries().clear();
  byName_.Entries().clear();
  lastNumber_ = 0;
}

// Rebuilds the name list from the number list, so it must run after any change of a name or server
// and before the next FindByName. On a duplicate pair it stops with the list half built; the
// caller then has to clear or reload the directory.
int ZrBaseDirectory::SortNames() {
  std::vector<ZrDirectoryEntry*>& names = byName_.Entries();
  names.clear();
  const std::vector<ZrDirectoryEntry*>& numbers = byNumber_.Entries();
  for (auto at = numbers.rbegin(); at != numbers.rend(); ++at) {
    ZrDirectoryEntry* entry = *at;
    auto place = std::lower_bound(names.begin(), names.end(), entry, [](ZrDirectoryEntry* a, ZrDirectoryEntry* b) {
      return CompareNames(a->GetServer(), a->GetName(), b->GetServer(), b->GetName()) < 0;
    });
    // lower_bound gives the first entry that is not smaller, so an equal pair can only be at this
    // place.
    if (place != names.end() &&
        CompareNames((*place)->GetServer(), (*place)->GetName(), entry->GetServer(), entry->GetName()) == 0)
      return ERR_ZR_ENTRY_EXISTS;
    names.insert(place, entry);
  }
  return 0;
}

// Replaces the whole content, which invalidates entry pointers handed out before. The stored order
// does not matter, because each entry is inserted at its sorted place. A duplicate number or name
// leaves the directory empty.
int ZrBaseDirectory::SetFromImage(const ZrBaseDirectoryImage& image) {
  Clear();
  std::vector<ZrDirectoryEntry*>& numbers = byNumber_.Entries();
  for (const ZrBaseDirectoryImage::Entry& stored : image.entries) {
    auto place = std::lower_bound(numbers.begin(), numbers.end(), stored.number,
                                  [](ZrDirectoryEntry* a, int16_t n) { return a->GetNumber() < n; });
    if (place != numbers.end() && (*place)->GetNumber() == stored.number) {
      Clear();
      return ERR_ZR_ENTRY_EXISTS;
    }
    // Entries of an older record get no version information at all; GetDictVersInfo and
    // WriteRecord put a default value in its place.
    numbers.insert(place, new ZrDirectoryEntry(stored.number, stored.server, stored.name,
                                               image.withVersions ? new ZrDictVersInfo(stored.info) : nullptr));
  }
  int sorted = SortNames();
  if (sorted < 0) {
    Clear();
    return sorted;
  }
  // Set after the lists are built, because Clear puts the last number back to 0.
  lastNumber_ = image.lastNumber;
  return 0;
}

// Appends to the bytes already in the buffer, which lets SaveToBase reserve the header space
// first. The current format is written whatever was read, so the first save of an older directory
// converts it.
int ZrBaseDirectory::WriteRecord(std::vector<unsigned char>& out, ZrTypeMgr* types) {
  if (types == nullptr) return ERR_ZR_INVALID_PARAMETER;
  RecordWriter writer(out, types);
  uint32_t format = ZR_BASEDIR_FORMAT;
  writer.Short(ZR_BASEDIR_FORMAT_MARK);
  writer.Put(kZrTypeDWord, &format);
  writer.Short(lastNumber_);
  writer.Short(byNumber_.GetNum());
  for (ZrDirectoryEntry* entry : byNumber_.Entries()) {
    writer.Short(entry->GetNumber());
    writer.String(entry->GetServer());
    writer.String(entry->GetName());
    ZrDictVersInfo info;
    // An entry without version information is written with default values, since the format has no
    // way to leave the fields out. After the next load it does have an info object.
    if (entry->GetDictVersInfo() != nullptr) info = *entry->GetDictVersInfo();
    writer.Put(kZrTypeDateTime, &info.time1);
    writer.Put(kZrTypeDateTime, &info.time2);
    writer.Put(kZrTypeWord, &info.version1);
    writer.Put(kZrTypeWord, &info.version2);
    writer.Put(kZrTypeWord, &info.version3);
  }
  return 0;
}

// The lock mode says what is to be held after the store: with ZR_BASEDIR_NO_LOCK the save also
// gives back the lock that an earlier load took.
int ZrBaseDirectory::SaveToBase(ZrBase* base, unsigned short lockMode) {
  CSChecker guard("ZrBaseDirectory::SaveToBase", ZrThreadMgr::ZrCSBaseInternals, base);
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  std::vector<unsigned char> record(kRecordHeader, 0);
  int result = WriteRecord(record, base->GetTypeMgr());
  if (result < 0) return result;
  MemFile file(0, 512);
  if (file.SizeSet(static_cast<int32_t>(record.size())) != 0) return ERR_ZR_OUT_OF_MEMORY;
  file.Put(record.data(), 0, static_cast<int32_t>(record.size()));
  result = admin->StoreBaseDirectory(&file, lockMode);
  // A failed store leaves the mark unchanged. Callers that then reload without the lock get it
  // reset by that reload.
  if (result >= 0) storedLock_ = lockMode != ZR_BASEDIR_NO_LOCK ? 1 : 0;
  return result;
}

// Throws away the lists in memory, unsaved changes included, and frees their entries, so an entry
// pointer must be looked up again afterwards. Each failure leaves the directory empty but does not
// touch the stored lock mark.
int ZrBaseDirectory::LoadFromBase(ZrBase* base, unsigned short lockMode) {
  CSChecker guard("ZrBaseDirectory::LoadFromBase", ZrThreadMgr::ZrCSBaseInternals, base);
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) {
    Clear();
    return ERR_ZR_NOT_OPEN;
  }
  MemFile file(0, 512);
  int result = admin->LoadBaseDirectory(&file, lockMode);
  if (result < 0) {
    Clear();
    return result;
  }
  int32_t size = file.GetSize();
  ZrBaseDirectoryImage image;
  // Size 0 stands for no record and gives an empty directory. A size that covers no more than the
  // header is refused, which also keeps the subtraction below from wrapping.
  if (size > 0 && size <= static_cast<int32_t>(kRecordHeader)) {
    Clear();
    return ERR_ZR_INTERNAL;
  }
  if (size > 0) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (file.Get(bytes.data(), 0, size) != size) {
      Clear();
      return ERR_ZR_INTERNAL;
    }
    result = ZrReadBaseDirectoryRecord(bytes.data() + kRecordHeader, static_cast<uint32_t>(size) - kRecordHeader,
                                       base->GetTypeMgr(), image);
    if (result < 0) {
      Clear();
      return result;
    }
  }
  result = SetFromImage(image);
  if (result < 0) return result;
  storedLock_ = lockMode != ZR_BASEDIR_NO_LOCK ? 1 : 0;
  return 0;
}

// The search key is captured by the comparison, and the nullptr passed as the value is not looked
// at. The result is right only while the name list is sorted.
ZrDirectoryEntry* ZrBaseDirectory::FindByName(const ZrString& server, const ZrString& name) {
  std::vector<ZrDirectoryEntry*>& names = byName_.Entries();
  auto place = std::lower_bound(names.begin(), names.end(), nullptr, [&](ZrDirectoryEntry* a, ZrDirectoryEntry*) {
    return CompareNames(a->GetServer(), a->GetName(), server, name) < 0;
  });
  if (place == names.end() || CompareNames((*place)->GetServer(), (*place)->GetName(), server, name) != 0)
    return nullptr;
  return *place;
}

// A plain scan, which still finds an entry when numbers were changed through the table of
// GetIdTable and are not sorted yet.
ZrDirectoryEntry* ZrBaseDirectory::FindByNumber(short number) {
  for (ZrDirectoryEntry* entry : byNumber_.Entries())
    if (entry->GetNumber() == number) return entry;
  return nullptr;
}

// Starting from 0 the numbers run 1 to 32767, then turn to -32768 and climb to -2, where
// allocation ends. The next one would be -1, which GetNumber and CreateEntryWithId give for a name
// that is not listed.
bool ZrBaseDirectory::NextNumber(int16_t& number) const {
  if (lastNumber_ == -2) return false;
  number = lastNumber_ == 32767 ? static_cast<int16_t>(-32768) : static_cast<int16_t>(lastNumber_ + 1);
  return true;
}

int ZrBaseDirectory::GetId(const ZrString& server, const ZrString& name, short& number, ZrBase* base,
                           unsigned short create) {
  return CreateEntryWithId(server, name, number, base, create);
}

// A name known in memory is answered without touching the store. Otherwise the record is reloaded
// under the lock and searched again. The number is then drawn from the last number just read, not
// from an outdated copy.
int ZrBaseDirectory::CreateEntryWithId(const ZrString& server, const ZrString& name, short& number, ZrBase* base,
                                       unsigned short create) {
  CSChecker guard("ZrBaseDirectory::CreateEntryWithId", ZrThreadMgr::ZrCSBaseInternals, base);
  ZrDirectoryEntry* entry = FindByName(server, name);
  if (entry != nullptr) {
    number = entry->GetNumber();
    return 0;
  }
  {
    int loaded = LoadFromBase(base, ZR_BASEDIR_LOCK);
    if (loaded < 0) return loaded;
    entry = FindByName(server, name);
  }
  int result = 0;
  bool added = false;
  if (entry != nullptr) {
    number = entry->GetNumber();
  } else if (create == 0) {
    // A missing name is no error when nothing is to be created: the caller gets -1 as the number
    // while the result can still be 0.
    number = -1;
  } else {
    int16_t next = 0;
    if (!NextNumber(next)) {
      number = 0;
      result = ERR_ZR_NOT_ALLOWED;
    } else {
      // Numbers grow, so the new entry goes last in number order except
      // after the turn to negative numbers.
      auto* made = new (std::nothrow) ZrDirectoryEntry(next, server, name);
      if (made == nullptr) {
        result = ERR_ZR_OUT_OF_MEMORY;
      } else {
        std::vector<ZrDirectoryEntry*>& numbers = byNumber_.Entries();
        numbers.insert(std::lower_bound(numbers.begin(), numbers.end(), next,
                                        [](ZrDirectoryEntry* a, int16_t n) { return a->GetNumber() < n; }),
                       made);
        // The last number moves together with the insertion, so the save below stores both in one
        // record.
        lastNumber_ = next;
        result = SortNames();
        number = next;
        added = true;
      }
    }
  }
  // The stored lock taken by the reload is given back in every case: by
  // the save of a new entry, else by reading the record again without the
  // lock, which writes nothing (a lookup on a read-only database must not
  // fail for a save it did not need). A failed save drops what it did not
  // store (a number handed out now would name nothing in the record, or
  // another database after the next change) and gives the lock back
  // through the reload.
  if (!added) {
    // This reload frees the entry found above, which is why its number was copied out before.
    const int released = LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
    return result < 0 ? result : released;
  }
  int saved = SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  if (saved < 0) LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return result < 0 ? result : saved;
}

// Looks in memory only. ZrBase::GetBase1 reloads the record and asks again when the number is
// unknown here.
int ZrBaseDirectory::GetNames(short number, ZrString& server, ZrString& name) {
  CSChecker guard("ZrBaseDirectory::GetNames", ZrThreadMgr::ZrCSBaseInternals, base_);
  ZrDirectoryEntry* entry = FindByNumber(number);
  if (entry == nullptr) return ERR_ZR_NOT_ALLOWED;
  server = entry->GetServer();
  name = entry->GetName();
  return 0;
}

int ZrBaseDirectory::GetNumber(const ZrString& server, const ZrString& name, short& number) {
  CSChecker guard("ZrBaseDirectory::GetNumber", ZrThreadMgr::ZrCSBaseInternals, base_);
  ZrDirectoryEntry* entry = FindByName(server, name);
  // An unknown name gives -1 and still returns 0, unlike GetNames, so callers have to test the
  // number and not the result.
  number = entry != nullptr ? entry->GetNumber() : -1;
  return 0;
}

int ZrBaseDirectory::GetDictVersInfo(const ZrString& server, const ZrString& name, ZrDictVersInfo& info) {
  CSChecker guard("ZrBaseDirectory::GetDictVersInfo", ZrThreadMgr::ZrCSBaseInternals, base_);
  ZrDirectoryEntry* entry = FindByName(server, name);
  if (entry == nullptr) return ERR_ZR_NOT_IN_DIRECTORY;
  info = entry->GetDictVersInfo() != nullptr ? *entry->GetDictVersInfo() : ZrDictVersInfo();
  return 0;
}

// The position counts entries in number order and is not a database number: with numbers 3, 5 and
// 9, position 1 gives entry 5. The entry stays owned by the directory and is gone after the next
// reload.
int ZrBaseDirectory::GetByOffset(short position, ZrDirectoryEntry*& entry) {
  CSChecker guard("ZrBaseDirectory::GetByOffset", ZrThreadMgr::ZrCSBaseInternals, base_);
  return byNumber_.Get(position, entry) == 0 ? 0 : ERR_ZR_NOT_ALLOWED;
}

short ZrBaseDirectory::GetNum() {
  CSChecker guard("ZrBaseDirectory::GetNum", ZrThreadMgr::ZrCSBaseInternals, base_);
  return byNumber_.GetNum();
}

// Hands out the live number list with the stored lock held. A caller that gets a table must finish
// with UngetIdTable, which saves or discards the changes and gives the lock back. The critical
// section is not held in between.
ZrSortedBaseList* ZrBaseDirectory::GetIdTable(ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::GetIdTable", ZrThreadMgr::ZrCSBaseInternals, base);
  return LoadFromBase(base, ZR_BASEDIR_LOCK) < 0 ? nullptr : &byNumber_;
}

int ZrBaseDirectory::UngetIdTable(ZrBaseDirectoryAction action, ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::UngetIdTable", ZrThreadMgr::ZrCSBaseInternals, base);
  if (action == ZrBaseDirSave) {
    // The numbers may have been changed through the table.
    std::stable_sort(byNumber_.Entries().begin(), byNumber_.Entries().end(),
                     [](ZrDirectoryEntry* a, ZrDirectoryEntry* b) { return a->GetNumber() < b->GetNumber(); });
    // Names may have been changed as well. If two entries now share server and name, the changes
    // are dropped by the reload and the duplicate error is returned.
    int sorted = SortNames();
    if (sorted < 0) {
      LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
      return sorted;
    }
    return SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  }
  return LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
}

int ZrBaseDirectory::MoveServer(const ZrString& from, const ZrString& to, ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::MoveServer", ZrThreadMgr::ZrCSBaseInternals, base);
  // A lock already held may cover changes made through GetIdTable, which the reload below would
  // discard.
  if (storedLock_ != 0) return ERR_ZR_DIRECTORY_LOCKED;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  // The record is locked and read as it is stored now: another open of the
  // database may have added entries since this one loaded it, and saving
  // the copy in memory would drop them and give their numbers out again.
  int result = LoadFromBase(base, ZR_BASEDIR_LOCK);
  if (result < 0) return result;
  for (ZrDirectoryEntry* entry : byNumber_.Entries())
    if (CompareText(entry->GetServer(), from) == 0) entry->SetServer(to);
  // Moving a server can make two entries equal: with ("A", "x") and ("B", "x") listed, moving A to
  // B is refused here, and the reload below brings both back as stored.
  result = SortNames();
  if (result >= 0) result = SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  if (result < 0) LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return result;
}

// The entry keeps its number, so whatever refers to the database by number finds it under the new
// name. GetBase1 relies on this after a link was repaired.
int ZrBaseDirectory::MoveBase(const ZrString& oldServer, const ZrString& oldName, const ZrString& newServer,
                              const ZrString& newName, ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::MoveBase", ZrThreadMgr::ZrCSBaseInternals, base);
  int result = LoadFromBase(base, ZR_BASEDIR_LOCK);
  if (result < 0) return result;
  ZrDirectoryEntry* entry = FindByName(oldServer, oldName);
  if (entry == nullptr) {
    result = ERR_ZR_NOT_IN_DIRECTORY;
  } else {
    entry->SetServer(newServer);
    entry->SetName(newName);
    result = SortNames();
  }
  if (result >= 0) result = SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  // Reached for an unknown old name, a new name already taken and a failed save alike: the reload
  // undoes the change in memory and releases the lock.
  if (result < 0) LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return result;
}

// The last number is not lowered, so a removed number is not handed out again: after removing 7 as
// the highest entry, the next database gets 8.
int ZrBaseDirectory::RemoveEntryById(short number, ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::RemoveEntryById", ZrThreadMgr::ZrCSBaseInternals, base);
  int result = LoadFromBase(base, ZR_BASEDIR_LOCK);
  if (result < 0) return result;
  std::vector<ZrDirectoryEntry*>& numbers = byNumber_.Entries();
  auto at = std::find_if(numbers.begin(), numbers.end(),
                         [number](ZrDirectoryEntry* entry) { return entry->GetNumber() == number; });
  if (at == numbers.end()) {
    LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
    return ERR_ZR_NOT_IN_DIRECTORY;
  }
  ZrDirectoryEntry* gone = *at;
  numbers.erase(at);
  // The pointer has to leave both lists before the entry is deleted. The search finds it because
  // the load has just built both lists from the same entries.
  byName_.Entries().erase(std::find(byName_.Entries().begin(), byName_.Entries().end(), gone));
  delete gone;
  result = SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  if (result < 0) LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return result;
}

int ZrBaseDirectory::UpdateDictVersInfo(const ZrString& server, const ZrString& name, const ZrDictVersInfo& info,
                                        ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::UpdateDictVersInfo", ZrThreadMgr::ZrCSBaseInternals, base);
  int result = LoadFromBase(base, ZR_BASEDIR_LOCK);
  if (result < 0) return result;
  ZrDirectoryEntry* entry = FindByName(server, name);
  if (entry == nullptr) {
    LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
    return ERR_ZR_NOT_IN_DIRECTORY;
  }
  // The entry was looked up after the reload, so this changes the object that the save below
  // writes out.
  entry->SetDictVersInfo(info);
  result = SaveToBase(base, ZR_BASEDIR_NO_LOCK);
  if (result < 0) LoadFromBase(base, ZR_BASEDIR_NO_LOCK);
  return result;
}

// This lock lives in memory and does not touch the stored record or its lock mark. It is not
// counted: a transaction may take it twice, and one release frees it.
int ZrBaseDirectory::Lock(ZrTransaction* transaction, unsigned short mode) {
  CSChecker guard("ZrBaseDirectory::Lock", ZrThreadMgr::ZrCSBaseInternals, base_);
  if (mode == ZR_BASEDIR_LOCK) {
    ZrTransaction* expected = nullptr;
    // A failed exchange writes the present owner into expected, which is how a repeated lock by
    // the same transaction is recognised.
    if (owner_.compare_exchange_strong(expected, transaction) || expected == transaction) return 0;
    return ERR_ZR_DIRECTORY_LOCKED;
  }
  if (mode == ZR_BASEDIR_NO_LOCK) return Release(transaction) ? 0 : ERR_ZR_DIRECTORY_LOCKED;
  return ERR_ZR_INVALID_PARAMETER;
}

// Releasing a lock that nobody holds succeeds as well; the call fails only when another
// transaction is the owner. The atomic exchange does the work, so no critical section is entered
// here.
bool ZrBaseDirectory::Release(ZrTransaction* transaction) {
  ZrTransaction* expected = transaction;
  return owner_.compare_exchange_strong(expected, nullptr) || expected == nullptr;
}

// Takes the stored lock without reading the record, so the lists in memory stay as they are. A
// second call while it is held is refused. A later successful load or save with ZR_BASEDIR_NO_LOCK
// resets the mark.
int ZrBaseDirectory::Lock(ZrBase* base) {
  CSChecker guard("ZrBaseDirectory::Lock", ZrThreadMgr::ZrCSBaseInternals, base);
  if (storedLock_ != 0) return ERR_ZR_DIRECTORY_LOCKED;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  int result = admin->LockBaseDirectory(ZR_BASEDIR_LOCK);
  if (result >= 0) storedLock_ = 1;
  return result;
}
