// The intrusive lists: order, removal, ownership (items destroyed through
// the doubly linked list) and the -502 of an item that is not there; the
// checked items' answer whether an item still lives.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>

#include "zrlinkedlist.h"

namespace {

// At namespace level because the items' destructors have to reach it, and they know nothing of the
// fixture.
int destroyed = 0;

struct Item : ZrLinkedListItem {
  explicit Item(char name) : name(name) {}
  // Overrides a virtual destructor, so a list that deletes through a ZrLinkedListItem pointer
  // still ends up here and is counted.
  ~Item() override { ++destroyed; }
  char name;
};

// Each test counts the items destroyed from zero.
class LinkedList : public ::testing::Test {
 protected:
  // The counter outlives a test, and items on the stack raise it too when their test ends.
  void SetUp() override { destroyed = 0; }
};

// The cast holds because these tests put nothing but Item objects into a ZrLinkedList.
std::string Forward(const ZrLinkedList& list) {
  std::string names;
  for (ZrLinkedListItem* at = list.First(); at != nullptr; at = at->Next()) {
    names += static_cast<Item*>(at)->name;
  }
  return names;
}

// Walks the other chain of pointers. Comparing both directions finds a link that was updated on
// one side only.
std::string Backward(const ZrLinkedList& list) {
  std::string names;
  for (ZrLinkedListItem* at = list.Last(); at != nullptr; at = at->Previous()) {
    names += static_cast<Item*>(at)->name;
  }
  return names;
}

TEST_F(LinkedList, InsertsAtBothEndsAndRemovesWithoutDestroying) {
  ZrLinkedList list;
  // These items live on the stack while the list destroys whatever it still holds at its end, so a
  // test must take them all out again before it returns.
  Item a('a'), b('b'), c('c'), d('d');
  list.Append(&b);
  list.InsertFirst(&a);
  list.Append(&c);
  list.Append(&d);
  EXPECT_EQ(Forward(list), "abcd");
  EXPECT_EQ(Backward(list), "dcba");
  list.RemoveFirst();
  list.RemoveLast();
  EXPECT_EQ(Forward(list), "bc");
  EXPECT_EQ(Backward(list), "cb");
  // A removed item keeps no pointer to its former neighbours, which lets it go into another list.
  EXPECT_EQ(a.Next(), nullptr);
  EXPECT_EQ(d.Previous(), nullptr);
  EXPECT_EQ(list.RemoveItem(&c), 0);
  EXPECT_EQ(list.RemoveItem(&b), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  list.RemoveFirst();  // empty: no effect
  list.RemoveLast();
  // Checked while the four items are still alive, so a count above 0 could only come from the
  // list.
  EXPECT_EQ(destroyed, 0);
}

TEST_F(LinkedList, RemovingTheMiddleAndTheOnlyItem) {
  ZrLinkedList list;
  Item a('a'), b('b'), c('c');
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  EXPECT_EQ(list.RemoveItem(&b), 0);
  EXPECT_EQ(Forward(list), "ac");
  EXPECT_EQ(Backward(list), "ca");
  EXPECT_EQ(b.Next(), nullptr);
  EXPECT_EQ(b.Previous(), nullptr);
  list.RemoveFirst();
  list.RemoveFirst();
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);

  ZrLinkedList single;
  // The item was removed from the first list above and is used again here, now as first and last
  // at once.
  single.Append(&a);
  EXPECT_EQ(single.RemoveItem(&a), 0);
  EXPECT_EQ(single.First(), nullptr);
  EXPECT_EQ(single.Last(), nullptr);
}

TEST_F(LinkedList, ItemOfAnotherListIsNotFound) {
  ZrLinkedList one, other;
  Item a('a'), b('b'), x('x');
  one.Append(&a);
  one.Append(&b);
  other.Append(&x);
  // x is linked, but in the other list. The item's own links cannot tell that, so membership in
  // this list has to be established, and DeleteItem must not destroy x before it is.
  EXPECT_EQ(one.RemoveItem(&x), -502);
  EXPECT_EQ(one.DeleteItem(&x), -502);
  EXPECT_EQ(Forward(one), "ab");
  EXPECT_EQ(Forward(other), "x");
  EXPECT_EQ(destroyed, 0);
  // Empties both lists, since their destructors would otherwise delete stack items.
  other.RemoveFirst();
  one.RemoveFirst();
  one.RemoveFirst();
}

TEST_F(LinkedList, OwnsItsItems) {
  {
    ZrLinkedList list;
    // Items on the heap, because from here on the list deletes them.
    for (char name : std::string("abcdef")) list.Append(new Item(name));
    list.DeleteFirst();
    list.DeleteLast();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Forward(list), "bcde");
    // The second of "bcde"; after DeleteItem the pointer is dangling and must not be used.
    ZrLinkedListItem* c = list.First()->Next();
    EXPECT_EQ(list.DeleteItem(c), 0);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(Forward(list), "bde");
    EXPECT_EQ(Backward(list), "edb");
    list.Clear();
    // Three were gone before and Clear destroys the remaining b, d and e.
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    // A cleared list can be filled again.
    list.Append(new Item('g'));
    list.Append(new Item('h'));
  }
  EXPECT_EQ(destroyed, 8);  // the destructor clears
}

TEST_F(LinkedList, UnlinkJoinsTheNeighboursAndCopiesStartUnlinked) {
  ZrLinkedList list;
  Item a('a'), b('b'), c('c');
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  // The copy takes the name but not the links; otherwise it would point at a and c without being
  // in the list.
  Item copy(b);
  EXPECT_EQ(copy.Next(), nullptr);
  EXPECT_EQ(copy.Previous(), nullptr);
  // UnLink works on the item alone, without the list. b is in the middle, so the list's first and
  // last items stay the same.
  b.UnLink();
  EXPECT_EQ(a.Next(), &c);
  EXPECT_EQ(c.Previous(), &a);
  EXPECT_EQ(Forward(list), "ac");
  list.RemoveFirst();
  list.RemoveFirst();
}

struct Simple : ZrSimpleLinkedListItem {
  explicit Simple(char name) : name(name) {}
  char name;
};

// One direction is enough here, as the walk has only Next to go by.
std::string Names(const ZrSimpleLinkedList& list) {
  std::string names;
  for (ZrSimpleLinkedListItem* at = list.First(); at != nullptr; at = at->Next()) {
    names += static_cast<Simple*>(at)->name;
  }
  return names;
}

TEST(SimpleLinkedList, KeepsOrderAndRemovesFromAnyPlace) {
  ZrSimpleLinkedList list;
  Simple a('a'), b('b'), c('c'), d('d'), x('x');
  // Removal hands back the item, or null when the list is empty.
  EXPECT_EQ(list.RemoveFirst(), nullptr);
  EXPECT_EQ(list.RemoveLast(), nullptr);
  list.Append(&b);
  list.InsertFirst(&a);
  list.Append(&c);
  list.Append(&d);
  EXPECT_EQ(Names(list), "abcd");
  // An item that is not in the list gives null here, not the -502 of the doubly linked list.
  EXPECT_EQ(list.RemoveItem(&x), nullptr);
  EXPECT_EQ(list.RemoveItem(&c), &c);
  EXPECT_EQ(c.Next(), nullptr);
  EXPECT_EQ(Names(list), "abd");
  EXPECT_EQ(list.RemoveLast(), &d);
  // The new last item must end the chain, or a walk would run on into the removed d.
  EXPECT_EQ(b.Next(), nullptr);
  EXPECT_EQ(list.RemoveFirst(), &a);
  EXPECT_EQ(a.Next(), nullptr);
  EXPECT_EQ(Names(list), "b");
  EXPECT_EQ(list.RemoveLast(), &b);  // one item: the list is empty
  EXPECT_EQ(list.First(), nullptr);
}

// A checked item asked after again and again, as a handle asks: the answer
// turns with the item's end, also for the thread that asked just before
// and also when the item ended in another thread, and an item made later
// at the same address is not taken for the ended one.
TEST(CheckedListItem, LivesUntilItEndsAtItsAddressAndSerial) {
  alignas(ZrCheckedListItem) unsigned char room[sizeof(ZrCheckedListItem)];
  auto* first = new (room) ZrCheckedListItem;
  const uint64_t firstSerial = first->serial;
  EXPECT_TRUE(ZrCheckedListItem::Lives(first, firstSerial));
  EXPECT_TRUE(ZrCheckedListItem::Lives(first, firstSerial));
  EXPECT_FALSE(ZrCheckedListItem::Lives(first, firstSerial + 1));
  EXPECT_FALSE(ZrCheckedListItem::Lives(nullptr, 0));
  first->~ZrCheckedListItem();
  EXPECT_FALSE(ZrCheckedListItem::Lives(first, firstSerial));

  auto* second = new (room) ZrCheckedListItem;
  EXPECT_NE(second->serial, firstSerial);
  EXPECT_FALSE(ZrCheckedListItem::Lives(second, firstSerial));
  EXPECT_TRUE(ZrCheckedListItem::Lives(second, second->serial));
  const uint64_t secondSerial = second->serial;
  std::thread([second] { second->~ZrCheckedListItem(); }).join();
  EXPECT_FALSE(ZrCheckedListItem::Lives(second, secondSerial));

  // Another item's end leaves a living one living.
  ZrCheckedListItem kept;
  EXPECT_TRUE(ZrCheckedListItem::Lives(&kept, kept.serial));
  delete new ZrCheckedListItem;
  EXPECT_TRUE(ZrCheckedListItem::Lives(&kept, kept.serial));
}

}  // namespace
