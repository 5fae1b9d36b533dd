// The handle table of the binding: every kernel object that Java holds is a
// positive number issued here, tagged with its kind. A number that the table
// did not issue, or issued for another kind, maps to no object, so misuse
// from Java never reaches an address.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zrjbind.h"

namespace zrjbind {
namespace {

struct Entry {
  jint number;  // 0: a free slot
  HandleKind kind;
  void* object;
  jint owner;
};

// The number of an (object, kind) pair; the slot is free while number is 0.
struct Name {
  void* object;
  HandleKind kind;
  jint number;
};

// Two open-addressed tables with linear probing, one by number and one by
// object and kind, so that a batch of loads and its release find their slots
// without a node allocation or a pointer chase per handle. Both hold at most
// half their slots; a slot given up moves the later slots of its run back
// (no tombstones), so a probe always ends at the first free slot.
size_t Mix(uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

// Numbers are mixed too: issued in sequence, their own low bits would fill
// one long run of slots, and a removal walks its run to the end.
size_t NumberHome(jint number, size_t mask) { return Mix(static_cast<uint32_t>(number), mask); }

size_t NameHome(const void* object, HandleKind kind, size_t mask) {
  return Mix(reinterpret_cast<uintptr_t>(object) ^ (static_cast<uint64_t>(kind) << 59), mask);
}

const size_t kLeastSlots = 64;
const size_t kShrunkSlots = 4096;

struct Table {
  std::mutex lock;
  // Counts the removals of entries (bumped under the lock after each batch
  // of them): a lookup remembered by a thread at one count is still right
  // while the count has not moved, since a number maps to another object
  // only after its entry was removed.
  std::atomic<uint64_t> removals{0};
  std::vector<Entry> entries = std::vector<Entry>(kLeastSlots, Entry{0, HandleKind::Object, nullptr, 0});
  std::vector<Name> names = std::vector<Name>(kLeastSlots, Name{nullptr, HandleKind::Object, 0});
  size_t used = 0;
  jint next = 1;

  size_t EntryMask() const { return entries.size() - 1; }
  size_t NameMask() const { return names.size() - 1; }

  // The slot of `number`, or the free slot that ends its probe.
  size_t EntrySlot(jint number) const {
    size_t at = NumberHome(number, EntryMask());
    while (entries[at].number != 0 && entries[at].number != number) at = (at + 1) & EntryMask();
    return at;
  }
  size_t NameSlot(const void* object, HandleKind kind) const {
    size_t at = NameHome(object, kind, NameMask());
    while (names[at].number != 0 && (names[at].object != object || names[at].kind != kind))
      at = (at + 1) & NameMask();
    return at;
  }
  const Entry* Find(jint number) const {
    if (number == 0) return nullptr;
    const Entry& found = entries[EntrySlot(number)];
    return found.number != 0 ? &found : nullptr;
  }

  // Both tables rebuilt with `slots` slots (a power of two).
  void Resize(size_t slots) {
    const std::vector<Entry> oldEntries = std::move(entries);
    const std::vector<Name> oldNames = std::move(names);
    entries.assign(slots, Entry{0, HandleKind::Object, nullptr, 0});
    names.assign(slots, Name{nullptr, HandleKind::Object, 0});
    for (const Entry& entry : oldEntries)
      if (entry.number != 0) entries[EntrySlot(entry.number)] = entry;
    for (const Name& name : oldNames)
      if (name.number != 0) names[NameSlot(name.object, name.kind)] = name;
  }

  // Twice the slots, and the free slots of `number` and its name there;
  // out of line, so that the adds between two doublings stay short.
  __attribute__((noinline)) void Grow(jint number, const void* object, HandleKind kind, size_t& entryAt,
                                      size_t& nameAt) {
    Resize(entries.size() * 2);
    entryAt = EntrySlot(number);
    nameAt = NameSlot(object, kind);
  }

  // After removals: a table that the entries fill to less than an eighth
  // shrinks to a quarter's filling, so that its slots stay in the cache,
  // but not below kShrunkSlots, so that batches of up to a few thousand
  // handles issued and taken again do not rebuild it each time.
  void Shrink() {
    if (entries.size() <= kShrunkSlots || used * 8 >= entries.size()) return;
    size_t slots = kShrunkSlots;
    while (slots < used * 4) slots *= 2;
    Resize(slots);
  }

  // Enters a new number and its name in the free slots that ended their
  // probes (`entryAt`, `nameAt`); a table that would pass half its slots
  // grows first, and the slots are found again in the grown one.
  void Add(jint number, void* object, HandleKind kind, jint owner, size_t entryAt, size_t nameAt) {
    if ((used + 1) * 2 > entries.size()) Grow(number, object, kind, entryAt, nameAt);
    entries[entryAt] = Entry{number, kind, object, owner};
    names[nameAt] = Name{object, kind, number};
    ++used;
  }

  // Forgets the entry of `number` (which is in the table) and its name.
  void Erase(jint number) { EraseAt(EntrySlot(number)); }

  // Forgets the entry in slot `hole` (which holds one) and its name.
  void EraseAt(size_t hole) {
    const Entry gone = entries[hole];
    // Each later slot of the run whose home does not lie in the cyclic
    // range (free slot, its own position] moves back into the free slot.
    for (size_t at = (hole + 1) & EntryMask(); entries[at].number != 0; at = (at + 1) & EntryMask()) {
      const size_t home = NumberHome(entries[at].number, EntryMask());
      if (((at - home) & EntryMask()) >= ((at - hole) & EntryMask())) {
        entries[hole] = entries[at];
        hole = at;
      }
    }
    entries[hole].number = 0;
    hole = NameSlot(gone.object, gone.kind);
    for (size_t at = (hole + 1) & NameMask(); names[at].number != 0; at = (at + 1) & NameMask()) {
      const size_t home = NameHome(names[at].object, names[at].kind, NameMask());
      if (((at - home) & NameMask()) >= ((at - hole) & NameMask())) {
        names[hole] = names[at];
        hole = at;
      }
    }
    names[hole].number = 0;
    --used;
  }
};

Table& TheTable() {
  static Table* table = new Table;  // lives until the process ends
  return *table;
}

// The last lookups of a thread, by the low bits of the number: each native
// looks up its database, transaction or slot table again, and these
// answers save it the table's lock while no entry was removed since.
struct Remembered {
  jint number = 0;
  HandleKind kind = HandleKind::Object;
  void* object = nullptr;
  uint64_t removals = 0;
};
const size_t kRemembered = 8;
thread_local Remembered remembered[kRemembered];

Remembered& RememberedSlot(jint number) { return remembered[static_cast<uint32_t>(number) % kRemembered]; }

// The number of `object` of `kind`; the table's lock is held. `known` tells
// whether it had one already.
inline jint IssueLocked(Table& table, void* object, HandleKind kind, jint owner, bool& known) {
  // The probes that find no entry end at the free slots the new one takes.
  const size_t nameAt = table.NameSlot(object, kind);
  const Name& name = table.names[nameAt];
  known = name.number != 0;
  if (known) return name.number;
  jint number;
  size_t entryAt;
  do {  // positive numbers, skipping those still in use after a wrap
    number = table.next;
    table.next = table.next == INT32_MAX ? 1 : table.next + 1;
    entryAt = table.EntrySlot(number);
  } while (table.entries[entryAt].number != 0);
  table.Add(number, object, kind, owner, entryAt, nameAt);
  return number;
}

}  // namespace

jint IssueHandle(void* object, HandleKind kind, jint owner) {
  if (object == nullptr) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  bool known;
  return IssueLocked(table, object, kind, owner, known);
}

jint HandleOf(const void* object, HandleKind kind) {
  if (object == nullptr) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.names[table.NameSlot(object, kind)].number;
}

void IssueHandles(void* const* objects, size_t n, HandleKind kind, jint owner, jint* numbers, bool* known) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  // The objects' name slots are fetched together before the probes read them.
  for (size_t i = 0; i < n; ++i)
    if (objects[i] != nullptr) __builtin_prefetch(&table.names[NameHome(objects[i], kind, table.NameMask())]);
  for (size_t i = 0; i < n; ++i) {
    bool had = false;
    numbers[i] = objects[i] != nullptr ? IssueLocked(table, objects[i], kind, owner, had) : 0;
    if (known != nullptr) known[i] = had;
  }
}

void TakeHandles(const jint* numbers, size_t n, HandleKind kind, void** objects) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  for (size_t i = 0; i < n; ++i) {
    objects[i] = nullptr;
    if (numbers[i] == 0) continue;
    // One probe finds the entry and the slot it leaves.
    const size_t slot = table.EntrySlot(numbers[i]);
    const Entry& found = table.entries[slot];
    if (found.number == 0 || found.kind != kind) continue;
    objects[i] = found.object;
    table.EraseAt(slot);
  }
  table.removals.fetch_add(1, std::memory_order_release);
  table.Shrink();
}

void* LookupHandle(jint handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Table& table = TheTable();
  Remembered& slot = RememberedSlot(handle);
  if (slot.number == handle && slot.removals == table.removals.load(std::memory_order_acquire))
    return slot.kind == kind ? slot.object : nullptr;
  std::lock_guard<std::mutex> guard(table.lock);
  const Entry* found = table.Find(handle);
  if (found == nullptr) return nullptr;
  slot = Remembered{handle, found->kind, found->object, table.removals.load(std::memory_order_relaxed)};
  return found->kind == kind ? found->object : nullptr;
}

void ForgetHandle(jint handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.Find(handle) == nullptr) return;
  table.Erase(handle);
  table.removals.fetch_add(1, std::memory_order_release);
  table.Shrink();
}

void ForgetOwnedBy(jint owner) {
  if (owner == 0) return;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  // Erasing moves slots, so the numbers are gathered first.
  std::vector<jint> owned;
  for (const Entry& entry : table.entries)
    if (entry.number != 0 && entry.owner == owner) owned.push_back(entry.number);
  for (jint number : owned) table.Erase(number);
  table.removals.fetch_add(1, std::memory_order_release);
  table.Shrink();
}

bool OwnsDatabase(jint handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const Entry* found = table.Find(handle);
  return found != nullptr && found->kind == HandleKind::Database && found->owner == 0;
}

bool HasOwner(jint handle, jint owner) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const Entry* found = table.Find(handle);
  return found != nullptr && owner != 0 && found->owner == owner;
}

namespace {

// The objects that end with the handles they were made on.
struct Tracked {
  std::vector<jint> handles;
  std::function<void(JNIEnv*)> end;
};
std::mutex& TrackedLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::unordered_map<const void*, Tracked>& TrackedObjects() {
  static auto* tracked = new std::unordered_map<const void*, Tracked>;
  return *tracked;
}

}  // namespace

void TrackWithHandles(const void* object, std::initializer_list<jint> handles, std::function<void(JNIEnv*)> end) {
  Tracked entry{{}, std::move(end)};
  for (const jint handle : handles)
    if (handle != 0) entry.handles.push_back(handle);
  std::lock_guard<std::mutex> hold(TrackedLock());
  TrackedObjects()[object] = std::move(entry);
}

void Untrack(const void* object) {
  std::lock_guard<std::mutex> hold(TrackedLock());
  TrackedObjects().erase(object);
}

void EndTracked(JNIEnv* env, jint handle) {
  std::vector<std::function<void(JNIEnv*)>> ends;
  {
    std::lock_guard<std::mutex> hold(TrackedLock());
    auto& tracked = TrackedObjects();
    for (auto it = tracked.begin(); it != tracked.end();) {
      const auto& handles = it->second.handles;
      if (std::find(handles.begin(), handles.end(), handle) == handles.end()) {
        ++it;
        continue;
      }
      ends.push_back(std::move(it->second.end));
      it = tracked.erase(it);
    }
  }
  for (const auto& end : ends) end(env);
}

}  // namespace zrjbind
