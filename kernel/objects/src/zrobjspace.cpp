// The object space: a hash table of identifiers to loaded objects with the
// removal of stale entries on lookup and the uniqueness of the object of
// an identifier.
#include "zrobjspace.h"

#include "zrrefer.h"

#include <new>

#include "zrassert.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrtransaction.h"

// Maps identifiers to objects through chained entries, with the top bits of a 32-bit hash choosing
// the chain; a shift of 22 leaves 10 bits, hence 1024 chains. Lookups, additions and removals go
// through FindEntry, whose link result lets RemoveEntry unhook an entry without a second walk. The
// functions starting with nts_ expect section_ to be held, and the others take it. Entries hold
// plain pointers, and a strict lookup adds a link for its caller.
static_assert((1u << (32 - 22)) == 1024, "the first shift fits the first table size");

ZrObjectSpace::ZrObjectSpace() : table_(kInitialTableSize, nullptr) {}

ZrObjectSpace::~ZrObjectSpace() {
  for (Entry*& head : table_) {
    while (head != nullptr) {
      Entry* entry = head;
      head = entry->next;
      delete entry;
    }
  }
  for (Entry* spare : spares_) delete spare;
}

ZrObjectSpace::Entry* ZrObjectSpace::FindEntry(const ZrObjId& id, Entry**& link) {
  const uint32_t hash = HashOf(id);
  for (link = &ChainOf(hash); *link != nullptr; link = &(*link)->next) {
    Entry* entry = *link;
    // The identifier's own equality (low and high parts, not the base
    // word), compared here rather than through its out-of-line operator.
    if (entry->hash == hash && entry->tuple.id.low == id.low && entry->tuple.id.high == id.high) return entry;
  }
  return nullptr;
}

void ZrObjectSpace::Grow() {
  // More entries than chains: a lookup would follow more than one entry
  // on average, each a separate cache line.
  if (count_ <= table_.size() || table_.size() >= (1u << 30)) return;
  std::vector<Entry*> larger;
  try {
    // Running out of memory here is harmless: the table keeps its size, chains get longer and
    // lookups still work.
    larger.assign(table_.size() * 2, nullptr);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Each chain is moved in its order, so that entries of one chain keep
  // their relative order in the larger table.
  const unsigned shift = shift_ - 1;
  for (Entry* head : table_) {
    Entry** tails[2] = {nullptr, nullptr};
    for (Entry* entry = head; entry != nullptr;) {
      Entry* next = entry->next;
      // One more hash bit counts now, so old chain 5 splits into chains 10 and 11. The low bit of
      // the new index picks the tail pointer for its half.
      Entry*& chain = larger[entry->hash >> shift];
      const int side = ((entry->hash >> shift) & 1) != 0 ? 1 : 0;
      entry->next = nullptr;
      if (tails[side] == nullptr) chain = entry;
      else *tails[side] = entry;
      tails[side] = &entry->next;
      entry = next;
    }
  }
  table_.swap(larger);
  shift_ = shift;
}

void ZrObjectSpace::RemoveEntry(Entry** link) {
  Entry* entry = *link;
  *link = entry->next;
  --count_;
  if (entry == lastAdded_) lastAdded_ = nullptr;
  if (spares_.size() < kSpareEntries) {
    *entry = Entry();
    spares_.push_back(entry);
  } else {
    delete entry;
  }
}

void ZrObjectSpace::nts_GetInfo(const ZrObjId& id, ZrPtr2SurrTuple*& tuple, int& found, unsigned short strict) {
  tuple = nullptr;
  found = 0;
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  if (entry == nullptr) return;
  ZrObject* object = entry->tuple.object;
  bool stale = object == nullptr;
  if (!stale) {
    // A strict lookup adds a link that passes to the caller on success. A result of 1 marks the
    // entry as stale; a link count of 0 does so in both modes. Stale entries are removed, which
    // frees the identifier for a new object.
    const int remembered = strict != 0 ? object->Remember() : 0;
    if (strict != 0 && remembered == 1) stale = true;
    else if ((strict == 0 || remembered != 1) && object->GetLinkCount() == 0) stale = true;
  }
  if (stale) {
    RemoveEntry(link);
    return;
  }
  tuple = &entry->tuple;
  found = -1;
}

void ZrObjectSpace::nts_IsInList(const ZrObjId& id, ZrPtr2SurrTuple*& tuple, int& found) {
  tuple = nullptr;
  found = 0;
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  // Applies the link count test but neither removes the entry nor adds a link, so asking changes
  // nothing.
  if (entry == nullptr || entry->tuple.object == nullptr || entry->tuple.object->GetLinkCount() == 0) return;
  tuple = &entry->tuple;
  found = -1;
}

void ZrObjectSpace::nts_Prefetch(const ZrObjId* ids, size_t n) {
  // In groups whose hashes and chain heads stay at hand; each pass issues
  // the fetches of a group before the next pass reads what they brought.
  const size_t kGroup = 32;
  uint32_t hashes[kGroup];
  Entry* heads[kGroup];
  for (size_t first = 0; first < n; first += kGroup) {
    const size_t count = n - first < kGroup ? n - first : kGroup;
    for (size_t i = 0; i < count; ++i) {
      hashes[i] = HashOf(ids[first + i]);
      __builtin_prefetch(&ChainOf(hashes[i]));
    }
    for (size_t i = 0; i < count; ++i) {
      heads[i] = ChainOf(hashes[i]);
      if (heads[i] != nullptr) __builtin_prefetch(heads[i]);
    }
    for (size_t i = 0; i < count; ++i) {
      const Entry* entry = heads[i];
      if (entry == nullptr) continue;
      // The first entry of a chain that is not the id's: the next one is
      // fetched instead (a lookup follows it).
      if (entry->hash != hashes[i] || entry->tuple.id.low != ids[first + i].low ||
          entry->tuple.id.high != ids[first + i].high) {
        if (entry->next != nullptr) __builtin_prefetch(entry->next);
        continue;
      }
      // A hand-out reads the object's link count and identity and writes the count.
      const auto* object = reinterpret_cast<const unsigned char*>(entry->tuple.object);
      if (object == nullptr) continue;
      __builtin_prefetch(object, 1);
      __builtin_prefetch(object + sizeof(ZrObject) - 1, 1);
    }
  }
}

ZrObject* ZrObjectSpace::GetObject(const ZrObjId& id, unsigned short strict) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  ZrPtr2SurrTuple* tuple = nullptr;
  int found = 0;
  nts_GetInfo(id, tuple, found, strict);
  return found != 0 ? tuple->object : nullptr;
}

uint16_t ZrObjectSpace::GetEntryFlags(const ZrObjId& id) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  return entry != nullptr ? entry->tuple.flags : 0;
}

int ZrObjectSpace::Add(const ZrObjId& id, ZrObject* object, ZrObjId*& out) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  return nts_Add(id, object, out);
}

int ZrObjectSpace::nts_Add(const ZrObjId& id, ZrObject* object, ZrObjId*& out) {
  out = nullptr;
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  if (entry == nullptr) {
    if (!spares_.empty()) {
      entry = spares_.back();
      spares_.pop_back();
    } else {
      entry = new (std::nothrow) Entry;
    }
    if (entry != nullptr) {
      entry->hash = HashOf(id);
      entry->tuple.id = id;
      entry->tuple.object = object;
      Entry*& chain = ChainOf(entry->hash);
      entry->next = chain;
      chain = entry;
      ++count_;
      out = &entry->tuple.id;
      lastAdded_ = entry;
      // Checked here so that the add that leaves the table as it is (all
      // but one in each doubling) makes no call.
      if (count_ > table_.size()) Grow();
      return 0;
    }
  }
  // The id has an object already, or there is no memory.
  ZrTransaction* transaction = object != nullptr ? object->GetTransaction() : nullptr;
  if (transaction != nullptr && (transaction->GetFlags() & ZrTransaction::kRepair) == 0)
    ZARN_assert(
        "( (entry!=0) || (adr->GetTransaction() == 0) || (adr->GetTransaction()->GetRepairTransaction()) ) && "
        "\"OID not unique / OOM\"",
        "zrobjspace", __LINE__);
  return 0;
}

int ZrObjectSpace::Remove(const ZrObjId& id, ZrObject* object) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  return nts_Remove(id, object);
}

int ZrObjectSpace::nts_Remove(const ZrObjId& id, ZrObject* object) {
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  // Passing an object guards against removing an entry that now belongs to another one; null
  // removes whatever is there.
  if (entry == nullptr || (object != nullptr && entry->tuple.object != object)) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  RemoveEntry(link);
  return 0;
}

int ZrObjectSpace::nts_RemoveUnless(const ZrObjId& id, ZrObject* object, uint16_t keep) {
  Entry** link = nullptr;
  Entry* entry = FindEntry(id, link);
  if (entry != nullptr && (entry->tuple.flags & keep) != 0 && entry->tuple.object != nullptr &&
      entry->tuple.object->GetLinkCount() != 0)
    return 1;
  if (entry == nullptr || (object != nullptr && entry->tuple.object != object)) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  RemoveEntry(link);
  return 0;
}

uint32_t ZrObjectSpace::GetNum() {
  std::lock_guard<ZrOwnedLock> guard(section_);
  return count_;
}

ZrObject* ZrObjectSpace::GetNth(uint32_t n) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  for (Entry* head : table_)
    for (Entry* entry = head; entry != nullptr; entry = entry->next)
      if (n-- == 0) return entry->tuple.object;
  return nullptr;
}

std::vector<ZrObject*> ZrObjectSpace::Objects() {
  std::lock_guard<ZrOwnedLock> guard(section_);
  std::vector<ZrObject*> objects;
  objects.reserve(count_);
  for (Entry* head : table_)
    for (Entry* entry = head; entry != nullptr; entry = entry->next)
      if (entry->tuple.object != nullptr) objects.push_back(entry->tuple.object);
  return objects;
}

int ZrObjectSpace::AddAllTo(_ZrReferenceCollection& collection) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  int first = 0;
  for (Entry* head : table_)
    for (Entry* entry = head; entry != nullptr; entry = entry->next) {
      if (entry->tuple.object == nullptr) continue;
      const int added = collection.Add(entry->tuple.object);
      if (added != 0 && first == 0) first = added;
    }
  return first;
}

void ZrObjectSpace::ClearDictMarks(ZrClassDict*) {
  std::lock_guard<ZrOwnedLock> guard(section_);
  for (Entry* head : table_)
    for (Entry* entry = head; entry != nullptr; entry = entry->next) entry->tuple.handle = nullptr;
}

int ZrObjectSpace::AddRef() {
  std::lock_guard<ZrOwnedLock> guard(section_);
  return ++references_;
}

int ZrObjectSpace::Release() {
  int left;
  {
    std::lock_guard<ZrOwnedLock> guard(section_);
    if (references_ > 0) --references_;
    left = references_;
  }
  if (left == 0) delete this;
  return left;
}
