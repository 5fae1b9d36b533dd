// The container framework: the bases' answers, the parts of an entry taken
// through the callbacks, the negated comparison, the one-entry container,
// the MemFile view and the differ with a diff list of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "zrcontainer.h"
#include "zrmemfile.h"

namespace {

// ---- Fixtures: a container of ints in insertion order, its iterator, and
// a diff list over a vector.

int compareCalls = 0;

// The sign tells how the key sorts against the element, not the reverse: key 3 against element 7
// gives -1. Key and order results are the same here because an int has no further part to sort by.
// Each call is counted for the budget test.
int CompareInts(ZrVContainer*, int* keyResult, int* orderResult, const ZrVIterator*, const void* key,
                const void*, const void* element, ZrVParameter*) {
  ++compareCalls;
  int k = *static_cast<const int*>(key);
  int e = *static_cast<const int*>(element);
  *keyResult = *orderResult = k < e ? -1 : (k > e ? 1 : 0);
  return 0;
}

// Keeps duplicates and insertion order. Every change to values has to be followed by an update of
// count_, which the base class holds separately.
class IntList : public ZrVContainer {
 public:
  // The constructor parameter hides the member of the same name, which is why the body writes
  // this->values.
  IntList(std::initializer_list<int> values = {}) : ZrVContainer(sizeof(int), 0), values(values) {
    SetCompareFunction(CompareInts);
    count_ = static_cast<uint32_t>(this->values.size());
  }
  // Appends the source's key; records the parameter's side bit.
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t,
                    ZrVParameter* parameter) override {
    int status = 0;
    const void* entry = source->GetEntry(status, sourceParameter);
    if (status < 0) return status;
    const void* key = nullptr;
    // The key is taken through the source's own callbacks instead of casting the entry, so entries
    // with a different layout can be appended too.
    status = source->GetEntryParts(entry, nullptr, &key, nullptr, nullptr, sourceParameter);
    if (status < 0) return status;
    values.push_back(*static_cast<const int*>(key));
    // 99 stands for a missing parameter. It is neither 0 nor 1, so the side checks in RunDiffCase
    // fail if an insert comes without one.
    sides.push_back(parameter != nullptr ? parameter->GetFlagWord() : 99);
    count_ = static_cast<uint32_t>(values.size());
    return 0;
  }
  // Replaces the contents but leaves sides alone, and an iterator already standing on the list
  // keeps its old index.
  void Set(const std::vector<int>& list) {
    values = list;
    count_ = static_cast<uint32_t>(values.size());
  }
  // Sorts a copy, so the insertion order and any iterator on the list are not disturbed.
  std::vector<int> Sorted() const {
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<int> values;
  std::vector<uint32_t> sides;
};

// status_ carries the state: index_ counts only while it is 0. First and Next go through Stand to
// reach an entry, and GetEntry refuses to hand one out while the status is negative.
class IntListIterator : public ZrVIterator {
 public:
  explicit IntListIterator(IntList* list) : ZrVIterator(nullptr, list) {}
  // An empty list stays before the first entry instead of going behind the last.
  int First() override { return status_ = List()->values.empty() ? ERR_ZR_ITERATOR_BEFORE_FIRST : Stand(0); }
  int Next() override {
    // Next on a fresh iterator acts like First, except on an empty list, where Stand(0) ends
    // behind the last entry.
    if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) return Stand(0);
    // Once behind the last entry, the iterator stays there until First is called.
    if (status_ != 0) return status_;
    return Stand(index_ + 1);
  }
  const void* GetEntry(int& status, ZrVParameter*) const override {
    status = status_;
    // The pointer leads into the vector itself, so an insert into the list or a Set can make it
    // invalid.
    return status_ < 0 ? nullptr : &List()->values[index_];
  }

 private:
  // The cast is unchecked: the iterator has to be bound to an IntList before any of its moves.
  IntList* List() const { return static_cast<IntList*>(container_); }
  int Stand(size_t index) {
    index_ = index;
    return status_ = index < List()->values.size() ? 0 : ERR_ZR_ITERATOR_BEHIND_LAST;
  }
  size_t index_ = 0;
};

// value has to stay the first member, because the address of the entry also serves as the address
// of its key.
struct Pending {
  int value;
  int32_t counter;
};

// Holds the elements that have not yet found their partner in the other input. The sign of the
// counter tells the side: an entry starts at 1 when bit 0 of the flag word is set and at -1
// otherwise.
class VectorDiffList : public ZrDiffListIteratorInterface {
 public:
  VectorDiffList() : ZrDiffListIteratorInterface(&container_) {}
  int First() override {
    index_ = 0;
    return status_ = entries.empty() ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0;
  }
  // A hit makes the entry current, so that GetCounter and DeleteElement then work on it. A miss
  // leaves the position and the status as they were.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t,
                    ZrVParameter*) override {
    int status = 0;
    const int* key = static_cast<const int*>(source->GetKey(status, sourceParameter));
    if (status < 0) return status;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].value == *key) {
        index_ = i;
        return status_ = 0;
      }
    }
    return ERR_ZR_CONTAINER_NO_ENTRY;  // the second form of not found
  }
  // Appends without looking for an equal value and without moving the current position, so a
  // caller that wants one entry per value has to search first. The parameter must not be null,
  // since its flag word gives the side.
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t,
                    ZrVParameter* parameter) override {
    int status = 0;
    const int* key = static_cast<const int*>(source->GetKey(status, sourceParameter));
    if (status < 0) return status;
    entries.push_back({*key, (parameter->GetFlagWord() & 1) != 0 ? 1 : -1});
    ++inserts;
    return 0;
  }
  // Removes the current entry. Behind it the others move up, so index_ would now mean another
  // entry; the status goes back to before the first, and a new First or search is needed before
  // the next access.
  int DeleteElement(uint16_t, ZrVParameter*) override {
    if (status_ != 0) return status_;
    entries.erase(entries.begin() + static_cast<long>(index_));
    return status_ = ERR_ZR_ITERATOR_BEFORE_FIRST;
  }
  const void* GetEntry(int& status, ZrVParameter*) const override {
    status = status_;
    return status_ < 0 ? nullptr : &entries[index_];
  }
  // Hands out the counter inside the entry, so the caller changes it in place. The pointer holds
  // only until the next insert or delete.
  int32_t* GetCounter() override { return status_ < 0 ? nullptr : &entries[index_].counter; }

  std::vector<Pending> entries;
  int inserts = 0;

 private:
  ZrVContainer container_{sizeof(Pending), 0};  // key: the value at the entry's start
  size_t index_ = 0;
};

// ---- The bases

TEST(Container, BaseOperationsAreNotProvided) {
  ZrVContainer container(4, 0);
  ZrVIterator iterator(nullptr, &container);
  EXPECT_EQ(container.Clone(nullptr), nullptr);
  EXPECT_EQ(container.GetType(), 0);
  uint32_t removed = 5;
  EXPECT_EQ(container.Clear(nullptr, &removed, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(container.SearchElement(&iterator, nullptr, 0, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(container.InsertElement(&iterator, nullptr, 0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(container.DeleteElement(&iterator, nullptr, 0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  int entry = 0;
  // Without an override, an entry and its element are the same address.
  EXPECT_EQ(container.GetElementOfEntry(&entry), &entry);
  EXPECT_EQ(container.CreateIterator(nullptr), nullptr);
  EXPECT_EQ(container.GetCount(), 0u);

  EXPECT_EQ(iterator.GetType(), 0);
  EXPECT_EQ(iterator.Clone(nullptr), nullptr);
  EXPECT_EQ(iterator.First(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.Next(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.Prior(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.Last(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.SearchElement(&iterator, nullptr, 0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.InsertElement(&iterator, nullptr, 0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.UpdateElement(&iterator, nullptr, 0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.DeleteElement(0, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  int status = 0;
  EXPECT_EQ(iterator.GetEntry(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_NOT_IMPLEMENTED);
  // Reset so that the check after GetKey cannot pass on the status left by GetEntry.
  status = 0;
  EXPECT_EQ(iterator.GetKey(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(iterator.GetFlags(status, nullptr), 0u);

  ZrVParameter parameter;
  EXPECT_EQ(parameter.GetType(), 0);
  EXPECT_EQ(parameter.GetPosition(), nullptr);
  EXPECT_EQ(parameter.GetFlagWord(), 0u);
  parameter.SetPosition(&entry);
  parameter.SetFlagWord(1);
  ZrVParameter copy(parameter);
  EXPECT_EQ(copy.GetPosition(), &entry);
}

TEST(Container, IteratorStatusFollowsItsContainer) {
  ZrVContainer container(4, 0);
  ZrVIterator iterator(nullptr);
  EXPECT_EQ(iterator.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
  EXPECT_EQ(iterator.GetContainer(), nullptr);
  // Assigning a container binds the iterator and puts it before the first entry, without standing
  // on anything yet.
  iterator = &container;
  EXPECT_EQ(iterator.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  ZrVIterator copy(iterator);
  EXPECT_EQ(copy.GetContainer(), &container);
  EXPECT_EQ(copy.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  iterator.Destroy();
  EXPECT_EQ(iterator.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
  EXPECT_EQ(iterator.GetContainer(), nullptr);
  // Assignment takes over the missing container too, so copy loses its earlier binding.
  copy = iterator;
  EXPECT_EQ(copy.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
  copy.SetContainer(&container);
  EXPECT_EQ(copy.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  copy.SetContainer(nullptr);
  EXPECT_EQ(copy.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
  ZrVIterator unbound(nullptr, nullptr);
  EXPECT_EQ(unbound.GetStatus(), ERR_ZR_ITERATOR_UNBOUND);
}

// ---- Parts of an entry

std::string calls;
// Each test case sets these three, and the callbacks below report them, so a failure can be placed
// at any one part.
int keyStatus = 0;
int flagsStatus = 0;
int dataStatus = 0;
const int kData = 42;

// Logs its letter and returns the element even when the status is an error; the test therefore
// looks at the key only where keyStatus is 0.
const void* RecordKey(ZrVContainer*, const void* element, int* status, ZrVParameter*) {
  calls += "k";
  *status = keyStatus;
  return element;
}
const void* RecordData(ZrVContainer*, const void*, int* status, ZrVParameter*) {
  calls += "d";
  *status = dataStatus;
  return &kData;
}
uint32_t RecordFlags(ZrVContainer*, const void*, int* status, ZrVParameter*) {
  calls += "f";
  *status = flagsStatus;
  return 7;
}

// Entries carry a 4-byte header before their element.
class HeaderContainer : public ZrVContainer {
 public:
  HeaderContainer() : ZrVContainer(4, 0) {}
  // Steps over the header; a null entry has no element, which the test uses for its missing
  // element case.
  const void* GetElementOfEntry(const void* entry) const override {
    return entry == nullptr ? nullptr : static_cast<const char*>(entry) + 4;
  }
};

TEST(Container, EntryPartsComeInOrderAndStopAtTheFirstError) {
  HeaderContainer container;
  container.SetKeyFunction(RecordKey);
  container.SetDataFunction(RecordData);
  container.SetFlagsFunction(RecordFlags);
  ZrVIterator iterator(nullptr, &container);
  char entry[8] = {0};
  // The letters show the order key, flags, data, although data comes before flags in the argument
  // list. A key status of -7 leaves just "k", and a flags status of -8 leaves "kf". Data comes
  // last, so an entry without data still delivers its key and flags.
  struct Case {
    int keyStatus, flagsStatus, dataStatus;
    bool askElement, askKey, askData, askFlags;
    const char* calls;
    int result;
  } cases[] = {
      {0, 0, 0, true, true, true, true, "kfd", 0},
      {0, 0, ERR_ZR_ELEMENT_NO_DATA, true, true, true, true, "kfd", ERR_ZR_ELEMENT_NO_DATA},
      {-7, 0, 0, true, true, true, true, "k", -7},
      {0, -8, 0, false, true, true, true, "kf", -8},
      {0, 0, 0, false, false, true, false, "d", 0},
      {0, 0, 0, true, false, false, false, "", 0},
      {0, 0, 0, false, false, false, false, "", 0},
  };
  for (const Case& c : cases) {
    calls.clear();
    keyStatus = c.keyStatus;
    flagsStatus = c.flagsStatus;
    dataStatus = c.dataStatus;
    const void* element = nullptr;
    const void* key = nullptr;
    const void* data = nullptr;
    uint32_t flags = 0;
    // A null pointer means that the part is not asked for, and its callback must then not run.
    int result = iterator.GetEntryParts(entry, c.askElement ? &element : nullptr, c.askKey ? &key : nullptr,
                                        c.askData ? &data : nullptr, c.askFlags ? &flags : nullptr, nullptr);
    EXPECT_EQ(result, c.result) << c.calls;
    EXPECT_EQ(calls, c.calls);
    // The element is checked even where the key fails, since it is delivered before the first
    // callback.
    if (c.askElement) {
      EXPECT_EQ(element, entry + 4);
    }
    if (c.askKey && c.keyStatus == 0) {
      EXPECT_EQ(key, entry + 4);
    }
    if (std::string(c.calls) == "kfd") {
      EXPECT_EQ(flags, 7u);
      EXPECT_EQ(data, &kData);
    }
  }

  // No element for the entry: an error only when the element is asked.
  const void* element = nullptr;
  const void* key = nullptr;
  calls.clear();
  EXPECT_EQ(iterator.GetEntryParts(nullptr, &element, &key, nullptr, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  // With no element to work on, the key callback is skipped and the call still counts as a
  // success, so 0 does not prove that a key was delivered.
  EXPECT_EQ(iterator.GetEntryParts(nullptr, nullptr, &key, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(calls, "");
  // A missing callback.
  container.SetDataFunction(nullptr);
  const void* data = nullptr;
  EXPECT_EQ(iterator.GetEntryParts(entry, nullptr, &key, &data, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  // Without a container nothing happens.
  ZrVIterator unbound(nullptr);
  // The result is 0 here as well, even though the data callback was just removed from the
  // container.
  EXPECT_EQ(unbound.GetEntryParts(entry, &element, &key, &data, nullptr, nullptr), 0);
}

TEST(Container, DefaultCallbacksOfTheBase) {
  ZrVContainer container(4, 0);
  ZrVIterator iterator(nullptr, &container);
  int element = 9;
  const void* key = nullptr;
  // Starts as a real address, so the null expected below has to be written by the call.
  const void* data = &kData;
  uint32_t flags = 0;
  // Missing data is reported as the result, yet key and flags are filled in all the same: the key
  // is the element itself and the flags are 1.
  EXPECT_EQ(iterator.GetEntryParts(&element, nullptr, &key, &data, &flags, nullptr), ERR_ZR_ELEMENT_NO_DATA);
  EXPECT_EQ(key, &element);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(flags, 1u);
  int copy = 0;
  // The default fill copies the element's 4 bytes into the target.
  EXPECT_EQ(container.GetFillFunction()(&container, &copy, &iterator, &element, nullptr, nullptr), 0);
  EXPECT_EQ(copy, 9);
  EXPECT_EQ(container.GetReleaseFunction(), nullptr);
  int keyResult = 5;
  int orderResult = 5;
  // copy and element lie at different addresses with the same content, so a result of 0 shows that
  // the contents are compared.
  EXPECT_EQ(container.GetCompareFunction()(&container, &keyResult, &orderResult, &iterator, &copy, nullptr,
                                           &element, nullptr),
            0);
  EXPECT_EQ(keyResult, 0);
  EXPECT_EQ(orderResult, 0);
}

// ---- The comparison of two iterators

int AlwaysBefore(ZrVContainer*, int* keyResult, int* orderResult, const ZrVIterator*, const void*,
                 const void* data, const void*, ZrVParameter*) {
  *keyResult = -3;
  *orderResult = data == nullptr ? -5 : INT_MIN;
  return 0;
}

TEST(Container, CompareElementTellsHowThisElementSortsAgainstTheOther) {
  IntList mine{7};
  IntList theirs{3};
  IntListIterator a(&mine);
  IntListIterator b(&theirs);
  int keyResult = 0;
  int orderResult = 0;
  // Neither iterator stands on an entry here, and below only one does. The comparison needs both
  // and otherwise returns the status of the one that is missing.
  EXPECT_EQ(a.CompareElement(&b, nullptr, keyResult, orderResult, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);
  a.First();
  EXPECT_EQ(a.CompareElement(&b, nullptr, keyResult, orderResult, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);
  b.First();
  // The compare function gets the other's key, 3, and this element, 7, and returns -1. Negating
  // that gives 1, the order of this element against the other.
  EXPECT_EQ(a.CompareElement(&b, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(orderResult, 1);  // 7 sorts after 3
  EXPECT_EQ(keyResult, 1);
  EXPECT_EQ(b.CompareElement(&a, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(orderResult, -1);

  // Both results are negated; the other's missing data counts as none.
  mine.SetCompareFunction(AlwaysBefore);
  // The function set on a's container is the one used. It returns -3 and, as b has no data, -5, so
  // 3 and 5 come back.
  EXPECT_EQ(a.CompareElement(&b, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(keyResult, 3);
  EXPECT_EQ(orderResult, 5);
  int key = 1;
  // This probe has data, which makes AlwaysBefore return INT_MIN, a value whose plain negation
  // does not fit into an int.
  ZrOneEntryContainer probe(&key, &kData, 0);
  ZrOneEntryIterator withData(&probe, nullptr);
  EXPECT_EQ(a.CompareElement(&withData, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_GT(orderResult, 0);  // INT_MIN negated without overflow
  mine.SetCompareFunction(nullptr);
  EXPECT_EQ(a.CompareElement(&b, nullptr, keyResult, orderResult, nullptr), ERR_ZR_NOT_IMPLEMENTED);
}

// ---- The one-entry container

TEST(OneEntry, StatusMoves) {
  int key = 5;
  // With a key the iterator stands on the entry from the start, without a call to First. A null
  // key means no entry, so First and Last end on either side of nothing.
  struct Case {
    const void* key;
    int start;
    int first, last;
  } cases[] = {{&key, 0, 0, 0}, {nullptr, ERR_ZR_ITERATOR_BEFORE_FIRST, ERR_ZR_ITERATOR_BEFORE_FIRST,
                                 ERR_ZR_ITERATOR_BEHIND_LAST}};
  for (const Case& c : cases) {
    ZrOneEntryContainer container(c.key, nullptr, 3);
    EXPECT_EQ(container.GetType(), 4);
    ZrOneEntryIterator iterator(&container, nullptr);
    EXPECT_EQ(iterator.GetType(), 4);
    EXPECT_EQ(iterator.GetStatus(), c.start);
    EXPECT_EQ(iterator.First(), c.first);
    EXPECT_EQ(iterator.Last(), c.last);
  }

  ZrOneEntryContainer container(&key, nullptr, 3);
  ZrOneEntryIterator iterator(&container, nullptr);
  // The steps share one iterator and build on each other: from the entry to behind it, back over
  // the entry to before it, and onto the entry again. A further move past either end stays there.
  struct Step {
    int (ZrOneEntryIterator::*move)();
    int status;
  } steps[] = {
      {&ZrOneEntryIterator::Next, ERR_ZR_ITERATOR_BEHIND_LAST},   {&ZrOneEntryIterator::Next, ERR_ZR_ITERATOR_BEHIND_LAST},
      {&ZrOneEntryIterator::Prior, 0},                            {&ZrOneEntryIterator::Prior, ERR_ZR_ITERATOR_BEFORE_FIRST},
      {&ZrOneEntryIterator::Prior, ERR_ZR_ITERATOR_BEFORE_FIRST}, {&ZrOneEntryIterator::Next, 0},
  };
  for (const Step& s : steps) EXPECT_EQ((iterator.*s.move)(), s.status);

  // Without an entry there is nothing between before and behind.
  ZrOneEntryContainer empty(nullptr, nullptr, 0);
  ZrOneEntryIterator none(&empty, nullptr);
  EXPECT_EQ(none.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(none.Prior(), ERR_ZR_ITERATOR_BEFORE_FIRST);
}

TEST(OneEntry, EntryKeyDataAndFlags) {
  int key = 5;
  ZrOneEntryContainer container(&key, &kData, 0x30);
  ZrOneEntryIterator iterator(&container, nullptr);
  int status = -1;
  // The entry is the caller's own pointer, not a copy, so key has to outlive the container.
  EXPECT_EQ(iterator.GetEntry(status, nullptr), &key);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(iterator.GetKey(status, nullptr), &key);
  EXPECT_EQ(iterator.GetDat(status, nullptr), &kData);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(iterator.GetFlags(status, nullptr), 0x30u);
  const void* k = nullptr;
  const void* d = nullptr;
  uint32_t f = 0;
  EXPECT_EQ(iterator.GetEntryParts(&key, nullptr, &k, &d, &f, nullptr), 0);
  EXPECT_EQ(k, &key);
  EXPECT_EQ(d, &kData);
  EXPECT_EQ(f, 0x30u);

  // Behind the entry, data is refused with the position's status, not with the one for missing
  // data that the key-only container gives below.
  iterator.Next();
  EXPECT_EQ(iterator.GetEntry(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(iterator.GetDat(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ITERATOR_BEHIND_LAST);

  ZrOneEntryContainer keyOnly(&key, nullptr, 0);
  ZrOneEntryIterator plain(&keyOnly, nullptr);
  EXPECT_EQ(plain.GetDat(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ELEMENT_NO_DATA);

  ZrOneEntryIterator result(&keyOnly, nullptr);
  // The search does not find even the container's own key. The result iterator, which stood on the
  // entry, is moved behind it, and passing none is allowed.
  EXPECT_EQ(keyOnly.SearchElement(&plain, nullptr, 0, nullptr, &result), ERR_ZR_CONTAINER_NOT_FOUND);
  EXPECT_EQ(result.GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(keyOnly.SearchElement(&plain, nullptr, 0, nullptr, nullptr), ERR_ZR_CONTAINER_NOT_FOUND);
}

// ---- The MemFile view

TEST(MemFileView, WalksEntriesFromTheFilesPosition) {
  MemFile file;
  const unsigned char bytes[] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
  file.Put(bytes, 0, sizeof bytes);
  // The seek comes before the view is built, as the file's position decides where the first entry
  // lies: entries of 3 bytes then start at 1, 4 and 7.
  file.Seek(1, 0, nullptr);
  ZrMemFileContainer view(&file, 3, 3);
  EXPECT_EQ(view.GetCount(), 3u);
  EXPECT_EQ(view.GetElementSize(), 3u);
  ZrMemFileIterator iterator(&view);
  EXPECT_EQ(iterator.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  int status = 0;
  const unsigned char* expected[] = {bytes + 1, bytes + 4, bytes + 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i == 0 ? iterator.First() : iterator.Next(), 0) << i;
    const unsigned char* entry = static_cast<const unsigned char*>(iterator.GetEntry(status, nullptr));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::memcmp(entry, expected[i], 3), 0) << i;
    // The key begins where the entry begins.
    EXPECT_EQ(iterator.GetKey(status, nullptr), entry);
    EXPECT_EQ(file.GetPosition(), 1 + 3 * i);  // the view moves the file
  }
  EXPECT_EQ(iterator.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(iterator.GetEntry(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(iterator.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);

  // With no entries, First stays before the first and Next goes straight behind the last.
  ZrMemFileContainer empty(&file, 3, 0);
  ZrMemFileIterator none(&empty);
  EXPECT_EQ(none.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(none.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);

  // Entries that the file does not hold completely are not stood on.
  file.Seek(9, 0, nullptr);
  ZrMemFileContainer pastTheEnd(&file, 3, 2);
  ZrMemFileIterator cut(&pastTheEnd);
  // Only the bytes at 9 and 10 are left, one too few for an entry of 3, so First fails although
  // the view announces two entries.
  EXPECT_EQ(cut.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  file.Seek(6, 0, nullptr);  // entries at 6 and 9 of 11 bytes
  ZrMemFileContainer lastCut(&file, 3, 2);
  ZrMemFileIterator second(&lastCut);
  EXPECT_EQ(second.First(), 0);
  EXPECT_EQ(second.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
}

TEST(MemFileView, ComparesEntriesByteByByteUnsigned) {
  MemFile left;
  MemFile right;
  // The second entries first differ at 0x80 against 0x7F, and that byte decides; the later 0
  // against 9 no longer counts. As signed bytes, 0x80 would be negative and sort the other way.
  const unsigned char a[] = {1, 2, 3, 1, 0x80, 0};
  const unsigned char b[] = {1, 2, 3, 1, 0x7F, 9};
  left.Put(a, 0, sizeof a);
  right.Put(b, 0, sizeof b);
  ZrMemFileContainer viewA(&left, 3, 2);
  ZrMemFileContainer viewB(&right, 3, 2);
  ZrMemFileIterator x(&viewA);
  ZrMemFileIterator y(&viewB);
  // Both start at 7, so the zeros expected for equal entries have to be written by the call.
  int keyResult = 7;
  int orderResult = 7;
  EXPECT_EQ(x.CompareElement(&y, nullptr, keyResult, orderResult, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);
  x.First();
  y.First();
  EXPECT_EQ(x.CompareElement(&y, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(keyResult, 0);
  EXPECT_EQ(orderResult, 0);
  x.Next();
  y.Next();
  EXPECT_EQ(x.CompareElement(&y, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(keyResult, 1);  // 0x80 after 0x7F
  EXPECT_EQ(orderResult, 1);
  EXPECT_EQ(y.CompareElement(&x, nullptr, keyResult, orderResult, nullptr), 0);
  EXPECT_EQ(orderResult, -1);
}

// ---- The differ

struct DiffCase {
  // onlyInA and onlyInB have to be listed in ascending order, because they are compared with
  // sorted outputs. result is 1 when the inputs differ and 0 when they hold the same elements
  // equally often.
  std::vector<int> a, b;
  double ratio;
  int result;
  std::vector<int> onlyInA, onlyInB;
};

void RunDiffCase(const DiffCase& c) {
  IntList a;
  a.Set(c.a);
  IntList b;
  b.Set(c.b);
  IntList onlyInA;
  IntList onlyInB;
  // The inputs are passed without being positioned; Diff calls First on them itself.
  IntListIterator ia(&a);
  IntListIterator ib(&b);
  VectorDiffList list;
  ZrVContainerDiffer differ;
  EXPECT_EQ(differ.diffList, nullptr);
  differ.diffList = &list;
  EXPECT_EQ(differ.Diff(&ia, &ib, &onlyInA, &onlyInB, c.ratio), c.result);
  // Sorted, since the order in which Diff writes the differences is left open.
  EXPECT_EQ(onlyInA.Sorted(), c.onlyInA);
  EXPECT_EQ(onlyInB.Sorted(), c.onlyInB);
  // Whatever was still pending has to be moved to the outputs and deleted from the list by the
  // end.
  EXPECT_TRUE(list.entries.empty());
  // Elements of the first input arrive with flag word 0 and those of the second with 1.
  for (uint32_t side : onlyInA.sides) EXPECT_EQ(side, 0u);
  for (uint32_t side : onlyInB.sides) EXPECT_EQ(side, 1u);
}

TEST(Differ, MultisetDifferencesOfTwoInputs) {
  // The ratio may change how the work is split but not the differences. Duplicates count one by
  // one: {1, 1, 2} against {1, 2, 2} leaves a single 1 on one side and a single 2 on the other.
  const DiffCase cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 1.0, 0, {}, {}},
      {{1, 2, 3}, {3, 1, 2}, 1.0, 0, {}, {}},
      {{1, 2, 3}, {1, 3, 4}, 1.0, 1, {2}, {4}},
      {{1, 2, 3}, {1, 3, 4}, 0.0, 1, {2}, {4}},  // everything through the list
      {{1, 2, 3}, {1, 3, 4}, 1e12, 1, {2}, {4}}, // unlimited
      {{1, 1, 2}, {1, 2, 2}, 1.0, 1, {1}, {2}},
      {{5, 5, 5}, {5}, 1.0, 1, {5, 5}, {}},
      {{}, {5, 6}, 1.0, 1, {}, {5, 6}},
      {{7, 8}, {}, 1.0, 1, {7, 8}, {}},
      {{}, {}, 1.0, 0, {}, {}},
      {{1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}, 0.5, 1, {}, {0}},
      {{9, 8, 7, 6}, {6, 7, 8, 9, 10}, 2.0, 1, {}, {10}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "a has " << c.a.size() << ", b " << c.b.size() << ", ratio " << c.ratio);
    RunDiffCase(c);
  }
}

TEST(Differ, BudgetLimitsTheComparisonsInStep) {
  std::vector<int> a;
  std::vector<int> b;
  for (int i = 0; i < 20; ++i) {
    a.push_back(i);
    b.push_back(100 + i);  // every comparison differs
  }
  // For 20 elements a side, 0.25 allows 5 comparisons and 0.5 allows 10. 0.01 would come to 0.2,
  // but 10 are expected there, while zero and negative ratios allow none. Above that, the 20 pairs
  // themselves are the limit.
  struct Case {
    double ratio;
    int compares;
  } cases[] = {{0.0, 0}, {-1.0, 0}, {0.01, 10}, {0.25, 5}, {0.5, 10}, {1.0, 20}, {5e9, 20}};
  for (const Case& c : cases) {
    IntList la;
    la.Set(a);
    la.SetCompareFunction(CompareInts);
    IntList lb;
    lb.Set(b);
    IntList onlyInA;
    IntList onlyInB;
    IntListIterator ia(&la);
    IntListIterator ib(&lb);
    VectorDiffList list;
    ZrVContainerDiffer differ;
    differ.diffList = &list;
    // The counter is global and has to be cleared for each case. VectorDiffList compares its
    // values directly, so only comparisons of the two inputs are counted.
    compareCalls = 0;
    EXPECT_EQ(differ.Diff(&ia, &ib, &onlyInA, &onlyInB, c.ratio), 1);
    EXPECT_EQ(compareCalls, c.compares) << c.ratio;
    EXPECT_EQ(onlyInA.Sorted(), a);
    EXPECT_EQ(onlyInB.Sorted(), b);
  }
}

TEST(Differ, ErrorsEndTheWalk) {
  IntList a{1, 2};
  IntList b{1, 3};
  IntListIterator ia(&a);
  IntListIterator ib(&b);
  ZrVContainerDiffer differ;
  EXPECT_EQ(differ.Diff(&ia, &ib, nullptr, nullptr, 1.0), ERR_ZR_INVALID_PARAMETER);  // no list
  VectorDiffList list;
  differ.diffList = &list;
  // Without outputs the result still tells that the inputs differ.
  EXPECT_EQ(differ.Diff(&ia, &ib, nullptr, nullptr, 1.0), 1);  // outputs are optional
  // An output that refuses its element.
  ZrVContainer refusing(4, 0);
  // The refusal comes when the 2 found only in a is inserted, and its status becomes the result.
  // ia and ib were already walked to their ends, so this also needs Diff to start them anew.
  EXPECT_EQ(differ.Diff(&ia, &ib, &refusing, nullptr, 1.0), ERR_ZR_NOT_IMPLEMENTED);
  // An input without its First.
  ZrVIterator plain(nullptr, &a);
  // The iterator is bound to a filled list, but the base class has no First of its own, and that
  // status ends the call.
  EXPECT_EQ(differ.Diff(&plain, &ib, nullptr, nullptr, 1.0), ERR_ZR_NOT_IMPLEMENTED);
}

}  // namespace
