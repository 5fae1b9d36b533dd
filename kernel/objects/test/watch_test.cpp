// Tests of the lock and watch requests: the set words built and read
// back (one byte per depth), words from peers of any value, the lock-mode
// helpers and the order of watch requests and registry entries.
#include <gtest/gtest.h>

#include <cstdint>

#include "zrwatch.h"

namespace {

// One request of a sequence. A non-zero result goes with an unchanged word: -2048 for a lock bit
// already present, -2049 for a watch bit already present, -2998 for lock mode NONE.
struct Step {
  bool lock;  // a lock request, else a watch request
  unsigned short mode;
  ZrDepthMode depth;
  int result;
  uint32_t word;  // the word after the step
};

// Steps run in order on one shared word, so the second shows how a request meets the bits the
// first one left. count must not exceed the two slots of steps.
struct EncodeCase {
  const char* name;
  Step steps[2];
  int count;
};

// Lock and watch requests go through different spec classes but share one byte layout: FLAT in the
// lowest byte, then SHALLOW, NO_ONDEMAND and DEEP. READvWRITE is bit 0x2, so with DEEP it becomes
// 0x2 << 24 = 33554432.
int Encode(const Step& step, uint32_t& word) {
  if (step.lock) return ZrLockSpec(step.mode, step.depth).Encode(word);
  return ZrWatchSpec(step.mode, step.depth).Encode(word);
}

}  // namespace

TEST(LockWatchWord, EncodeSteps) {
  const EncodeCase cases[] = {
      {"READvWRITE DEEP twice", {{true, READvWRITE, DEEP, 0, 33554432u}, {true, READvWRITE, DEEP, -2048, 33554432u}}, 2},
      {"NONE leaves the word", {{true, EXCLUSIVE, FLAT, 0, 0x20u}, {true, NONE, SHALLOW, -2998, 0x20u}}, 2},
      {"EXCLUSIVE FLAT and READvDELETE SHALLOW", {{true, EXCLUSIVE, FLAT, 0, 0x20u}, {true, READvDELETE, SHALLOW, 0, 0x120u}}, 2},
      {"TRANSACT_WRITE encodes as WRITEvWRITE", {{true, TRANSACT_WRITE, FLAT, 0, 0x4u}, {true, WRITEvWRITE, FLAT, -2048, 0x4u}}, 2},
      {"TRANSACT_DELETE NO_ONDEMAND", {{true, TRANSACT_DELETE, NO_ONDEMAND, 0, 0x80000u}, {true, DELETEvREAD, NO_ONDEMAND, 0, 0x180000u}}, 2},
      {"watch 3 SHALLOW counts as 2", {{false, 3, SHALLOW, 0, 0x200u}, {false, 0x2, SHALLOW, -2049, 0x200u}}, 2},
      {"watch 0x11 FLAT twice", {{false, 0x11, FLAT, 0, 0x11u}, {false, 0x11, FLAT, -2049, 0x11u}}, 2},
      {"watch 0 adds nothing", {{false, 0, DEEP, 0, 0u}, {false, 0, DEEP, 0, 0u}}, 2},
      {"watch mode above 0xff reaches the next byte", {{false, 0x101, FLAT, 0, 0x101u}, {false, 0x1, SHALLOW, -2049, 0x101u}}, 2},
      {"watch DEEP unlock", {{false, 0x20, DEEP, 0, 0x20000000u}, {false, 0x4, DEEP, 0, 0x24000000u}}, 2},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case and not per step, since the duplicate results depend on bits surviving from
    // step 0 to step 1.
    uint32_t word = 0;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(Encode(c.steps[i], word), c.steps[i].result) << "step " << i;
      EXPECT_EQ(word, c.steps[i].word) << "step " << i;
    }
  }
}

// Words as they come from a peer, every pattern of a depth's byte included:
// what each decodes to.
TEST(LockWatchWord, DecodeAnyWord) {
  // The lowest non-zero byte decides the depth, for locks and watches alike, and higher bytes are
  // then ignored. Within that byte a lock takes the lowest of the bits 0x1 to 0x20, while a watch
  // takes the whole byte, except that a lone 0x2 reads back as 3.
  struct Case {
    uint32_t word;
    unsigned short lockMode;
    ZrDepthMode lockDepth;
    unsigned short watchMode;
  };
  // For example, 0x20100000 has 0x10 in the NO_ONDEMAND byte and 0x20 in the DEEP byte, so it
  // decodes to DELETEvREAD with NO_ONDEMAND. A byte with just 0x40 or 0x80 gives lock mode NONE
  // but still sets the depth.
  const Case cases[] = {
      {0x0u, NONE, FLAT, 0},
      {0x120u, EXCLUSIVE, FLAT, 0x20},
      {0x0cu, WRITEvWRITE, FLAT, 0x0c},
      {0x200u, READvWRITE, SHALLOW, 0x3},
      {0x1u, READvDELETE, FLAT, 0x1},
      {0x8u, DELETEvWRITE, FLAT, 0x8},
      {0x10u, DELETEvREAD, FLAT, 0x10},
      {0x40u, NONE, FLAT, 0x40},
      {0x80u, NONE, FLAT, 0x80},
      {0xC0u, NONE, FLAT, 0xC0},
      {0xFFu, READvDELETE, FLAT, 0xFF},
      {0xC000u, NONE, SHALLOW, 0xC0},
      {0x2000000u, READvWRITE, DEEP, 0x3},
      {0x40000000u, NONE, DEEP, 0x40},
      {0x80000000u, NONE, DEEP, 0x80},
      {0xFF000000u, READvDELETE, DEEP, 0xFF},
      {0xFFFFFFFFu, READvDELETE, FLAT, 0xFF},
      {0x00FF0000u, READvDELETE, NO_ONDEMAND, 0xFF},
      {0x20100000u, DELETEvREAD, NO_ONDEMAND, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Both specs start with values other than the defaults, so a Decode that left a field
    // untouched would show up, even for the zero word.
    ZrLockSpec lock(EXCLUSIVE, DEEP);
    lock.Decode(c.word);
    EXPECT_EQ(lock.GetMode(), c.lockMode);
    EXPECT_EQ(lock.GetDepth(), c.lockDepth);
    ZrWatchSpec watch(0x4, NO_ONDEMAND);
    watch.Decode(c.word);
    EXPECT_EQ(watch.watchMode, c.watchMode);
    EXPECT_EQ(watch.depthMode, c.lockDepth);
  }
}

// A lock read back from a word encodes into the byte it came from.
TEST(LockWatchWord, DecodedLockEncodesBack) {
  for (ZrDepthMode depth : {FLAT, SHALLOW, NO_ONDEMAND, DEEP}) {
    // The TRANSACT modes are left out because they share a bit with another mode: TRANSACT_WRITE
    // encodes as 0x4, which decodes to WRITEvWRITE.
    for (unsigned short mode : {READvDELETE, READvWRITE, WRITEvWRITE, DELETEvWRITE, DELETEvREAD, EXCLUSIVE}) {
      uint32_t word = 0;
      // Asserted, not just expected, because decoding a word that was not written would say
      // nothing about the round trip.
      ASSERT_EQ(ZrLockSpec(mode, depth).Encode(word), 0);
      ZrLockSpec back;
      back.Decode(word);
      EXPECT_EQ(back.GetMode(), mode);
      EXPECT_EQ(back.GetDepth(), depth);
    }
  }
}

TEST(LockModes, RanksAndIndexes) {
  struct Case {
    unsigned short mode;
    int rank;
  };
  const Case ranks[] = {{READvDELETE, 0},  {READvWRITE, 1},     {WRITEvWRITE, 2},     {DELETEvWRITE, 3},
                        {DELETEvREAD, 4},  {EXCLUSIVE, 5},      {TRANSACT_WRITE, 6},  {TRANSACT_DELETE, 7},
                        {NONE, -1},        {0, -1},             {1023, 3}};  // 0x3f7 lacks bit 0x8
  for (const Case& c : ranks) {
    EXPECT_EQ(ZrLockModeRank(c.mode), c.rank) << c.mode;
    // Rank to mode is checked for the large values only. 1023 shares rank 3 with DELETEvWRITE, so
    // an index cannot lead back to both.
    if (c.mode >= 1024) {
      EXPECT_EQ(ZrLockModeFromIndex(c.rank), c.mode);
    }
  }
  EXPECT_EQ(ZrLockModeRank(8204), 7);
  // Indexes outside 0 to 7 fall back to 1015 and are not clamped to the nearest mode.
  for (int index : {-1, 8, 9, 1000}) EXPECT_EQ(ZrLockModeFromIndex(index), 1015) << index;

  // The index is that of the highest set bit, so 0x3 gives 1 and 0xFFFF gives 15; no bit at all
  // gives -1.
  const int bits[][2] = {{0, -1}, {0x1, 0}, {0x3, 1}, {0x4, 2}, {0x8, 3}, {0x10, 4}, {0x20, 5}, {0x8000, 15}, {0xFFFF, 15}};
  for (const auto& b : bits) EXPECT_EQ(ZrBitIndex(static_cast<unsigned short>(b[0])), b[1]) << b[0];
  // Index 1 gives 3, not 2, matching how a watch byte of 0x2 is decoded. Indexes outside 0 to 5
  // give 0, which is no watch.
  const int watches[][2] = {{0, 1}, {1, 3}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 0}, {-1, 0}};
  for (const auto& w : watches) EXPECT_EQ(ZrWatchModeFromIndex(w[0]), w[1]) << w[0];
}

TEST(LockSpec, DefaultsAndFieldSetters) {
  ZrLockSpec spec;
  EXPECT_EQ(spec.GetMode(), NONE);
  EXPECT_EQ(spec.GetDepth(), FLAT);
  EXPECT_EQ(spec.IsUserLock(), 0);
  // Assignment is overloaded by type: an unsigned short replaces just the mode and a ZrDepthMode
  // just the depth. The cast selects the mode overload.
  spec = static_cast<unsigned short>(EXCLUSIVE);
  spec = DEEP;
  EXPECT_EQ(spec.GetMode(), EXCLUSIVE);
  EXPECT_EQ(spec.GetDepth(), DEEP);
  ZrLockSpec user = ZrUserLockSpec::Make(DELETEvWRITE, FLAT);
  EXPECT_EQ(user.IsUserLock(), 1);
  // The user-lock mark has to survive copying along with mode and depth.
  ZrLockSpec copy(user);
  EXPECT_EQ(copy.IsUserLock(), 1);
  EXPECT_EQ(copy.GetMode(), DELETEvWRITE);
}

namespace {

// A callback with a fixed identity. Keys differ only in the low number, so Keyed(1) sorts before
// Keyed(2).
struct Keyed : ZrCallbackBase {
  explicit Keyed(uint32_t low) : key(ZrObjId(0, low, 0), 1, ZrClassId(20, 0)) {}
  ZrRef& GetID(ZrRef& out) override { return out = key; }
  ZrRef key;
};

ZrRef Object(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 1, ZrClassId(20, 0)); }

}  // namespace

TEST(WatchSpec, OrderByReferenceModeDepthAndKey) {
  Keyed one(1), two(2);
  ZrWatchSpec a(0x1, FLAT, ZrMethodRef(&one));
  a.watched = Object(5);
  ZrWatchSpec b = a;
  // Despite its look, != is a three-way comparison: 0 means equal, -1 less and 1 greater. Using it
  // as a plain truth value loses the direction.
  EXPECT_EQ(a != b, 0);
  b.watched = Object(6);
  EXPECT_EQ(a != b, -1);
  EXPECT_EQ(b != a, 1);
  // Going back to a before each change leaves a single differing field, so the next result can
  // come from that field alone.
  b = a;
  b = static_cast<unsigned short>(0x8000);  // unsigned: above every smaller mode
  EXPECT_EQ(a != b, -1);
  b = a;
  b = SHALLOW;
  EXPECT_EQ(a != b, -1);
  b = a;
  b = ZrMethodRef(&two);
  EXPECT_EQ(a != b, -1);
  // CompareSpec leaves the callback out: the same pair that != orders by key counts as equal here.
  EXPECT_EQ(a.CompareSpec(b), 0);
  b = ZrMethodRef();
  EXPECT_EQ(a != b, 0);  // one side without callback: equal
}

TEST(CallbackEntry, ResourceOnlyForValidReferencesAndOrder) {
  Keyed one(1), two(2);
  // Made-up addresses that serve as distinct, ordered pointer values; the test itself does not
  // dereference them.
  auto* r1 = reinterpret_cast<ZrTransactionResource*>(0x1000);
  auto* r2 = reinterpret_cast<ZrTransactionResource*>(0x2000);
  ZrWatchSpec spec(0x4, FLAT, ZrMethodRef(&one));
  // The spec has no watched reference yet, so the entry drops the resource it is given but still
  // takes its identity from the callback's key.
  ZrCallbackEntry unwatched(spec, r1);
  EXPECT_EQ(unwatched.resource, nullptr);
  EXPECT_EQ(unwatched.identity, one.key);
  spec.watched = Object(9);
  ZrCallbackEntry first(spec, r1), second(spec, r2);
  EXPECT_EQ(first.resource, r1);
  // Both entries come from the same spec, so the resource address decides: 0x1000 sorts before
  // 0x2000.
  EXPECT_EQ(first.Compare(second), -1);
  EXPECT_EQ(second.Compare(first), 1);
  EXPECT_EQ(ZrCallbackEntry::CompareEntries(&first, &first), 0);
  ZrWatchSpec other = spec;
  other = ZrMethodRef(&two);
  ZrCallbackEntry byKey(other, r1);
  // Object and resource are equal here, which leaves the callback keys 1 and 2 to set the order.
  EXPECT_EQ(first.Compare(byKey), -1);
  ZrCallbackEntry empty;
  EXPECT_EQ(empty.resource, nullptr);
  EXPECT_EQ(empty.spec.watchMode, 0);
  // SetKind writes through to the watch mode of the contained spec.
  empty.SetKind(0x10);
  EXPECT_EQ(empty.spec.watchMode, 0x10);
}
