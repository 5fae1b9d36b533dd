// The handle table of the binding: every kernel object that Java holds is a
// positive number issued here, tagged with its kind. A number that the table
// did not issue, or issued for another kind, maps to no object, so misuse
// from Java never reaches an address.
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zrjbind.h"

namespace zrjbind {
namespace {

struct Entry {
  void* object;
  HandleKind kind;
  jint owner;
};

struct KeyHash {
  size_t operator()(const std::pair<void*, HandleKind>& key) const {
    return std::hash<void*>()(key.first) ^ static_cast<size_t>(key.second);
  }
};

using Entries = std::unordered_map<jint, Entry>;
using Numbers = std::unordered_map<std::pair<void*, HandleKind>, jint, KeyHash>;

// The nodes of this many forgotten handles are kept for the next issues, so
// that a batch of loads and its release allocate nothing.
const size_t kSpareNodes = 4096;

struct Table {
  std::mutex lock;
  Entries entries;
  Numbers numbers;
  std::vector<Entries::node_type> spareEntries;
  std::vector<Numbers::node_type> spareNumbers;
  jint next = 1;
};

template <class Map, class Key, class Value>
void Insert(Map& map, std::vector<typename Map::node_type>& spare, const Key& key, const Value& value) {
  if (spare.empty()) {
    map.emplace(key, value);
    return;
  }
  typename Map::node_type node = std::move(spare.back());
  spare.pop_back();
  node.key() = key;
  node.mapped() = value;
  map.insert(std::move(node));
}

template <class Map>
void Spare(std::vector<typename Map::node_type>& spare, typename Map::node_type node) {
  if (!node.empty() && spare.size() < kSpareNodes) spare.push_back(std::move(node));
}

// Forgets the entry at `at` and its number; the entry after it.
Entries::iterator Erase(Table& table, Entries::iterator at) {
  Spare<Numbers>(table.spareNumbers, table.numbers.extract({at->second.object, at->second.kind}));
  const auto next = std::next(at);
  Spare<Entries>(table.spareEntries, table.entries.extract(at));
  return next;
}

Table& TheTable() {
  static Table* table = new Table;  // lives until the process ends
  return *table;
}

// The number of `object` of `kind`; the table's lock is held. `known` tells
// whether it had one already.
jint IssueLocked(Table& table, void* object, HandleKind kind, jint owner, bool& known) {
  auto found = table.numbers.find({object, kind});
  known = found != table.numbers.end();
  if (known) return found->second;
  jint number;
  do {  // positive numbers, skipping those still in use after a wrap
    number = table.next;
    table.next = table.next == INT32_MAX ? 1 : table.next + 1;
  } while (table.entries.count(number) != 0);
  Insert(table.entries, table.spareEntries, number, Entry{object, kind, owner});
  Insert(table.numbers, table.spareNumbers, std::make_pair(object, kind), number);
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

void IssueHandles(void* const* objects, size_t n, HandleKind kind, jint owner, jint* numbers, bool* known) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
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
    auto found = table.entries.find(numbers[i]);
    if (found == table.entries.end() || found->second.kind != kind) continue;
    objects[i] = found->second.object;
    Erase(table, found);
  }
}

void* LookupHandle(jint handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(handle);
  if (found == table.entries.end() || found->second.kind != kind) return nullptr;
  return found->second.object;
}

void ForgetHandle(jint handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(handle);
  if (found == table.entries.end()) return;
  Erase(table, found);
}

void ForgetOwnedBy(jint owner) {
  if (owner == 0) return;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second.owner == owner) {
      it = Erase(table, it);
    } else {
      ++it;
    }
  }
}

bool OwnsDatabase(jint handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(handle);
  return found != table.entries.end() && found->second.kind == HandleKind::Database && found->second.owner == 0;
}

}  // namespace zrjbind
