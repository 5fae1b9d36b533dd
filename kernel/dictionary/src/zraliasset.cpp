// The alias extent's cache of answered lookups and the storing of alias
// objects.
#include "zraliasset.h"

#include <new>

#include "zrclassalias.h"
#include "zrcrits.h"
#include "zrerrcodes.h"

namespace {

// The string compare operation that decides equal cache keys.
const unsigned short kKeyCompare = 16;

// Different pairs can share a hash, so both strings are compared before an entry counts as found.
bool SameKey(const ZrAliasHashEntry& entry, const ZrString& first, const ZrString& second) {
  return entry.first.Compare(first, -1, kKeyCompare) == 0 && entry.second.Compare(second, -1, kKeyCompare) == 0;
}

}  // namespace

ZrClassNameAliasAllSet::ZrClassNameAliasAllSet() = default;
ZrClassNameAliasAllSet::ZrClassNameAliasAllSet(ZrBase* base, ZrTransaction* transaction)
    : ZrAllSet(base, transaction) {}

ZrClassNameAliasAllSet::~ZrClassNameAliasAllSet() { ClearCache(); }

const ZrClassIdentifier& ZrClassNameAliasAllSet::GetDescIdentifier() const {
  return ZrClassNameAlias::ClassIdentifier;
}

// XOR ignores the order of the pair: ("A", "B") and ("B", "A") get the same hash, and two equal
// strings give 0. Such collisions are harmless since SameKey compares each part in its place.
uint32_t ZrClassNameAliasAllSet::HashKey(const ZrString& first, const ZrString& second) {
  return HashZrString7(second) ^ HashZrString7(first);
}

// Takes no lock itself. The entry returned still belongs to the cache and can be deleted by Remove
// or ClearCache, so cacheLock_ must stay held while it is used.
ZrAliasHashEntry* ZrClassNameAliasAllSet::Find(const ZrString& first, const ZrString& second,
                                               uint32_t hash) const {
  if (cache_ == nullptr) return nullptr;
  auto range = cache_->equal_range(hash);
  for (auto it = range.first; it != range.second; ++it)
    if (SameKey(*it->second, first, second)) return it->second;
  return nullptr;
}

// Has three outcomes: an error when the pair was never cached, 0 with `miss` set when it is cached
// as having no value, and 0 with `value` filled. Only the last one writes `value`, as a copy made
// under the lock.
int ZrClassNameAliasAllSet::LookUp(const ZrString& first, const ZrString& second, ZrString& value, bool& miss) {
  ZrAutoSync hold(&cacheLock_);
  miss = false;
  ZrAliasHashEntry* entry = Find(first, second, HashKey(first, second));
  if (entry == nullptr) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  if (entry->value == nullptr)
    miss = true;
  else
    value = *entry->value;
  return 0;
}

// Caches an answer; a null `value` records that the lookup found nothing. Unlike LookUp and Remove
// it does not take cacheLock_, so the caller holds it through BeginCriticalSection and
// EndCriticalSection. A pair already present keeps its old value, and ERR_ZR_UNIQUE_KEY reports
// both that case and a failed allocation.
int ZrClassNameAliasAllSet::Insert(const ZrString& first, const ZrString& second, const ZrString* value) {
  if (cache_ == nullptr) {
    cache_ = new (std::nothrow) std::unordered_multimap<uint32_t, ZrAliasHashEntry*>;
    if (cache_ == nullptr) return ERR_ZR_UNIQUE_KEY;
  }
  const uint32_t hash = HashKey(first, second);
  if (Find(first, second, hash) != nullptr) return ERR_ZR_UNIQUE_KEY;
  auto* entry = new (std::nothrow) ZrAliasHashEntry;
  if (entry == nullptr) return ERR_ZR_UNIQUE_KEY;
  entry->first = first;
  entry->second = second;
  entry->hash = hash;
  if (value != nullptr) {
    entry->value = new (std::nothrow) ZrString(*value);
    if (entry->value == nullptr) {
      delete entry;
      return ERR_ZR_UNIQUE_KEY;
    }
  }
  cache_->emplace(hash, entry);
  ++count_;
  return 0;
}

// Drops one cached answer, so that the next LookUp of the pair reports it as not found. Returns 0
// whether or not the pair was cached.
int ZrClassNameAliasAllSet::Remove(const ZrString& first, const ZrString& second) {
  ZrAutoSync hold(&cacheLock_);
  if (cache_ == nullptr) return 0;
  auto range = cache_->equal_range(HashKey(first, second));
  for (auto it = range.first; it != range.second; ++it) {
    if (!SameKey(*it->second, first, second)) continue;
    // The map holds plain pointers, so the value and the entry are freed by hand before the slot
    // is erased. Erasing invalidates `it`; the loop must end here, and Insert admits no second
    // entry for the pair.
    delete it->second->value;
    delete it->second;
    cache_->erase(it);
    --count_;
    break;
  }
  return 0;
}

// Frees the map as well as its entries; the next Insert creates a new one. The destructor relies
// on this to release the cache.
int ZrClassNameAliasAllSet::ClearCache() {
  ZrAutoSync hold(&cacheLock_);
  if (cache_ == nullptr) return 0;
  for (auto& slot : *cache_) {
    delete slot.second->value;
    delete slot.second;
  }
  delete cache_;
  cache_ = nullptr;
  count_ = 0;
  return 0;
}

void ZrClassNameAliasAllSet::BeginCriticalSection() { cacheLock_.BeginCriticalSection(); }
void ZrClassNameAliasAllSet::EndCriticalSection() { cacheLock_.EndCriticalSection(); }

// The alias is assigned to this extent's base first and stored only if that returned 0; otherwise
// the result of Assign is returned.
int ZrClassNameAliasAllSet::StoreAlias(ZrClassNameAlias* alias) {
  int result = alias->Assign(GetBase(), nullptr);
  if (result == 0) result = alias->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
  return result;
}

// Needs a non-null alias, whereas ReleaseAlias accepts null. Neither this nor StoreAlias touches
// the cache, so answers already cached stay until Remove or ClearCache.
int ZrClassNameAliasAllSet::DeleteAlias(ZrObject* alias) {
  return alias->Delete(static_cast<ZrDepthMode>(1), nullptr, nullptr);
}

void ZrClassNameAliasAllSet::ReleaseAlias(ZrObject* alias) {
  if (alias != nullptr) alias->Forget(nullptr, nullptr);
}
