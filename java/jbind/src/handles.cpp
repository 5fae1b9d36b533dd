// The handle table of the binding: every kernel object that Java holds is a
// positive number issued here, tagged with its kind. A number that the table
// did not issue, or issued for another kind, maps to no object, so misuse
// from Java never reaches an address.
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

struct Table {
  std::mutex lock;
  std::unordered_map<jint, Entry> entries;
  std::unordered_map<std::pair<void*, HandleKind>, jint, KeyHash> numbers;
  jint next = 1;
};

Table& TheTable() {
  static Table* table = new Table;  // lives until the process ends
  return *table;
}

// The number of `object` of `kind`; the table's lock is held.
jint IssueLocked(Table& table, void* object, HandleKind kind, jint owner) {
  auto found = table.numbers.find({object, kind});
  if (found != table.numbers.end()) return found->second;
  jint number;
  do {  // positive numbers, skipping those still in use after a wrap
    number = table.next;
    table.next = table.next == INT32_MAX ? 1 : table.next + 1;
  } while (table.entries.count(number) != 0);
  table.entries.emplace(number, Entry{object, kind, owner});
  table.numbers.emplace(std::make_pair(object, kind), number);
  return number;
}

}  // namespace

jint IssueHandle(void* object, HandleKind kind, jint owner) {
  if (object == nullptr) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return IssueLocked(table, object, kind, owner);
}

void IssueHandles(void* const* objects, size_t n, HandleKind kind, jint owner, jint* numbers) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  for (size_t i = 0; i < n; ++i) numbers[i] = objects[i] != nullptr ? IssueLocked(table, objects[i], kind, owner) : 0;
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
    table.numbers.erase({found->second.object, found->second.kind});
    table.entries.erase(found);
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
  table.numbers.erase({found->second.object, found->second.kind});
  table.entries.erase(found);
}

void ForgetOwnedBy(jint owner) {
  if (owner == 0) return;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second.owner == owner) {
      table.numbers.erase({it->second.object, it->second.kind});
      it = table.entries.erase(it);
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
