// The class map: unique class ids for the classes of the sub-dictionaries
// of a master, its five lookup tables, and its stored form (internal record
// 5, read in formats 1 and 2, written in format 1). Reading is bounded by
// the record: a count or a value that does not fit, or an entry whose
// local or unique id is taken already, gives -2804 and an empty map.
#include "zrclmap.h"

#include <cassert>
#include <cstring>
#include <new>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zradmin.h"
#include "zrmemfile.h"
#include "zrstoredvalues.h"

namespace {

// The two 16-bit halves of a class id, number and version. Format 1 writes this length ahead of
// each class id, and twice ahead of the unique id.
const uint16_t kClassIdLength = 4;

// Hands the word's own bytes to a table with 4-byte keys, so the word must outlive the use of the
// pointer. Native byte order is enough because keys are never stored; Insert computes them afresh.
const char* Key(const uint32_t& word) { return reinterpret_cast<const char*>(&word); }

class Writer : public ZrStoredValueWriter {
 public:
  using ZrStoredValueWriter::ZrStoredValueWriter;
  void PutWord(uint16_t value) { Put(kZrTypeWord, &value); }
};

// Every failed read is a corrupt record.
class Reader : public ZrStoredValueReader {
 public:
  using ZrStoredValueReader::ZrStoredValueReader;
  int Take(char type, void* value) { return Get(type, value) ? 0 : ERR_ZR_CLASS_MAP_CORRUPT; }
  // A length word of format 1, skipped.
  int Skip() {
    // The length is not compared with the expected one; only a record that ends too soon fails
    // here.
    uint16_t ignored = 0;
    return Take(kZrTypeWord, &ignored);
  }
};

// One entry in the layout of the format version; format 1 puts length
// words in front of the class ids and the name.
void WriteEntry(Writer& out, const ZrClassMappingEntry& entry, uint32_t version) {
  // Format 1 adds four length words to each entry and one to each derived id. Read skips them at
  // the same places, so a change to the order here needs the same change there.
  const bool old = version == 1;
  ZrClassId local = entry.GetLocalId();
  ZrClassId unique = entry.GetUniqueId();
  const ZrString& name = entry.GetTypeName();
  uint32_t count = entry.NumDerivedIds();
  if (old) out.PutWord(kClassIdLength);
  out.Put(kZrTypeClassId, &local);
  out.PutWord(entry.GetDictId());
  if (old) {
    out.PutWord(kClassIdLength);
    out.PutWord(kClassIdLength);
  }
  out.Put(kZrTypeClassId, &unique);
  if (old) out.PutWord(static_cast<uint16_t>(out.Length(kZrTypeString, &name)));
  out.Put(kZrTypeString, &name);
  out.Put(kZrTypeDWord, &count);
  for (uint32_t i = 0; i < count; ++i) {
    ZrClassId derived;
    entry.GetDerivedId(i, derived);
    if (old) out.PutWord(kClassIdLength);
    out.Put(kZrTypeClassId, &derived);
  }
}

}  // namespace

// ---- Entries

ZrClassMappingEntry& ZrClassMappingEntry::operator=(const ZrClassMappingEntry& other) {
  if (this == &other) return *this;
  localId_ = other.localId_;
  dictId_ = other.dictId_;
  uniqueId_ = other.uniqueId_;
  derivedIds_ = other.derivedIds_;
  return *this;
}

int ZrClassMappingEntry::SetTypeName(const ZrString& name) {
  // Too long a name leaves the entry with an empty one. AddEntry keeps such an entry and passes
  // the code on, while Read gives up on the whole record.
  if (name.Len() > ZR_MAX_MAPPED_NAME) {
    typeName_ = ZrString();
    return ERR_ZR_INVALID_PARAMETER;
  }
  typeName_ = name;
  return 0;
}

int ZrClassMappingEntry::DeleteDerivedId(uint32_t index) {
  if (index >= derivedIds_.size()) return ERR_ZR_NOT_ALLOWED;
  // The ids behind the deleted one move down by one place, so a loop that deletes by index must
  // not advance after a deletion.
  derivedIds_.erase(derivedIds_.begin() + index);
  return 0;
}

int ZrClassMappingEntry::GetDerivedId(uint32_t index, ZrClassId& out) const {
  if (index >= derivedIds_.size()) return ERR_ZR_NOT_ALLOWED;
  out = derivedIds_[index];
  return 0;
}

void ZrClassMappingEntry::ClearDerivedIds() {
  derivedIds_.clear();
  assert(derivedIds_.size() == 0 && "this->derivedIds.NumGet() == 0");
}

void ZrClassMappingEntry::Dump(std::ostream& out, bool withFlags) const {
  out << "\ttypeName=      " << (typeName_.StrGet() != nullptr ? typeName_.StrGet() : "") << "\n";
  out << "\tschemaClassId= " << localId_.number << "v" << localId_.version << "\n";
  out << "\tdictId=        " << dictId_ << "\n";
  out << "\tuniqueClassId= " << uniqueId_.number << "v" << uniqueId_.version << "\n";
  out << "\tnumDerivedIds= " << derivedIds_.size() << "\n";
  for (const ZrClassId& id : derivedIds_) out << "\t\t" << id.number << "v" << id.version << "\n";
  // Bit 0x2 is the one AddEntry sets for option 0x1; it prints as 2 or 0.
  if (withFlags) out << "\tflags(trans.)= " << (flags_ & 0x2) << "\n";
}

// ---- The map

ZrClassMapping::ZrClassMapping()
    : byLocalIdNoVers_(4), byLocalId_(6), byUniqueIdNoVers_(4), byUniqueId_(4),
      byName_(ZrHashTable::kStringKey) {}

ZrClassMapping::~ZrClassMapping() { Clear(); }

void ZrClassMapping::Clear() {
  // The tables hold plain pointers to entries that ordered_ owns, so they are emptied before the
  // entries go. nextUnique_ is left as it is.
  byLocalIdNoVers_.EmptyTable(nullptr);
  byLocalId_.EmptyTable(nullptr);
  byUniqueIdNoVers_.EmptyTable(nullptr);
  byUniqueId_.EmptyTable(nullptr);
  byName_.EmptyTable(nullptr);
  ordered_.clear();
}

void ZrClassMapping::ComputeKeys(ZrClassMappingEntry& entry) {
  // These keys must be built exactly as the Find methods build theirs. Dictionary 2 with class 300
  // gives 2 * 65536 + 300 = 131372, and unique id 300 version 1 gives 65836. The ids must not
  // change while the entry is in the tables, or Unhash would look in the wrong places.
  entry.localNoVersKey_ = static_cast<uint32_t>(entry.dictId_) * 65536u + entry.localId_.number;
  // Three words do not fit the 4-byte form, so they become six bytes, high byte first: class 300
  // version 1 in dictionary 2 is 01 2C 00 01 00 02.
  const uint16_t parts[3] = {entry.localId_.number, entry.localId_.version, entry.dictId_};
  for (int i = 0; i < 3; ++i) {
    entry.localKey_[2 * i] = static_cast<unsigned char>(parts[i] >> 8);
    entry.localKey_[2 * i + 1] = static_cast<unsigned char>(parts[i] & 0xFF);
  }
  entry.uniqueNoVersKey_ = entry.uniqueId_.number;
  entry.uniqueKey_ = static_cast<uint32_t>(entry.uniqueId_.version) * 65536u + entry.uniqueId_.number;
}

int ZrClassMapping::Insert(std::unique_ptr<ZrClassMappingEntry> owned) {
  // The plain pointer is taken first because owned is moved into ordered_, which owns the entry
  // from then on. If the push fails, the entry is freed together with the local key and no table
  // has seen it.
  ZrClassMappingEntry* entry = owned.get();
  ComputeKeys(*entry);
  try {
    ZrClassMappingKeyId key;
    key.localNumber = entry->localId_.number;
    key.localVersion = entry->localId_.version;
    key.dictId = entry->dictId_;
    key.entry = std::move(owned);
    ordered_.push_back(std::move(key));
  } catch (const std::bad_alloc&) {
    return ERR_ZR_OUT_OF_MEMORY;
  }
  const char* name = entry->typeName_.StrGet() != nullptr ? entry->typeName_.StrGet() : "";
  // The two full-id tables replace what they hold. The tables by number alone and by name keep the
  // first entry: after versions 1 and 2 of class 300, a search without version still gives version
  // 1.
  struct Put {
    ZrHashTable& table;
    const char* key;
    int replace;
  } puts[] = {{byLocalIdNoVers_, Key(entry->localNoVersKey_), 0},
              {byUniqueIdNoVers_, Key(entry->uniqueNoVersKey_), 0},
              {byName_, name, 0},
              {byLocalId_, reinterpret_cast<const char*>(entry->localKey_), 1},
              {byUniqueId_, Key(entry->uniqueKey_), 1}};
  for (Put& put : puts) {
    if (put.replace == 0 && put.table.GetValueFast(put.key) != nullptr) continue;
    if (put.table.ChangeValue(put.key, entry, 1, put.replace, nullptr) != 0) {
      // Takes back whatever was put before the failure. This must come before pop_back, which
      // destroys the entry whose keys Unhash reads.
      Unhash(entry);
      ordered_.pop_back();
      return ERR_ZR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

namespace {

const char* NameKey(const ZrString& name) { return name.StrGet() != nullptr ? name.StrGet() : ""; }

}  // namespace

void ZrClassMapping::Unhash(ZrClassMappingEntry* entry) {
  const char* name = NameKey(entry->typeName_);
  // Whether another entry shares the key of a first-entry table.
  using SameKey = bool (*)(const ZrClassMappingEntry&, const ZrClassMappingEntry&);
  struct Take {
    ZrHashTable& table;
    const char* key;
    SameKey same;  // null for the tables of the last entry: their keys are unique
  } takes[] = {{byLocalIdNoVers_, Key(entry->localNoVersKey_),
                [](const ZrClassMappingEntry& a, const ZrClassMappingEntry& b) {
                  return a.localNoVersKey_ == b.localNoVersKey_;
                }},
               {byUniqueIdNoVers_, Key(entry->uniqueNoVersKey_),
                [](const ZrClassMappingEntry& a, const ZrClassMappingEntry& b) {
                  return a.uniqueNoVersKey_ == b.uniqueNoVersKey_;
                }},
               {byName_, name,
                [](const ZrClassMappingEntry& a, const ZrClassMappingEntry& b) {
                  return std::strcmp(NameKey(a.typeName_), NameKey(b.typeName_)) == 0;
                }},
               {byLocalId_, reinterpret_cast<const char*>(entry->localKey_), nullptr},
               {byUniqueId_, Key(entry->uniqueKey_), nullptr}};
  for (Take& take : takes) {
    if (take.table.GetValueFast(take.key) != entry) continue;
    // The key passes to the earliest entry that remains with it, so the
    // other versions of the class keep their name and numbers.
    ZrClassMappingEntry* successor = nullptr;
    for (size_t i = 0; take.same != nullptr && successor == nullptr && i < ordered_.size(); ++i) {
      ZrClassMappingEntry* other = ordered_[i].entry.get();
      if (other != entry && take.same(*other, *entry)) successor = other;
    }
    if (successor != nullptr)
      take.table.ChangeValue(take.key, successor, 0, 1, nullptr);
    else
      take.table.DeleteValue(take.key, nullptr);
  }
}

int ZrClassMapping::ComputeUniqueId(ZrClassId& unique, const ZrClassId& local, unsigned short dictId,
                                    int options) {
  // 1. and 2.
  if (options & 0x2) {
    // Option 0x2 keeps the local number, so the entry can still fail below if that number and
    // version are already in use.
    unique.number = local.number;
  } else {
    ZrClassMappingEntry* other = nullptr;
    if (FindByLocalIdNoVers(local.number, dictId, other) == 0) {
      // Versions of one class share a unique number: if class 300 version 1 of a dictionary became
      // 120 version 1, its version 2 becomes 120 version 2.
      unique.number = other->uniqueId_.number;
    } else {
      // The limit itself is never handed out. The number is only proposed: neither this method nor
      // AddEntry moves nextUnique_ on, so without a call to AdvanceUniqueNumber the next new class
      // is offered the same one.
      if (nextUnique_ >= ZR_UNIQUE_CLASS_NUMBER_LIMIT) return ERR_ZR_UNIQUE_IDS_EXHAUSTED;
      unique.number = nextUnique_;
    }
  }
  // 3. and 4.
  unique.version = local.version;
  ZrClassMappingEntry* taken = nullptr;
  // The sense is reversed here: a successful search means that the id is taken.
  return FindByUniqueId(unique, taken) == 0 ? ERR_ZR_UNIQUE_ID_USED : 0;
}

int ZrClassMapping::AdvanceUniqueNumber(unsigned short number) {
  // The counter only moves up. With 120 next, number 120 makes it 121 and number 80 changes
  // nothing. Numbers above 65300 set it to the limit, which also keeps 65535 + 1 from wrapping to
  // 0.
  if (number >= nextUnique_)
    nextUnique_ = number > 65300 ? ZR_UNIQUE_CLASS_NUMBER_LIMIT : static_cast<uint16_t>(number + 1);
  return 0;
}

int ZrClassMapping::AddEntry(const ZrClassId& local, unsigned short dictId, const ZrString& name, int options,
                             ZrClassMappingEntry*& out) {
  // 1.
  if (FindByLocalId(local, dictId, out) == 0) return ERR_ZR_ENTRY_EXISTS;
  // When the entry exists already, it has been handed back through out along with the error. From
  // here on out stays null until the new entry is in the map.
  out = nullptr;
  // 2.
  ZrClassId unique;
  int error = ComputeUniqueId(unique, local, dictId, options);
  if (error != 0) return error;
  // 3.
  std::unique_ptr<ZrClassMappingEntry> entry(new (std::nothrow) ZrClassMappingEntry);
  if (!entry) return ERR_ZR_OUT_OF_MEMORY;
  entry->localId_ = local;
  entry->dictId_ = dictId;
  entry->uniqueId_ = unique;
  const int named = entry->SetTypeName(name);
  if (options & 0x1) entry->flags_ |= 0x2;
  // 4. and 5.
  ZrClassMappingEntry* made = entry.get();
  // The pointer in made was taken before this move empties the smart pointer. On failure Insert
  // has already destroyed the entry, so out must not receive it.
  error = Insert(std::move(entry));
  if (error != 0) return error;
  out = made;
  // Too long a name does not stop the insertion: its error code comes back with out set and the
  // entry in the map without its name.
  return named;
}

int ZrClassMapping::RemoveEntry(ZrClassMappingEntry* entry) {
  if (entry == nullptr) return 0;
  // The tables come first, since erasing from ordered_ destroys the entry and its keys. Erasing
  // also moves later entries down, so positions used with GetEntry change.
  Unhash(entry);
  for (auto it = ordered_.begin(); it != ordered_.end(); ++it) {
    if (it->entry.get() == entry) {
      ordered_.erase(it);
      break;
    }
  }
  return 0;
}

int ZrClassMapping::GetEntry(uint32_t position, ZrClassMappingEntry*& out) const {
  out = nullptr;
  // Positions follow the order of insertion, which is also the order in which Write stores the
  // entries.
  if (position >= ordered_.size()) return ERR_ZR_NOT_ALLOWED;
  out = ordered_[position].entry.get();
  return 0;
}

namespace {

int Found(void* value, ZrClassMappingEntry*& out) {
  out = static_cast<ZrClassMappingEntry*>(value);
  return out != nullptr ? 0 : ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

}  // namespace

int ZrClassMapping::FindByLocalIdNoVers(uint16_t number, unsigned short dictId, ZrClassMappingEntry*& out) {
  const uint32_t key = static_cast<uint32_t>(dictId) * 65536u + number;
  return Found(byLocalIdNoVers_.GetValueFast(Key(key)), out);
}

int ZrClassMapping::FindByLocalId(const ZrClassId& local, unsigned short dictId, ZrClassMappingEntry*& out) {
  // A throwaway entry lets ComputeKeys build the six bytes, so their layout is defined in one
  // place only.
  ZrClassMappingEntry probe;
  probe.localId_ = local;
  probe.dictId_ = dictId;
  ComputeKeys(probe);
  return Found(byLocalId_.GetValueFast(reinterpret_cast<const char*>(probe.localKey_)), out);
}

int ZrClassMapping::FindByUniqueIdNoVers(uint16_t number, ZrClassMappingEntry*& out) {
  const uint32_t key = number;
  return Found(byUniqueIdNoVers_.GetValueFast(Key(key)), out);
}

int ZrClassMapping::FindByUniqueId(const ZrClassId& unique, ZrClassMappingEntry*& out) {
  const uint32_t key = static_cast<uint32_t>(unique.version) * 65536u + unique.number;
  return Found(byUniqueId_.GetValueFast(Key(key)), out);
}

int ZrClassMapping::FindByName(const ZrString& name, ZrClassMappingEntry*& out) {
  // A null name is replaced in the same way as in Insert and Unhash, so that all three agree on
  // the key.
  return Found(byName_.GetValueFast(name.StrGet() != nullptr ? name.StrGet() : ""), out);
}

// ---- The stored form

int ZrClassMapping::Write(MemFile& file, uint32_t headerLength, ZrTypeMgr* types) const {
  assert((version_ == 1 || version_ == 2) && "this->version==1 || this->version==2");
  // The body is built in memory first, so running out of memory while encoding leaves the file
  // untouched.
  std::vector<unsigned char> bytes;
  Writer out(bytes, types);
  uint32_t version = version_;
  uint32_t count = static_cast<uint32_t>(ordered_.size());
  try {
    out.Put(kZrTypeDWord, &version);
    out.PutWord(nextUnique_);
    out.Put(kZrTypeDWord, &count);
    for (const ZrClassMappingKeyId& key : ordered_) WriteEntry(out, *key.entry, version_);
  } catch (const std::bad_alloc&) {
    return ERR_ZR_OUT_OF_MEMORY;
  }
  // The body starts behind the header, whose bytes are not written here. With a header of 16 and a
  // body of 100 bytes the file must reach 116.
  const int32_t end = static_cast<int32_t>(headerLength + bytes.size());
  if (file.SizeSetDontShrink(end) != 0 || file.SetLogicalSize(end) != 0) return ERR_ZR_OUT_OF_MEMORY;
  if (!bytes.empty()) file.Put(bytes.data(), static_cast<int32_t>(headerLength), static_cast<int32_t>(bytes.size()));
  return 0;
}

int ZrClassMapping::Read(const unsigned char* bytes, uint32_t length, ZrTypeMgr* types) {
  assert(ordered_.empty() && "this->tableWithConstantOrdering.GetNum() == 0");
  if (length == 0) return 0;
  Reader in(bytes, length, types);
  uint32_t version = 0, count = 0;
  uint16_t next = 0;
  // 3.
  int error = in.Take(kZrTypeDWord, &version);
  if (error == 0 && version != 1 && version != 2) error = ERR_ZR_CLASS_MAP_CORRUPT;
  if (error == 0) error = in.Take(kZrTypeWord, &next);
  if (error == 0) error = in.Take(kZrTypeDWord, &count);
  // 4. Each entry takes more than one byte: a count beyond the bytes left
  // cannot be right.
  if (error == 0 && count > in.Left()) error = ERR_ZR_CLASS_MAP_CORRUPT;
  const bool old = version == 1;
  for (uint32_t i = 0; error == 0 && i < count; ++i) {
    std::unique_ptr<ZrClassMappingEntry> entry(new (std::nothrow) ZrClassMappingEntry);
    if (!entry) {
      error = ERR_ZR_OUT_OF_MEMORY;
      break;
    }
    assert(entry->derivedIds_.size() == 0 && "derivedIds.NumGet() == 0");
    uint16_t dictId = 0;
    ZrString name;
    uint32_t derived = 0;
    if ((old && (error = in.Skip()) != 0) || (error = in.Take(kZrTypeClassId, &entry->localId_)) != 0 ||
        (error = in.Take(kZrTypeWord, &dictId)) != 0 || (old && (error = in.Skip()) != 0) ||
        (old && (error = in.Skip()) != 0) || (error = in.Take(kZrTypeClassId, &entry->uniqueId_)) != 0 ||
        (old && (error = in.Skip()) != 0) || (error = in.Take(kZrTypeString, &name)) != 0 ||
        (error = in.Take(kZrTypeDWord, &derived)) != 0)
      break;
    if (derived > in.Left()) {
      error = ERR_ZR_CLASS_MAP_CORRUPT;
      break;
    }
    for (uint32_t d = 0; error == 0 && d < derived; ++d) {
      ZrClassId id;
      if ((old && (error = in.Skip()) != 0) || (error = in.Take(kZrTypeClassId, &id)) != 0) break;
      entry->derivedIds_.push_back(id);
    }
    if (error != 0) break;
    entry->dictId_ = dictId;
    if ((error = entry->SetTypeName(name)) != 0) break;
    // A class mapped twice, or two classes under one unique id (which the
    // map never hands out twice), cannot be told apart.
    ZrClassMappingEntry* present = nullptr;
    if (FindByLocalId(entry->localId_, dictId, present) == 0 || FindByUniqueId(entry->uniqueId_, present) == 0) {
      error = ERR_ZR_CLASS_MAP_CORRUPT;
      break;
    }
    error = Insert(std::move(entry));
  }
  // 5.
  if (error != 0) {
    Clear();
    return error;
  }
  nextUnique_ = next > ZR_UNIQUE_CLASS_NUMBER_LIMIT ? ZR_UNIQUE_CLASS_NUMBER_LIMIT : next;
  return 0;
}

int ZrClassMapping::Store(ZrMasterDict* master) {
  assert(master != nullptr && "pBase != 0");
  if (master == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Storing needs bit 0x4 in the master's open mode; Load has no such condition.
  if ((master->GetOpenMode() & 0x4) == 0) return ERR_ZR_MASTER_NOT_EXCLUSIVE;
  ZrAdmin* admin = master->GetAdmin();
  ZrTypeMgr* types = master->GetTypeMgr();
  if (admin == nullptr || types == nullptr) return ERR_ZR_NOT_OPEN;
  MemFile file(0, 512);
  // Load skips the same InternalRecordHeader length, so both sides must use one value for a given
  // master.
  int error = Write(file, master->InternalRecordHeader(), types);
  if (error != 0) return error;
  return admin->StoreInternalRecord(&file, ZR_CLASS_MAP_RECORD);
}

int ZrClassMapping::Load(ZrMasterDict* master) {
  assert(master != nullptr && "pBase != 0");
  if (master == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrAdmin* admin = master->GetAdmin();
  ZrTypeMgr* types = master->GetTypeMgr();
  if (admin == nullptr || types == nullptr) return ERR_ZR_NOT_OPEN;
  MemFile file(0, 512);
  int error = admin->LoadInternalRecord(&file, ZR_CLASS_MAP_RECORD);
  if (error != 0) return error;
  const uint32_t header = master->InternalRecordHeader();
  // A record no longer than its header carries no map, which counts as success. The check also
  // keeps the subtraction below positive: size 40 with header 16 leaves 24 bytes to read.
  if (file.GetSize() <= static_cast<int32_t>(header)) return 0;
  std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()) - header);
  // Getting fewer bytes than the file's size promised is treated as a corrupt record, before
  // anything is decoded.
  if (file.Get(bytes.data(), static_cast<int32_t>(header), static_cast<int32_t>(bytes.size())) !=
      static_cast<int32_t>(bytes.size()))
    return ERR_ZR_CLASS_MAP_CORRUPT;
  return Read(bytes.data(), static_cast<uint32_t>(bytes.size()), types);
}
