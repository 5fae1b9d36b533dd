// The buffer collection: chains per object and level and the register
// modes, the spare list's size limit, the access-pattern cache ring and its
// swap-out count, the client-side commit and abort, the resource's
// forwarding, and the rule that a held buffer is waited for outside
// critical section 8 (real threads ordered by latches).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ownprocess.h"
#include "trfixture.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrmemfile.h"
#include "zrport.h"
#include "zrthrmgr.h"
#include "zrtls.h"

namespace {

ZrObjId Id(uint32_t low) { return ZrObjId(0, low, 0); }

// Writes n bytes of the value into the buffer's record image.
void Fill(ZrBufInfo* buffer, uint32_t n, unsigned char value) {
  ASSERT_EQ(buffer->Reserve(n), 0);
  std::vector<unsigned char> bytes(n, value);
  buffer->data->Put(bytes.data(), buffer->prefixLength, static_cast<int32_t>(n));
}

unsigned char ByteAt(ZrBufInfo* buffer, uint32_t p) { return *buffer->ImageAt(p, 1); }

int Links(const ZrBufInfo* buffer) { return buffer->linkCount & 0x7FFF; }

// A resource that only supplies the swap-out count.
class CacheOwner : public LevelResource {
 public:
  CacheOwner(ZrBase* base, int32_t size, int32_t percent) : LevelResource(base, "cache") {
    SetAccessPatternBufferCache(size, percent);
  }
};

class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    cond_.wait(hold, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// Opens a latch when a thread is about to wait for a held buffer.
class WatchedCollection : public ZrBufferCollection {
 public:
  using ZrBufferCollection::ZrBufferCollection;
  Latch waiting;

 protected:
  void WaitingFor(ZrBufInfo*) override { waiting.Open(); }
};

ZrThreadMgr* SharedThreadMgr() {
  static ZrThreadMgr* manager = new ZrThreadMgr(nullptr, 9, 0);
  return manager;
}

}  // namespace

// Level 1 holds data; level 2 with mode 1 gets a copy and found 1; the
// chain reads 2, then 1. Mode 0 finds the highest buffer at or below the
// level and gains a link; mode 2 at a new level gives an empty buffer.
TEST(BufferCollection, LevelsAndRegisterModes) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 4, 0, 0), 0);
  unsigned short found = 9;
  ZrBufInfo* one = buffers.Register(Id(7), 1, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(one->IsWaitForOtherThreads(), 1);  // a new empty buffer is owned at once
  Fill(one, 20, 0xAB);
  one->ClrWaitForOtherThreads();

  ZrBufInfo* two = buffers.Register(Id(7), 2, found, 0, ZR_BUFREG_COPY);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(two, one);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(two->level, 2);
  EXPECT_EQ(two->dataLength, 20u);
  EXPECT_EQ(ByteAt(two, 0), 0xAB);
  EXPECT_EQ(ByteAt(two, 19), 0xAB);
  EXPECT_EQ(two->IsWaitForOtherThreads(), 0);  // a filled copy is not owned
  EXPECT_EQ(buffers.GetChain(Id(7)), two);
  EXPECT_EQ(two->next, one);
  EXPECT_EQ(one->next, nullptr);
  // The copy is a copy: changing it leaves level 1 alone.
  Fill(two, 20, 0x11);
  EXPECT_EQ(ByteAt(one, 0), 0xAB);

  struct Case {
    short level;
    ZrBufInfo* expected;
  } cases[] = {{1, one}, {2, two}, {5, two}};
  for (const Case& c : cases) {
    const int before = Links(c.expected);
    EXPECT_EQ(buffers.Register(Id(7), c.level, found, 0, ZR_BUFREG_EXISTING), c.expected) << c.level;
    EXPECT_EQ(found, 1) << c.level;
    EXPECT_EQ(Links(c.expected), before + 1) << c.level;
    buffers.Release(c.expected);
  }
  // Nothing at or below level 0; mode 0 makes nothing.
  EXPECT_EQ(buffers.Register(Id(7), 0, found, 0, ZR_BUFREG_EXISTING), nullptr);
  EXPECT_EQ(buffers.Register(Id(8), 1, found, 0, ZR_BUFREG_EXISTING), nullptr);
  EXPECT_EQ(found, 0);

  // A level between goes between; its chain stays descending.
  ZrBufInfo* zero = buffers.Register(Id(7), 0, found, 16, ZR_BUFREG_NEW);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(zero->dataLength, 16u);
  EXPECT_EQ(one->next, zero);
  uint32_t chains = 0;
  EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(7), chains), 1);
  EXPECT_EQ(chains, 1u);
  EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(8), chains), 0);

  // Releasing the head makes the next buffer the head.
  buffers.Release(two);
  EXPECT_EQ(buffers.GetChain(Id(7)), one);
  buffers.Release(one);
  buffers.Release(zero);
  EXPECT_EQ(buffers.GetChain(Id(7)), nullptr);
}

// A buffer that leaves a chain of three levels, from its head, middle or
// end, leaves the other two linked in their order; the chain's head moves
// only when the head leaves.
TEST(BufferCollection, ReleaseFromAnyPlaceOfTheChainKeepsTheOthers) {
  for (int leaving = 0; leaving < 3; ++leaving) {
    ZrBufferCollection buffers(nullptr, nullptr, 0);
    ASSERT_EQ(buffers.Init(100, 4, 0, 0), 0);
    unsigned short found = 0;
    ZrBufInfo* levels[3] = {};
    for (short level = 0; level < 3; ++level) {
      levels[level] = buffers.Register(Id(7), level, found, 0, ZR_BUFREG_NEW);
      ASSERT_NE(levels[level], nullptr);
    }
    // The chain runs from level 2 down to level 0.
    ZrBufInfo* chain[3] = {levels[2], levels[1], levels[0]};
    buffers.Release(chain[leaving]);
    std::vector<ZrBufInfo*> rest;
    for (ZrBufInfo* at = buffers.GetChain(Id(7)); at != nullptr; at = at->next) rest.push_back(at);
    std::vector<ZrBufInfo*> expected;
    for (int i = 0; i < 3; ++i)
      if (i != leaving) expected.push_back(chain[i]);
    EXPECT_EQ(rest, expected) << leaving;
    for (ZrBufInfo* buffer : expected) buffers.Release(buffer);
    EXPECT_EQ(buffers.GetChain(Id(7)), nullptr) << leaving;
  }
}

// Many chains at once (the table grows past its first size): chains of
// one and of two levels enter, lose their heads, their sole buffers and
// the rest in turn, and every chain left reads as it should after each
// step; the emptied collection takes new chains again.
TEST(BufferCollection, ManyChainsEnterAndLeaveInAnyOrder) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 4, 0, 0), 0);
  const uint32_t kChains = 300;
  unsigned short found = 0;
  std::vector<std::vector<ZrBufInfo*>> chains(kChains);  // highest level first
  for (uint32_t n = 0; n < kChains; ++n) {
    const short levels = n % 2 == 0 ? 2 : 1;
    for (short level = 0; level < levels; ++level) {
      ZrBufInfo* buffer = buffers.Register(Id(n + 1), level, found, 0, ZR_BUFREG_NEW);
      ASSERT_NE(buffer, nullptr) << n;
      chains[n].insert(chains[n].begin(), buffer);
    }
  }
  auto check = [&](const char* step) {
    uint32_t live = 0;
    for (uint32_t n = 0; n < kChains; ++n) {
      std::vector<ZrBufInfo*> got;
      for (ZrBufInfo* at = buffers.GetChain(Id(n + 1)); at != nullptr; at = at->next) got.push_back(at);
      EXPECT_EQ(got, chains[n]) << step << " " << n;
      live += chains[n].empty() ? 0 : 1;
    }
    uint32_t count = 0;
    buffers.IsSurrInBufferCollection(Id(0xFFFFFF), count);
    EXPECT_EQ(count, live) << step;
  };
  check("registered");
  // The heads of the two-level chains: their lower buffers become heads.
  for (uint32_t n = 0; n < kChains; n += 2) {
    buffers.Release(chains[n].front());
    chains[n].erase(chains[n].begin());
  }
  check("heads");
  // The sole buffers of the one-level chains, from the last one back.
  for (uint32_t n = kChains - 1; n < kChains; n -= 2) {
    buffers.Release(chains[n].front());
    chains[n].clear();
  }
  check("sole");
  for (uint32_t n = 0; n < kChains; n += 2) {
    buffers.Release(chains[n].front());
    chains[n].clear();
  }
  check("all");
  ZrBufInfo* again = buffers.Register(Id(5), 3, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(buffers.GetChain(Id(5)), again);
  EXPECT_EQ(again->next, nullptr);
  buffers.Release(again);
  EXPECT_EQ(buffers.GetChain(Id(5)), nullptr);
}

// A run of consecutive identifiers, each at its own place in the chain
// table, with identifiers that share a place with the run's first and so
// lie past its end (low words 2^16 apart place alike at every table size
// here); more objects then make the table grow. The run leaves from its
// first, from its last or from its middle: after each release every other
// object, the ones past the run's end above all, still finds its chain.
TEST(BufferCollection, ObjectsPlacedPastARunStayFoundAsTheRunLeaves) {
  struct Case {
    const char* name;
    uint32_t first, step;  // the run's release order: first, first + step, ...
  };
  const uint32_t kRun = 50;
  for (const Case& c : {Case{"from the first", 0, 1}, Case{"from the last", kRun - 1, kRun - 1},
                        Case{"from the middle", kRun / 2, 7}}) {
    SCOPED_TRACE(c.name);
    ZrBufferCollection buffers(nullptr, nullptr, 0);
    ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
    unsigned short found = 0;
    std::vector<ZrObjId> ids;
    for (uint32_t n = 0; n < kRun; ++n) ids.push_back(Id(n + 1));
    for (uint32_t k = 1; k <= 3; ++k) ids.push_back(Id(1 + (k << 16)));
    for (uint32_t n = 0; n < 100; ++n) ids.push_back(Id(5000 + 3 * n));
    std::vector<ZrBufInfo*> heads;
    for (const ZrObjId& id : ids) {
      heads.push_back(buffers.Register(id, 0, found, 0, ZR_BUFREG_NEW));
      ASSERT_NE(heads.back(), nullptr);
    }
    std::vector<bool> gone(ids.size(), false);
    for (uint32_t n = 0, leaving = c.first; n < kRun; ++n, leaving = (leaving + c.step) % kRun) {
      ASSERT_FALSE(gone[leaving]) << "the order repeats at " << n;
      buffers.Release(heads[leaving]);
      gone[leaving] = true;
      for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(buffers.GetChain(ids[i]), gone[i] ? nullptr : heads[i]) << n << " " << i;
    }
    for (size_t i = kRun; i < ids.size(); ++i) buffers.Release(heads[i]);
    uint32_t count = 0;
    buffers.IsSurrInBufferCollection(ids[0], count);
    EXPECT_EQ(count, 0u);
  }
}

// Many objects' chains, identifiers of several high parts and of one
// record word changed while listed, released in a scrambled order: after
// each release every other object still finds its own chain, the released
// one none; a free of everything leaves none, and the collection lists the
// same objects again, in a small and in a large round.
TEST(BufferCollection, ManyChainsStayFoundWhileOthersLeave) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  for (uint32_t objects : {40u, 3000u}) {
    SCOPED_TRACE(objects);
    for (int round = 0; round < 2; ++round) {
      std::vector<ZrObjId> ids;
      std::vector<ZrBufInfo*> heads;
      unsigned short found = 0;
      for (uint32_t i = 0; i < objects; ++i) {
        ids.push_back(ZrObjId(0, i / 3 * 64 + 1, static_cast<uint16_t>(i % 3)));
        ZrBufInfo* buffer = buffers.Register(ids.back(), 0, found, 0, ZR_BUFREG_NEW);
        ASSERT_NE(buffer, nullptr);
        buffer->objectId.base = 7;  // a record id learnt while listed
        heads.push_back(buffer);
      }
      uint32_t count = 0;
      buffers.IsSurrInBufferCollection(ids[0], count);
      ASSERT_EQ(count, objects);
      if (round == 1) {
        buffers.FreeAllBufInfos();
        for (const ZrObjId& id : ids) ASSERT_EQ(buffers.GetChain(id), nullptr);
        continue;
      }
      std::vector<bool> gone(objects, false);
      for (uint32_t n = 0; n < objects; ++n) {
        const uint32_t leaving = (n * 7919u) % objects;  // 7919 is prime to both counts
        buffers.Release(heads[leaving]);
        gone[leaving] = true;
        if (n % 97 != 0 && n + 1 != objects) continue;
        for (uint32_t i = 0; i < objects; ++i)
          ASSERT_EQ(buffers.GetChain(ids[i]), gone[i] ? nullptr : heads[i]) << n << " " << i;
      }
      buffers.IsSurrInBufferCollection(ids[0], count);
      EXPECT_EQ(count, 0u);
    }
  }
}

// A free of everything in a table that grew to 64 places and is kept:
// few chains, of one and of two levels, at its first and last places, side
// by side, and sharing a place (low words 64 apart), are all deleted; none
// is found again once a new object lists the table as used, and each round
// finds the table as the last one left it.
TEST(BufferCollection, FreeAllEmptiesAKeptTableWhereverItsChainsLie) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  for (uint32_t n = 1; n <= 20; ++n) ASSERT_NE(buffers.Register(Id(n), 0, found, 0, ZR_BUFREG_NEW), nullptr);
  buffers.FreeAllBufInfos();
  const std::vector<std::vector<uint32_t>> rounds = {
      {64}, {63}, {1, 2, 3}, {5, 69, 133}, {63, 127, 64}, {10, 30, 50, 62, 63}, {64, 1, 128, 192},
  };
  for (const std::vector<uint32_t>& lows : rounds) {
    for (uint32_t low : lows) {
      ASSERT_NE(buffers.Register(Id(low), 0, found, 0, ZR_BUFREG_NEW), nullptr) << low;
      if (low % 2 == 0) {
        ASSERT_NE(buffers.Register(Id(low), 1, found, 0, ZR_BUFREG_NEW), nullptr) << low;
      }
    }
    uint32_t count = 0;
    buffers.IsSurrInBufferCollection(Id(1000), count);
    ASSERT_EQ(count, lows.size());
    buffers.FreeAllBufInfos();
    buffers.IsSurrInBufferCollection(Id(1000), count);
    EXPECT_EQ(count, 0u) << lows.front();
    ZrBufInfo* fresh = buffers.Register(Id(1000), 0, found, 0, ZR_BUFREG_NEW);
    ASSERT_NE(fresh, nullptr);
    for (uint32_t low : lows) EXPECT_EQ(buffers.GetChain(Id(low)), nullptr) << lows.front() << " " << low;
    EXPECT_EQ(buffers.GetChain(Id(1000)), fresh);
    buffers.IsSurrInBufferCollection(Id(1000), count);
    EXPECT_EQ(count, 1u);
    buffers.Release(fresh);
    EXPECT_EQ(buffers.GetChain(Id(1000)), nullptr);
  }
}

// A new object whose chain finds no memory (the table's growth fails) gets
// no buffer and no chain: the objects listed before keep theirs, and the
// same register succeeds once memory is there again.
TEST(BufferCollection, AChainWithoutMemoryListsNothing) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  std::vector<ZrBufInfo*> listed;
  // The table's first size holds eight chains; the ninth makes it grow.
  for (uint32_t n = 1; n <= 8; ++n) {
    listed.push_back(buffers.Register(Id(n), 0, found, 0, ZR_BUFREG_NEW));
    ASSERT_NE(listed.back(), nullptr);
  }
  zrport::FailNextAllocations(1);
  EXPECT_EQ(buffers.Register(Id(9), 0, found, 0, ZR_BUFREG_NEW), nullptr);
  zrport::FailNextAllocations(0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(buffers.GetChain(Id(9)), nullptr);
  uint32_t count = 0;
  buffers.IsSurrInBufferCollection(Id(1), count);
  EXPECT_EQ(count, 8u);
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(buffers.GetChain(Id(n)), listed[n - 1]) << n;
  ZrBufInfo* ninth = buffers.Register(Id(9), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(buffers.GetChain(Id(9)), ninth);
  buffers.Release(ninth);
  for (ZrBufInfo* buffer : listed) buffers.Release(buffer);
  buffers.IsSurrInBufferCollection(Id(1), count);
  EXPECT_EQ(count, 0u);
}

// Mark 0x1: mode 1 is refused with null, mode 2 at the buffer's own level
// clears the mark, mode 0 still finds the buffer.
TEST(BufferCollection, MarkedBufferMustBeCopiedFirst) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* one = buffers.Register(Id(3), 1, found, 0, ZR_BUFREG_NEW);
  Fill(one, 12, 1);
  one->flags |= ZR_BUF_DELETED;
  found = 9;
  EXPECT_EQ(buffers.Register(Id(3), 2, found, 0, ZR_BUFREG_COPY), nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(buffers.Register(Id(3), 2, found, 0, ZR_BUFREG_NEW), nullptr);
  EXPECT_EQ(buffers.Register(Id(3), 1, found, 0, ZR_BUFREG_COPY), nullptr);
  EXPECT_EQ(buffers.GetChain(Id(3)), one);
  EXPECT_EQ(buffers.Register(Id(3), 2, found, 0, ZR_BUFREG_EXISTING), one);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(buffers.Register(Id(3), 1, found, 0, ZR_BUFREG_NEW), one);
  EXPECT_EQ(one->flags & ZR_BUF_DELETED, 0);
  EXPECT_EQ(Links(one), 3);
  ZrBufInfo* two = buffers.Register(Id(3), 2, found, 0, ZR_BUFREG_COPY);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(found, 1);
  buffers.Release(two);
  for (int i = 0; i < 3; ++i) buffers.Release(one);
  EXPECT_EQ(buffers.GetChain(Id(3)), nullptr);
}

// Mode 3 (a read) gives what mode 0 gives wherever a buffer lies at or
// below the level, a marked one included, and otherwise what mode 2 gives:
// a new empty buffer at the level, owned at once, in its place in the chain.
TEST(BufferCollection, ReadModeFindsOrMakesInOnePass) {
  ZrBufferCollection buffers(nullptr, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 4, 0, 0), 0);
  unsigned short found = 9;
  ZrBufInfo* fresh = buffers.Register(Id(4), 1, found, 0, ZR_BUFREG_READ);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(fresh->level, 1);
  EXPECT_EQ(Links(fresh), 1);
  EXPECT_EQ(fresh->IsWaitForOtherThreads(), 1);
  EXPECT_EQ(buffers.GetChain(Id(4)), fresh);
  Fill(fresh, 10, 0x5A);
  fresh->ClrWaitForOtherThreads();

  struct Case {
    short level;
    bool same;           // the level-1 buffer comes back
    unsigned short found;
  } cases[] = {{1, true, 1}, {3, true, 1}, {0, false, 0}};
  for (const Case& c : cases) {
    const int before = Links(fresh);
    ZrBufInfo* got = buffers.Register(Id(4), c.level, found, 0, ZR_BUFREG_READ);
    ASSERT_NE(got, nullptr) << c.level;
    EXPECT_EQ(got == fresh, c.same) << c.level;
    EXPECT_EQ(found, c.found) << c.level;
    if (c.same) {
      EXPECT_EQ(Links(fresh), before + 1) << c.level;
    } else {
      EXPECT_EQ(got->level, c.level);
      EXPECT_EQ(fresh->next, got);  // below level 1 in the chain
      EXPECT_EQ(got->IsWaitForOtherThreads(), 1);
      got->ClrWaitForOtherThreads();
    }
    buffers.Release(got);
  }
  // A marked buffer is found as mode 0 finds it; modes 1 and 2 refuse it.
  fresh->flags |= ZR_BUF_DELETED;
  EXPECT_EQ(buffers.Register(Id(4), 2, found, 0, ZR_BUFREG_NEW), nullptr);
  EXPECT_EQ(buffers.Register(Id(4), 2, found, 0, ZR_BUFREG_READ), fresh);
  EXPECT_EQ(found, 1);
  EXPECT_NE(fresh->flags & ZR_BUF_DELETED, 0);
  buffers.Release(fresh);
  buffers.Release(fresh);
  EXPECT_EQ(buffers.GetChain(Id(4)), nullptr);
}

// A request's buffer made in one pass is the one that the lookup
// constructor finds, else the one that a mode-2 registration then makes,
// with the same lengths and marks: for no buffer, one with an image at the
// level or below it, an empty one and a marked one.
TEST(BufferCollection, FoundOrNewBufferIsTheLookupsElseANewOne) {
  TestRoot root;
  OpenBase base;
  enum State { kNone, kImage, kImageBelow, kEmpty, kMarked };
  struct Seen {
    unsigned short found, exists;
    bool earlier;  // the buffer there before
    short level;
    uint32_t available, position, dataLength;
    int links, owned;
    uint16_t flags;
  };
  auto make = [&](State state, bool onePass) {
    LevelResource resource(&base, "r");
    EXPECT_EQ(resource.InitBufferCollection(2, 100, 0, 0), 0);
    EXPECT_EQ(resource.Begin(), 1);
    ZrObjId id = Id(6);
    unsigned short exists = 0;
    ZrBufInfo* before = nullptr;
    if (state != kNone) {
      before = resource.RegisterBuffer(id, exists, 0, ZR_BUFREG_NEW, state == kImageBelow ? -2 : -1);
      if (before == nullptr) return Seen{};
      if (state != kEmpty) Fill(before, 20, 7);
      if (state == kMarked) before->flags |= ZR_BUF_DELETED;
      before->ClrWaitForOtherThreads();
    }
    Seen seen{};
    {
      unsigned short found = 9;
      exists = 9;
      std::optional<ZrPersClassBuffer> buffer;
      if (onePass) {
        buffer.emplace(found, &resource, id, exists, FLAT, ZrPersClassBuffer::FoundOrNew());
      } else {
        buffer.emplace(found, &resource, id, exists, 0, FLAT);
        if (buffer->GetBufInfo() == nullptr) buffer->Register(found, id, exists, -1, ZR_BUFREG_NEW, 0);
      }
      ZrBufInfo* info = buffer->GetBufInfo();
      if (info == nullptr) return Seen{};
      seen = Seen{found, exists, info == before, info->level, buffer->GetAvailableLength(), buffer->GetPosition(),
                  info->dataLength, Links(info), info->IsWaitForOtherThreads(), info->flags};
      if (info->IsWaitForOtherThreads() != 0) info->ClrWaitForOtherThreads();
    }
    if (before != nullptr) resource.ReleaseBuffer(before);
    return seen;
  };
  struct Case {
    State state;
    Seen expected;
  } cases[] = {
      {kNone, {1, 0, false, 1, 0, 0, ZrRecordHeader::kSize, 1, 1, 0}},
      {kImage, {1, 1, true, 1, 20, 0, 20, 2, 0, 0}},
      {kImageBelow, {1, 1, true, 0, 20, 0, 20, 2, 0, 0}},
      {kEmpty, {1, 0, true, 1, 0, 0, 0, 2, 0, 0}},
      {kMarked, {0, 1, true, 1, 0, 0, 20, 2, 0, ZR_BUF_DELETED}},
  };
  for (const Case& c : cases) {
    for (bool onePass : {false, true}) {
      const Seen seen = make(c.state, onePass);
      const Seen& want = c.expected;
      const auto where = ::testing::Message() << "state " << c.state << (onePass ? " one pass" : " two steps");
      EXPECT_EQ(seen.found, want.found) << where;
      EXPECT_EQ(seen.exists, want.exists) << where;
      EXPECT_EQ(seen.earlier, want.earlier) << where;
      EXPECT_EQ(seen.level, want.level) << where;
      EXPECT_EQ(seen.available, want.available) << where;
      EXPECT_EQ(seen.position, want.position) << where;
      EXPECT_EQ(seen.dataLength, want.dataLength) << where;
      EXPECT_EQ(seen.links, want.links) << where;
      EXPECT_EQ(seen.owned, want.owned) << where;
      EXPECT_EQ(seen.flags, want.flags) << where;
    }
  }
}

// Released buffers of at most 128 bytes of header and data go to the spare
// list while the capacity allows; larger ones never do. A spare comes back
// reset.
TEST(BufferCollection, SpareListKeepsSmallBuffers) {
  const uint16_t header = 14;
  struct Case {
    uint32_t total;  // header and data
    bool kept;
  } cases[] = {{100, true}, {128, true}, {129, false}, {200, false}};
  for (const Case& c : cases) {
    ZrBufferCollection buffers(nullptr, nullptr, 2);
    ASSERT_EQ(buffers.Init(100, header, 0, 0), 0);
    EXPECT_EQ(buffers.GetSpareCount(), 2u);
    unsigned short found = 0;
    ZrBufInfo* buffer = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffers.GetSpareCount(), 1u) << "the first spare is used";
    Fill(buffer, c.total - header, 0x5A);
    buffer->dependsOn = Id(99);
    buffers.Release(buffer);
    EXPECT_EQ(buffers.GetChain(Id(1)), nullptr);
    EXPECT_EQ(buffers.GetSpareCount(), c.kept ? 2u : 1u) << c.total;
    // The next buffer is the top spare, reset.
    ZrBufInfo* again = buffers.Register(Id(2), 3, found, 0, ZR_BUFREG_NEW);
    ASSERT_NE(again, nullptr);
    if (c.kept) {
      EXPECT_EQ(again, buffer) << c.total;
    }
    EXPECT_EQ(again->dataLength, 0u);
    EXPECT_EQ(again->level, 3);
    EXPECT_EQ((again->dependsOn == ZrObjId()), 1);
    EXPECT_EQ(again->flags, 0);
    buffers.Release(again);
  }
  // A full list deletes even a small buffer; no capacity keeps nothing.
  ZrBufferCollection full(nullptr, nullptr, 1);
  ASSERT_EQ(full.Init(100, header, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* a = full.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* b = full.Register(Id(2), 0, found, 0, ZR_BUFREG_NEW);
  EXPECT_EQ(full.GetSpareCount(), 0u);
  full.Release(a);
  full.Release(b);
  EXPECT_EQ(full.GetSpareCount(), 1u);
  ZrBufferCollection none(nullptr, nullptr, 0);
  ASSERT_EQ(none.Init(100, header, 0, 0), 0);
  none.Release(none.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW));
  EXPECT_EQ(none.GetSpareCount(), 0u);
}

// A buffer too large for the spare list serves the next buffer taken when
// the list has none: it comes back reset and blank (a read before the
// first write sees zeros, not the last object's image). The first kept is
// the first taken, and one whose memory file outgrew the keep limit is
// deleted, so that the next buffer starts small.
TEST(BufferCollection, OneLargerBufferIsKeptForTheNextTake) {
  const uint16_t header = 14;
  ZrBufferCollection buffers(nullptr, nullptr, 1);
  ASSERT_EQ(buffers.Init(100, header, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* spare = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* large = buffers.Register(Id(2), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* second = buffers.Register(Id(3), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(buffers.GetSpareCount(), 0u);
  Fill(large, 200, 0x5A);
  Fill(second, 300, 0x6B);
  large->dependsOn = Id(99);
  large->flags |= ZR_BUF_DELETED;
  buffers.Release(large);
  buffers.Release(second);
  EXPECT_EQ(buffers.GetSpareCount(), 0u) << "neither joins the spare list";
  EXPECT_EQ(buffers.GetChain(Id(2)), nullptr);
  ZrBufInfo* again = buffers.Register(Id(4), 2, found, 150, ZR_BUFREG_NEW);
  ASSERT_EQ(again, large);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(again->objectId == Id(4), 1);
  EXPECT_EQ(again->level, 2);
  EXPECT_EQ(Links(again), 1);
  EXPECT_EQ(again->flags, 0);
  EXPECT_EQ((again->dependsOn == ZrObjId()), 1);
  ASSERT_EQ(again->dataLength, 150u);
  for (uint32_t p = 0; p < 150; ++p) ASSERT_EQ(ByteAt(again, p), 0) << p;
  EXPECT_EQ(buffers.GetChain(Id(4)), again);
  // The spare list still comes first.
  buffers.Release(spare);
  EXPECT_EQ(buffers.GetSpareCount(), 1u);
  EXPECT_EQ(buffers.Register(Id(5), 0, found, 0, ZR_BUFREG_NEW), spare);
  // A memory file beyond the limit is not kept.
  Fill(again, ZR_BUFCOLL_KEEP_LIMIT + 1000, 0x7C);
  buffers.Release(again);
  ZrBufInfo* fresh = buffers.Register(Id(6), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(fresh, nullptr);
  EXPECT_LE(fresh->data->GetCapacity(), ZR_BUFCOLL_KEEP_LIMIT);
  buffers.Release(fresh);
  buffers.Release(spare);
  // A kept buffer serves only its own header length; a collection that
  // keeps no spares keeps no larger buffer either.
  ZrBufInfo* other = buffers.Register(Id(7), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* large2 = buffers.Register(Id(8), 0, found, 0, ZR_BUFREG_NEW);
  Fill(large2, 200, 0x11);
  buffers.Release(large2);
  buffers.Release(other);
  ASSERT_EQ(buffers.Init(100, 20, 0, 0), 0);
  ZrBufInfo* longer = buffers.Register(Id(9), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(longer->prefixLength, 20);
  buffers.Release(longer);
  ZrBufferCollection none(nullptr, nullptr, 0);
  ASSERT_EQ(none.Init(100, header, 0, 0), 0);
  ZrBufInfo* big = none.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  Fill(big, 200, 0x22);
  none.Release(big);
  ZrBufInfo* next = none.Register(Id(2), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(next, nullptr);
  EXPECT_LT(next->data->GetCapacity(), header + 200) << "a new buffer, not the large one";
  none.Release(next);
}

// A batch of larger buffers released one after another serves the next
// batch: the buffers kept come back in the order they were released, each
// reset and blank, as long as their memory files fit the kept limit
// together; the batch's rest is deleted, and its places are taken by new
// buffers.
TEST(BufferCollection, ABatchOfLargerBuffersServesTheNextBatch) {
  const uint16_t header = 14;
  ZrBufferCollection buffers(nullptr, nullptr, 1);
  ASSERT_EQ(buffers.Init(100, header, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* spare = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);  // empties the spare list
  ASSERT_NE(spare, nullptr);
  std::vector<ZrBufInfo*> batch;
  uint32_t fitting = 0, bytes = 0;
  for (uint32_t n = 0; bytes <= ZR_BUFCOLL_KEPT_BYTES; ++n) {
    ZrBufInfo* buffer = buffers.Register(Id(100 + n), 0, found, 0, ZR_BUFREG_NEW);
    ASSERT_NE(buffer, nullptr);
    Fill(buffer, 1000, static_cast<unsigned char>(n + 1));
    buffer->flags |= ZR_BUF_DELETED;
    bytes += static_cast<uint32_t>(buffer->data->GetCapacity());
    if (bytes <= ZR_BUFCOLL_KEPT_BYTES) ++fitting;
    batch.push_back(buffer);
  }
  ASSERT_GT(fitting, 1u);
  ASSERT_LT(fitting, batch.size());
  for (ZrBufInfo* buffer : batch) buffers.Release(buffer);
  EXPECT_EQ(buffers.GetSpareCount(), 0u);
  for (uint32_t n = 0; n < batch.size(); ++n) {
    ZrBufInfo* again = buffers.Register(Id(5000 + n), 1, found, 200, ZR_BUFREG_NEW);
    ASSERT_NE(again, nullptr);
    if (n < fitting)
      EXPECT_EQ(again, batch[n]) << n;
    else
      EXPECT_EQ(std::find(batch.begin(), batch.begin() + fitting, again), batch.begin() + fitting) << n;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(again->level, 1);
    EXPECT_EQ(Links(again), 1);
    EXPECT_EQ(again->flags, 0);
    EXPECT_EQ(buffers.GetChain(Id(5000 + n)), again);
    ASSERT_EQ(again->dataLength, 200u);
    for (uint32_t p = 0; p < 200; ++p) ASSERT_EQ(ByteAt(again, p), 0) << n << " " << p;
    batch[n] = again;
  }
  for (ZrBufInfo* buffer : batch) buffers.Release(buffer);
  buffers.Release(spare);
  uint32_t count = 0;
  buffers.IsSurrInBufferCollection(Id(1), count);
  EXPECT_EQ(count, 0u);
}

// A buffer released while still held elsewhere (as a queued store holds
// its image) leaves its data length as the room of the next new buffer:
// that buffer still starts at its own length, blank, and grows to the
// room in place, blank again; a room over 1 KiB is not taken, and a
// buffer given back whole leaves no room behind.
TEST(BufferCollection, ANewBufferTakesTheRoomOfOneStillHeldElsewhere) {
  const uint16_t header = 14;
  struct Case {
    const char* what;
    uint32_t held;   // data length of the buffer released while held
    bool keepLink;   // the buffer is still held after the release
    bool roomTaken;  // the next buffer has room for that length
  } cases[] = {
      {"held", 150, true, true},
      {"held, over 1 KiB", 3000, true, false},
      {"given back whole", 150, false, false},
  };
  uint32_t low = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrBufferCollection buffers(nullptr, nullptr, 0);
    ASSERT_EQ(buffers.Init(32, header, 0, 0), 0);
    unsigned short found = 0;
    ZrBufInfo* held = buffers.Register(Id(++low), 0, found, 0, ZR_BUFREG_NEW);
    ASSERT_NE(held, nullptr);
    Fill(held, c.held, 0x5A);
    if (c.keepLink) held->IncrementLinkCount();
    buffers.Release(held);
    ZrBufInfo* next = buffers.Register(Id(++low), 0, found, 40, ZR_BUFREG_NEW);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->dataLength, 40u);
    EXPECT_EQ(next->data->GetSize(), header + 40);
    for (uint32_t p = 0; p < 40; ++p) ASSERT_EQ(ByteAt(next, p), 0) << p;
    EXPECT_EQ(next->data->GetCapacity() >= static_cast<int32_t>(header + c.held), c.roomTaken);
    if (c.roomTaken) {
      const unsigned char* before = next->ImageAt(0, 1);
      ASSERT_EQ(next->Reserve(c.held), 0);
      EXPECT_EQ(next->ImageAt(0, 1), before) << "grown in place";
      for (uint32_t p = 0; p < c.held; ++p) ASSERT_EQ(ByteAt(next, p), 0) << p;
    }
    buffers.Release(next);
    if (c.keepLink) buffers.Release(held);
  }
}

TEST(BufferCollection, GrowthBelowSixtyFourBecomesThirtyTwo) {
  const int32_t cases[][2] = {{8, 32}, {63, 32}, {64, 64}, {512, 512}};
  for (const auto& c : cases) {
    ZrBufferCollection buffers(nullptr, nullptr, 0);
    EXPECT_EQ(buffers.GetGrowth(), 512);
    ASSERT_EQ(buffers.Init(c[0], 6, 0, 0), 0);
    EXPECT_EQ(buffers.GetGrowth(), c[1]) << c[0];
    EXPECT_EQ(buffers.GetHeaderLength(), 6);
  }
}

// A full ring of 4 slots: parking one more buffer evicts the next slots of
// the ring, as many as the swap-out count (at least one), then the parked
// buffer takes the next slot.
TEST(BufferCollection, CacheRingEvictsBySwapOutCount) {
  OpenBase base;
  struct Case {
    int32_t percent;
    int32_t swapOut;
    std::vector<uint32_t> evicted;
  } cases[] = {
      {50, 2, {1, 2}}, {25, 1, {1}}, {100, 4, {1, 2, 3, 4}}, {-50, -2, {1}},
  };
  for (const Case& c : cases) {
    CacheOwner owner(&base, 4, c.percent);
    ASSERT_EQ(owner.GetSwapOutCount(), c.swapOut);
    ZrBufferCollection buffers(nullptr, &owner, 0);
    ASSERT_EQ(buffers.Init(100, 0, 0, 4), 0);
    unsigned short found = 0;
    ZrBufInfo* b[6] = {};
    for (uint32_t i = 1; i <= 5; ++i) {
      b[i] = buffers.Register(Id(i), 0, found, 0, ZR_BUFREG_NEW);
      ASSERT_NE(b[i], nullptr);
      b[i]->dependsOn = i <= 4 ? Id(100) : Id(200);
    }
    // The four buffers depending on 100 fill the ring in the order of the
    // walk.
    std::vector<ZrObjId> released;
    ASSERT_EQ(buffers.ReleaseDependBuffers(Id(100), &released), 0);
    EXPECT_TRUE(released.empty());
    ASSERT_EQ(buffers.GetCachedCount(), 4);
    EXPECT_EQ(buffers.GetNextSlot(), 0);
    for (uint32_t i = 1; i <= 4; ++i) {
      EXPECT_NE(buffers.GetCacheSlot(static_cast<int32_t>(i - 1)), nullptr);
      EXPECT_EQ(b[i]->flags & ZR_BUF_CACHED, ZR_BUF_CACHED);
      EXPECT_EQ((b[i]->dependsOn == ZrObjId()), 1);
    }
    const std::vector<ZrBufInfo*> ring = {buffers.GetCacheSlot(0), buffers.GetCacheSlot(1), buffers.GetCacheSlot(2),
                                          buffers.GetCacheSlot(3)};
    std::vector<uint32_t> ringIds;
    for (ZrBufInfo* slot : ring) ringIds.push_back(slot->objectId.low);
    // One more.
    ASSERT_EQ(buffers.ReleaseDependBuffers(Id(200), &released), 0);
    std::vector<uint32_t> evictedIds;
    for (const ZrObjId& id : released) evictedIds.push_back(id.low);
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < c.evicted.size(); ++n) expected.push_back(ringIds[n]);
    EXPECT_EQ(evictedIds, expected) << c.percent;
    uint32_t chains = 0;
    for (uint32_t low : evictedIds) EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(low), chains), 0) << low;
    EXPECT_EQ(buffers.GetCacheSlot(0), b[5]) << c.percent;
    EXPECT_EQ(buffers.GetNextSlot(), 1);
    EXPECT_EQ(buffers.GetCachedCount(), static_cast<int32_t>(4 - c.evicted.size() + 1));
    for (int32_t slot = 1; slot < 4; ++slot)
      EXPECT_EQ(buffers.GetCacheSlot(slot), slot < static_cast<int32_t>(c.evicted.size()) ? nullptr : ring[slot]);

    // ClearCache empties the ring from the last slot down.
    released.clear();
    ASSERT_EQ(buffers.ClearCache(&released), 0);
    std::vector<uint32_t> cleared;
    for (const ZrObjId& id : released) cleared.push_back(id.low);
    std::vector<uint32_t> rest;
    for (int32_t slot = 3; slot >= static_cast<int32_t>(c.evicted.size()); --slot)
      if (slot > 0) rest.push_back(ringIds[slot]);
    rest.push_back(5);
    EXPECT_EQ(cleared, rest);
    EXPECT_EQ(buffers.GetCachedCount(), 0);
    EXPECT_EQ(buffers.GetNextSlot(), 0);
    EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(5), chains), 0);
    EXPECT_EQ(chains, 0u);
  }
}

// Without a cache the depending buffers are released and listed; a buffer
// with more links stays. A released cached buffer leaves its slot.
TEST(BufferCollection, DependBuffersWithoutCacheAreReleased) {
  OpenBase base;
  CacheOwner owner(&base, 0, 20);
  ZrBufferCollection buffers(nullptr, &owner, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* a = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* b = buffers.Register(Id(2), 0, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* c = buffers.Register(Id(3), 0, found, 0, ZR_BUFREG_NEW);
  a->dependsOn = Id(9);
  b->dependsOn = Id(9);
  b->IncrementLinkCount();
  std::vector<ZrObjId> released;
  ASSERT_EQ(buffers.ReleaseDependBuffers(Id(9), &released), 0);
  EXPECT_EQ(released.size(), 2u);
  uint32_t chains = 0;
  EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(1), chains), 0);
  EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(2), chains), 1);
  EXPECT_EQ(Links(b), 1);
  EXPECT_EQ(chains, 2u);
  // The null object has no dependents.
  released.clear();
  ASSERT_EQ(buffers.ReleaseDependBuffers(ZrObjId(), &released), 0);
  EXPECT_TRUE(released.empty());
  buffers.Release(b);
  buffers.Release(c);

  CacheOwner cached(&base, 2, 50);
  ZrBufferCollection ring(nullptr, &cached, 0);
  ASSERT_EQ(ring.Init(100, 0, 0, 2), 0);
  ZrBufInfo* d = ring.Register(Id(4), 0, found, 0, ZR_BUFREG_NEW);
  d->dependsOn = Id(9);
  ASSERT_EQ(ring.ReleaseDependBuffers(Id(9), nullptr), 0);
  ASSERT_EQ(ring.GetCachedCount(), 1);
  ring.Release(d);
  EXPECT_EQ(ring.GetCachedCount(), 0);
  EXPECT_EQ(ring.GetCacheSlot(0), nullptr);
  EXPECT_EQ(ring.GetChain(Id(4)), nullptr);
}

// After a remote commit the chain heads above the level take it; after a
// remote abort they give back one link. DownLevel relabels the head.
TEST(BufferCollection, ClientCommitAbortAndDownLevel) {
  ZrBufferCollection buffers(nullptr, nullptr, 4);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* a1 = buffers.Register(Id(1), 1, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* a2 = buffers.Register(Id(1), 2, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* b2 = buffers.Register(Id(2), 2, found, 0, ZR_BUFREG_NEW);
  ZrBufInfo* c0 = buffers.Register(Id(3), 0, found, 0, ZR_BUFREG_NEW);
  buffers.CommitOnClient(1);
  EXPECT_EQ(a2->level, 1);
  EXPECT_EQ(b2->level, 1);
  EXPECT_EQ(c0->level, 0);
  EXPECT_EQ(a1->level, 1);  // not a head
  buffers.CommitOnClient(0);
  EXPECT_EQ(buffers.GetChain(Id(1))->level, 0);
  EXPECT_EQ(buffers.GetChain(Id(2))->level, 0);

  ZrBufInfo* b3 = buffers.Register(Id(2), 3, found, 0, ZR_BUFREG_COPY);
  ZrBufInfo* c3 = buffers.Register(Id(3), 3, found, 0, ZR_BUFREG_NEW);
  c3->IncrementLinkCount();
  buffers.AbortOnClient(2);
  EXPECT_EQ(buffers.GetChain(Id(2)), b2);  // b3 had one link and went
  EXPECT_EQ(buffers.GetChain(Id(3)), c3);  // c3 keeps one
  EXPECT_EQ(Links(c3), 1);
  (void)b3;

  buffers.DownLevel(c3, 1);
  EXPECT_EQ(c3->level, 1);
  buffers.FreeAllBufInfos();
  uint32_t chains = 9;
  EXPECT_EQ(buffers.IsSurrInBufferCollection(Id(1), chains), 0);
  EXPECT_EQ(chains, 0u);
}

// FreeAllBufInfos deletes the chains and leaves no slot of the ring
// naming a deleted buffer.
TEST(BufferCollection, FreeAllEmptiesTheRing) {
  OpenBase base;
  CacheOwner owner(&base, 4, 50);
  ZrBufferCollection buffers(nullptr, &owner, 2);
  ASSERT_EQ(buffers.Init(100, 0, 0, 4), 0);
  unsigned short found = 0;
  for (uint32_t i = 1; i <= 3; ++i) buffers.Register(Id(i), 0, found, 0, ZR_BUFREG_NEW)->dependsOn = Id(50);
  ASSERT_EQ(buffers.ReleaseDependBuffers(Id(50), nullptr), 0);
  ASSERT_EQ(buffers.GetCachedCount(), 3);
  buffers.Release(buffers.Register(Id(9), 0, found, 0, ZR_BUFREG_NEW));  // one spare back
  ASSERT_EQ(buffers.GetSpareCount(), 1u);
  buffers.FreeAllBufInfos();
  EXPECT_EQ(buffers.GetCachedCount(), 0);
  EXPECT_EQ(buffers.GetNextSlot(), 0);
  for (int32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(buffers.GetCacheSlot(slot), nullptr);
  std::vector<ZrObjId> released;
  ASSERT_EQ(buffers.ClearCache(&released), 0);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(buffers.GetSpareCount(), 1u);
  // The collection works on.
  ZrBufInfo* again = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(again, nullptr);
  buffers.Release(again);
}

// A thread that finds a buffer held by another thread waits for it after
// leaving section 8: meanwhile a third thread enters the section, and the
// holder's release (which needs the section) lets the waiter go on.
TEST(BufferCollection, HeldBufferIsAwaitedOutsideTheSection) {
  IN_OWN_PROCESS();  // the first thread manager of a process stays its main one
  ZrThreadMgr* threads = SharedThreadMgr();
  WatchedCollection buffers(threads, nullptr, 0);
  ASSERT_EQ(buffers.Init(100, 0, 0, 0), 0);
  unsigned short found = 0;
  ZrBufInfo* held = buffers.Register(Id(1), 0, found, 0, ZR_BUFREG_NEW);
  ASSERT_NE(held, nullptr);
  Fill(held, 12, 7);
  ASSERT_EQ(held->IsWaitForOtherThreads(), 1);

  ZrBufInfo* got = nullptr;
  unsigned short gotFound = 0;
  std::thread waiter([&] { got = buffers.Register(Id(1), 0, gotFound, 0, ZR_BUFREG_EXISTING); });
  buffers.waiting.Wait();
  // The section is free while the waiter waits: another thread takes it
  // and registers a buffer of its own.
  ZrBufInfo* other = nullptr;
  std::thread third([&] {
    threads->BeginCriticalSection(ZrThreadMgr::ZrCSBufferColl, "test");
    unsigned short f = 0;
    other = buffers.Register(Id(2), 0, f, 0, ZR_BUFREG_NEW);
    threads->EndCriticalSection(ZrThreadMgr::ZrCSBufferColl, "test");
    if (other != nullptr) other->ClrWaitForOtherThreads();
  });
  third.join();
  ASSERT_NE(other, nullptr);
  // The holder gives its link back; that frees the buffer for the waiter.
  buffers.Release(held);
  waiter.join();
  EXPECT_EQ(got, held);
  EXPECT_EQ(gotFound, 1);
  EXPECT_EQ(Links(got), 1);
  EXPECT_EQ(got->owner.GetOwner(), nullptr);
  buffers.Release(got);
  buffers.Release(other);
  EXPECT_EQ(buffers.GetChain(Id(1)), nullptr);
}

// The resource forwards to its collection: level -1 is the current level,
// -2 the one below; the collection moves with a replacement.
TEST(BufferCollection, ResourceForwardsToItsCollection) {
  TestRoot root;
  OpenBase base;
  LevelResource resource(&base, "r");
  ZrObjId id = Id(5);
  unsigned short exists = 9;
  EXPECT_EQ(resource.RegisterBuffer(id, exists, 0, ZR_BUFREG_NEW, -1), nullptr);
  EXPECT_EQ(exists, 0);
  ASSERT_EQ(resource.InitBufferCollection(2, 100, 14, 0), 0);
  ZrBufferCollection* buffers = resource.GetBufferCollection();
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->GetHeaderLength(), 14);
  EXPECT_EQ(buffers->GetSpareCount(), 2u);
  ASSERT_EQ(resource.Begin(), 1);
  ASSERT_EQ(resource.Begin(), 2);
  ZrBufInfo* lower = resource.RegisterBuffer(id, exists, 12, ZR_BUFREG_NEW, -2);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->level, 1);
  EXPECT_EQ(lower->prefixLength, 14);
  Fill(lower, 12, 3);
  lower->ClrWaitForOtherThreads();
  ZrBufInfo* upper = resource.RegisterBuffer(id, exists, 0, ZR_BUFREG_COPY, -1);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->level, 2);
  EXPECT_EQ(exists, 1);
  uint32_t chains = 0;
  EXPECT_EQ(resource.IsSurrInBufferCollection(id, chains), 1);
  EXPECT_EQ(resource.DownLevelBuffer(upper, 1), 0);
  EXPECT_EQ(upper->level, 1);

  LevelResource replacement(&base, "n", nullptr, ZrTransactionResource::kBatch);
  resource.HandOverTo(replacement);
  EXPECT_EQ(resource.GetBufferCollection(), nullptr);
  ASSERT_EQ(replacement.GetBufferCollection(), buffers);
  EXPECT_EQ(buffers->GetOwner(), &replacement);
  replacement.ReleaseBuffer(upper);
  replacement.ReleaseBuffer(lower);
  EXPECT_EQ(replacement.IsSurrInBufferCollection(id, chains), 0);
}

// A buffer view reads what the collection keeps per level.
TEST(BufferCollection, BufferViewsGoThroughTheCollection) {
  TestRoot root;
  OpenBase base;
  LevelResource resource(&base, "r");
  ASSERT_EQ(resource.InitBufferCollection(2, 100, 0, 0), 0);
  ZrObjId id(0, 44, 0);
  ZrRecordHeader header(ZrRef(id, 0, ZrClassId(70, 1)));
  {
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer view(&resource, FLAT);
    ASSERT_EQ(view.Register(found, id, exists, 0, ZR_BUFREG_NEW, 0), 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(view.WriteHeader(header), 12u);
    view.GetBufInfo()->ClrWaitForOtherThreads();
    // A second view at level 1 copies level 0.
    ZrPersClassBuffer upper(&resource, FLAT);
    ASSERT_EQ(upper.Register(found, id, exists, 1, ZR_BUFREG_COPY, 0), 0);
    EXPECT_EQ(exists, 1);
    ZrRecordHeader read;
    EXPECT_EQ(upper.ReadHeader(read), 12u);
    EXPECT_EQ(read.low, 44u);
    EXPECT_EQ(read.classNumber, 70);
    EXPECT_NE(upper.GetBufInfo(), view.GetBufInfo());
  }
  uint32_t chains = 0;
  EXPECT_EQ(resource.IsSurrInBufferCollection(id, chains), 0);
  EXPECT_EQ(resource.GetBufferCollection()->GetSpareCount(), 2u);
}

// A view that holds an object's buffer is registered again for the same
// object at the current level (-1), at the level below (-2) or at the
// level by number: it keeps the buffer and its image, also when the view's
// link is the buffer's only one.
TEST(BufferCollection, AViewRegisteredAgainForItsObjectAndLevelKeepsTheImage) {
  struct Case {
    const char* name;
    int levels;  // begun on the resource
    short level;
    short bufferLevel;
  };
  const Case cases[] = {
      {"current level", 0, -1, 0},
      {"current level, nested", 2, -1, 2},
      {"level below", 2, -2, 1},
      {"level by number", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    OpenBase base;
    LevelResource resource(&base, "r");
    ASSERT_EQ(resource.InitBufferCollection(2, 100, 0, 0), 0);
    for (int i = 0; i < c.levels; ++i) ASSERT_GT(resource.Begin(), 0);
    ZrObjId id(0, 45, 0);
    {
      unsigned short found = 0, exists = 0;
      ZrPersClassBuffer view(&resource, FLAT);
      ASSERT_EQ(view.Register(found, id, exists, c.level, ZR_BUFREG_NEW, 0), 0);
      ZrBufInfo* info = view.GetBufInfo();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->level, c.bufferLevel);
      ZrRecordHeader header(ZrRef(id, 0, ZrClassId(70, 1)));
      EXPECT_EQ(view.WriteHeader(header), 12u);
      info->ClrWaitForOtherThreads();
      found = 0;
      EXPECT_EQ(view.Register(found, id, exists, c.level, ZR_BUFREG_EXISTING, 0), 0);
      EXPECT_EQ(found, 1);
      EXPECT_EQ(view.GetBufInfo(), info);
      ZrRecordHeader read;
      EXPECT_EQ(view.ReadHeader(read), 12u);
      EXPECT_EQ(read.low, 45u);
    }
    for (int i = 0; i < c.levels; ++i) resource.Abort();
  }
}
