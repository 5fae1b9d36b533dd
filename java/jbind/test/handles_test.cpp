// The handle table on its own: numbers issued in sequence and kept for the
// same object and kind, refused for another kind, gone once taken or
// forgotten, and every other entry still found while the table grows and
// entries leave it in any order.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <iterator>
#include <thread>
#include <vector>

#include "zrjbind.h"

namespace {

using zrjbind::HandleKind;

// Distinct addresses that stand for kernel objects (never dereferenced).
// The table is the process's own and a test leaves entries in it, so the
// memory stays until the process ends: freed, it could hold a real object
// of a later test, which the entry left would then make look as if it had
// a handle already (its load would give back a link it never took).
std::vector<char>& Objects(size_t n) {
  static std::deque<std::vector<char>> kept;
  kept.emplace_back(n * 16);
  return kept.back();
}

TEST(HandleTable, NumbersFollowTheObjectAndItsKind) {
  std::vector<char>& memory = Objects(3000);
  std::vector<void*> objects;
  for (size_t i = 0; i < 3000; ++i) objects.push_back(&memory[i * 16]);
  std::vector<jint> numbers(objects.size());
  {
    bool known[3000];
    zrjbind::IssueHandles(objects.data(), objects.size(), HandleKind::Object, 0, numbers.data(), known);
    for (size_t i = 0; i < objects.size(); ++i) {
      EXPECT_FALSE(known[i]) << i;
      if (i > 0) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
      }
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(zrjbind::IssueHandle(objects[i], HandleKind::Object), numbers[i]) << i;
    EXPECT_EQ(zrjbind::LookupHandle(numbers[i], HandleKind::Object), objects[i]) << i;
    EXPECT_EQ(zrjbind::LookupHandle(numbers[i], HandleKind::Transaction), nullptr) << i;
  }
  // The same address as another kind is another entry.
  const jint asSet = zrjbind::IssueHandle(objects[7], HandleKind::Set);
  EXPECT_EQ(asSet, numbers.back() + 1);
  EXPECT_EQ(zrjbind::LookupHandle(asSet, HandleKind::Set), objects[7]);
  EXPECT_EQ(zrjbind::LookupHandle(asSet, HandleKind::Object), nullptr);
  EXPECT_EQ(zrjbind::IssueHandle(nullptr, HandleKind::Object), 0);
  EXPECT_EQ(zrjbind::LookupHandle(0, HandleKind::Object), nullptr);
  EXPECT_EQ(zrjbind::LookupHandle(-numbers[3], HandleKind::Object), nullptr);

  // Every other number taken, with a repeated one, a number never issued
  // and one of another kind among them.
  std::vector<jint> taking;
  for (size_t i = 0; i < numbers.size(); i += 2) taking.push_back(numbers[i]);
  taking.push_back(numbers[0]);
  taking.push_back(asSet + 1000);
  taking.push_back(asSet);
  std::vector<void*> taken(taking.size());
  zrjbind::TakeHandles(taking.data(), taking.size(), HandleKind::Object, taken.data());
  for (size_t i = 0; i < numbers.size() / 2; ++i) EXPECT_EQ(taken[i], objects[i * 2]) << i;
  EXPECT_EQ(taken[taking.size() - 3], nullptr);
  EXPECT_EQ(taken[taking.size() - 2], nullptr);
  EXPECT_EQ(taken[taking.size() - 1], nullptr);
  EXPECT_EQ(zrjbind::LookupHandle(asSet, HandleKind::Set), objects[7]);
  for (size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(zrjbind::LookupHandle(numbers[i], HandleKind::Object), i % 2 == 0 ? nullptr : objects[i]) << i;
  // A taken object gets a fresh number; a kept one keeps its own.
  const jint again = zrjbind::IssueHandle(objects[0], HandleKind::Object);
  EXPECT_EQ(again, asSet + 1);
  EXPECT_EQ(zrjbind::IssueHandle(objects[1], HandleKind::Object), numbers[1]);
  zrjbind::ForgetHandle(again);
  zrjbind::ForgetHandle(again);  // a second time changes nothing
  EXPECT_EQ(zrjbind::LookupHandle(again, HandleKind::Object), nullptr);
  EXPECT_EQ(zrjbind::LookupHandle(numbers[1], HandleKind::Object), objects[1]);
  // All odd ones but the first taken: the table, grown for 3,000, gives up
  // slots and keeps the two left.
  std::vector<jint> rest;
  for (size_t i = 3; i < numbers.size(); i += 2) rest.push_back(numbers[i]);
  std::vector<void*> restTaken(rest.size());
  zrjbind::TakeHandles(rest.data(), rest.size(), HandleKind::Object, restTaken.data());
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(restTaken[i], objects[3 + 2 * i]) << i;
  EXPECT_EQ(zrjbind::LookupHandle(numbers[1], HandleKind::Object), objects[1]);
  EXPECT_EQ(zrjbind::IssueHandle(objects[1], HandleKind::Object), numbers[1]);
  EXPECT_EQ(zrjbind::LookupHandle(asSet, HandleKind::Set), objects[7]);
  EXPECT_EQ(zrjbind::IssueHandle(objects[7], HandleKind::Set), asSet);
  EXPECT_EQ(zrjbind::LookupHandle(numbers[5], HandleKind::Object), nullptr);
}

TEST(HandleTable, OwnedEntriesGoWithTheirOwner) {
  std::vector<char>& memory = Objects(400);
  const jint owner = zrjbind::IssueHandle(&memory[0], HandleKind::Database);
  const jint other = zrjbind::IssueHandle(&memory[16], HandleKind::Database);
  EXPECT_TRUE(zrjbind::OwnsDatabase(owner));
  std::vector<jint> owned, kept;
  for (size_t i = 2; i < 400; ++i) {
    const jint by = i % 3 == 0 ? other : owner;
    const jint number = zrjbind::IssueHandle(&memory[i * 16], HandleKind::Object, by);
    (by == owner ? owned : kept).push_back(number);
  }
  const jint child = zrjbind::IssueHandle(&memory[16 * 399 + 8], HandleKind::Database, owner);
  EXPECT_FALSE(zrjbind::OwnsDatabase(child));
  zrjbind::ForgetOwnedBy(owner);
  for (jint number : owned) EXPECT_EQ(zrjbind::LookupHandle(number, HandleKind::Object), nullptr) << number;
  for (jint number : kept) EXPECT_NE(zrjbind::LookupHandle(number, HandleKind::Object), nullptr) << number;
  EXPECT_EQ(zrjbind::LookupHandle(child, HandleKind::Database), nullptr);
  EXPECT_EQ(zrjbind::LookupHandle(owner, HandleKind::Database), &memory[0]);
  EXPECT_EQ(zrjbind::LookupHandle(other, HandleKind::Database), &memory[16]);
}

// Issues and removals in a random order, checked after each step against a
// plain map: a removal that loses or hides another entry shows here.
TEST(HandleTable, EntriesSurviveAnyOrderOfRemovals) {
  std::vector<char>& memory = Objects(2000);
  std::map<jint, void*> live;
  std::map<void*, jint> byObject;
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    void* object = &memory[(random() % 2000) * 16];
    const unsigned action = random() % 3;
    if (action < 2) {
      const jint number = zrjbind::IssueHandle(object, HandleKind::Object);
      auto found = byObject.find(object);
      if (found != byObject.end()) {
        ASSERT_EQ(number, found->second) << step;
      } else {
        ASSERT_EQ(live.count(number), 0u) << step;
        live[number] = object;
        byObject[object] = number;
      }
    } else if (!live.empty()) {
      auto victim = live.begin();
      std::advance(victim, random() % live.size());
      const jint number = victim->first;
      void* got = nullptr;
      zrjbind::TakeHandles(&number, 1, HandleKind::Object, &got);
      ASSERT_EQ(got, victim->second) << step;
      byObject.erase(victim->second);
      live.erase(victim);
    }
    if (step % 500 != 0) continue;
    for (const auto& entry : live)
      ASSERT_EQ(zrjbind::LookupHandle(entry.first, HandleKind::Object), entry.second) << step;
  }
  for (const auto& entry : live) EXPECT_EQ(zrjbind::LookupHandle(entry.first, HandleKind::Object), entry.second);
  // All but three taken in one call: the table gives up slots and keeps
  // the three, and issues on from there.
  ASSERT_GT(live.size(), 100u);
  std::vector<jint> leaving;
  for (const auto& entry : live) leaving.push_back(entry.first);
  const std::vector<jint> staying(leaving.end() - 3, leaving.end());
  leaving.resize(leaving.size() - 3);
  std::vector<void*> gone(leaving.size());
  zrjbind::TakeHandles(leaving.data(), leaving.size(), HandleKind::Object, gone.data());
  for (size_t i = 0; i < leaving.size(); ++i) {
    EXPECT_EQ(gone[i], live[leaving[i]]) << i;
    EXPECT_EQ(zrjbind::LookupHandle(leaving[i], HandleKind::Object), nullptr) << i;
  }
  for (jint number : staying) {
    EXPECT_EQ(zrjbind::LookupHandle(number, HandleKind::Object), live[number]) << number;
    EXPECT_EQ(zrjbind::IssueHandle(live[number], HandleKind::Object), number) << number;
  }
  EXPECT_EQ(zrjbind::LookupHandle(zrjbind::IssueHandle(gone[0], HandleKind::Object), HandleKind::Object), gone[0]);
}

// A thread answers the numbers it looked up last without the table's lock:
// each way an entry leaves the table must end those answers, whether the
// thread that looked it up or another one removes it.
TEST(HandleTable, AnEntryRemovedIsNotFoundByAThreadThatLookedItUpBefore) {
  enum class Removal { Forget, Take, Owner };
  const struct {
    Removal removal;
    bool otherThread;
  } cases[] = {{Removal::Forget, false}, {Removal::Forget, true}, {Removal::Take, false},
               {Removal::Take, true},    {Removal::Owner, false}, {Removal::Owner, true}};
  for (const auto& c : cases) {
    std::vector<char>& memory = Objects(3);
    const jint owner = zrjbind::IssueHandle(&memory[0], HandleKind::Database);
    const jint number = zrjbind::IssueHandle(&memory[16], HandleKind::SlotTable, owner);
    const jint kept = zrjbind::IssueHandle(&memory[32], HandleKind::SlotTable);
    // Looked up twice, so that the second answer is the remembered one.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(zrjbind::LookupHandle(number, HandleKind::SlotTable), &memory[16]);
      ASSERT_EQ(zrjbind::LookupHandle(number, HandleKind::Set), nullptr);
      ASSERT_EQ(zrjbind::LookupHandle(kept, HandleKind::SlotTable), &memory[32]);
    }
    auto remove = [&] {
      void* taken = nullptr;
      switch (c.removal) {
        case Removal::Forget: zrjbind::ForgetHandle(number); break;
        case Removal::Take: zrjbind::TakeHandles(&number, 1, HandleKind::SlotTable, &taken); break;
        case Removal::Owner: zrjbind::ForgetOwnedBy(owner); break;
      }
    };
    if (c.otherThread)
      std::thread(remove).join();
    else
      remove();
    const int at = static_cast<int>(&c - cases);
    EXPECT_EQ(zrjbind::LookupHandle(number, HandleKind::SlotTable), nullptr) << at;
    EXPECT_EQ(zrjbind::LookupHandle(kept, HandleKind::SlotTable), &memory[32]) << at;
    // Another thread that never looked the number up finds it gone too.
    void* seen = &memory[0];
    std::thread([&] { seen = zrjbind::LookupHandle(number, HandleKind::SlotTable); }).join();
    EXPECT_EQ(seen, nullptr) << at;
  }
}

}  // namespace
