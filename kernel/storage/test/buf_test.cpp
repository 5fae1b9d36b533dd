// Tests of object buffers: the record header in both byte orders, header
// images through a buffer info (with and without prefix), link counting
// with the held mark, the buffer lock between real threads and after the
// service stopped, positioning and overrun of a persistent-class view, the
// class image laid out by a class view and left behind by its end, and a
// class view straight over a record buffer read as over any other buffer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "bufresource.h"
#include "zrbuf.h"
#include "zrerrcodes.h"
#include "zrprocess.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtypemgr.h"

namespace {

const unsigned char kHeaderImage[12] = {0x01, 0, 0, 0, 0x02, 0, 0x03, 0, 0x04, 0, 0x05, 0};

std::vector<uint32_t> Words(ZrBufInfo* info, uint32_t from, int count) {
  std::vector<uint32_t> words;
  for (int i = 0; i < count; ++i) {
    unsigned char* p = info->ImageAt(from + 4u * static_cast<uint32_t>(i), 4);
    words.push_back(p == nullptr ? 0xFFFFFFFFu : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                                     uint32_t{p[3]} << 24);
  }
  return words;
}

}  // namespace

TEST(RecordHeader, LoadInBothFormats) {
  EXPECT_EQ(ZrRecordHeader::SizeGet(nullptr, 0, 0, 0), 12u);
  EXPECT_EQ(ZrRecordHeader::SizeGet(kHeaderImage, 2, 8, 100), 12u);
  struct Case {
    unsigned char format;
    uint32_t low;
    uint16_t high, number, version, flags;
  } cases[] = {
      {1, 1, 2, 3, 4, 5},
      {2, 0x01000000, 0x0200, 0x0300, 0x0400, 0x0500},
      {0x12, 0x01000000, 0x0200, 0x0300, 0x0400, 0x0500},  // only the low four bits count
      {0x21, 1, 2, 3, 4, 5},
  };
  for (const Case& c : cases) {
    ZrRecordHeader header;
    header.baseWord = 9;
    header.database = 9;
    EXPECT_EQ(ZrRecordHeader::Load(&header, kHeaderImage, c.format, 7), 12u);
    EXPECT_EQ(header.low, c.low) << int{c.format};
    EXPECT_EQ(header.high, c.high);
    EXPECT_EQ(header.classNumber, c.number);
    EXPECT_EQ(header.classVersion, c.version);
    EXPECT_EQ(header.properties, c.flags);
    EXPECT_EQ(header.baseWord, 0u);
    EXPECT_EQ(header.database, 0);
  }
  ZrRecordHeader plain;
  EXPECT_EQ(ZrReadRecordHeader(&plain, kHeaderImage), 12u);
  EXPECT_EQ(plain.classVersion, 4);
}

TEST(RecordHeader, FromAndToReferences) {
  ZrRef ref(ZrObjId(7, 100, 2), 3, ZrClassId(300, 4));
  ZrProperties props;
  props.flags = 0x10;
  ZrRecordHeader header(ref, props);
  EXPECT_EQ(header.low, 100u);
  EXPECT_EQ(header.high, 2);
  EXPECT_EQ(header.baseWord, 7u);
  EXPECT_EQ(header.database, 3);
  EXPECT_EQ(header.classNumber, 300);
  EXPECT_EQ(header.properties, 0x10);
  ZrRef back = header.GetRef();
  EXPECT_EQ(back == ref, 1);
  EXPECT_EQ(back.classId.version, 4);
  ZrRecordHeader assigned;
  assigned.properties = 5;
  assigned = ref;
  EXPECT_EQ(assigned.properties, 0);
  ZrRecordHeader target;
  assigned.CopyTo(target, 42);
  EXPECT_EQ(target.baseWord, 42u);
  props.flags = 3;
  assigned.CopyWithProperties(target, props);
  EXPECT_EQ(target.GetProperties().flags, 3);
  unsigned char image[12];
  EXPECT_EQ(header.Store(image), 12u);
  ZrRecordHeader loaded;
  ZrRecordHeader::Load(&loaded, image, 1, 1);
  EXPECT_EQ(loaded.low, 100u);
  EXPECT_EQ(loaded.properties, 0x10);
}

TEST(BufInfo, HeaderImages) {
  ZrBufInfo info;
  info.Init(8, 0, 0);
  ZrRecordHeader empty;
  empty.low = 99;
  EXPECT_EQ(info.ReadHeader(empty), 0u);
  EXPECT_EQ(empty.low, 0u);
  ZrRecordHeader header;
  header.low = 1;
  header.high = 2;
  header.classNumber = 3;
  header.classVersion = 4;
  header.properties = 5;
  header.baseWord = 77;
  EXPECT_EQ(info.WriteHeader(header), 12u);
  EXPECT_EQ(info.dataLength, 12u);
  EXPECT_EQ(std::memcmp(info.ImageAt(0, 12), kHeaderImage, 12), 0);
  ZrRecordHeader read;
  EXPECT_EQ(info.ReadHeader(read), 12u);
  EXPECT_EQ(read.low, 1u);
  EXPECT_EQ(read.properties, 5);
  EXPECT_EQ(read.baseWord, 77u);

  // With a prefix and base word 0 in the object id, the prefix's first
  // word is the base word.
  ZrBufInfo prefixed;
  prefixed.Init(8, 14, 0);
  prefixed.WriteHeader(ZrRecordHeader());
  unsigned char base[4] = {0x11, 0x22, 0, 0};
  prefixed.data->Put(base, 0, 4);
  prefixed.objectId.base = 0;
  ASSERT_EQ(prefixed.ReadHeader(read), 12u);
  EXPECT_EQ(read.baseWord, 0x2211u);
  prefixed.objectId.base = 5;
  prefixed.ReadHeader(read);
  EXPECT_EQ(read.baseWord, 5u);
  // Reset clears the prefix and keeps the allocation.
  prefixed.Reset();
  EXPECT_EQ(prefixed.dataLength, 0u);
  ASSERT_NE(prefixed.data, nullptr);
  unsigned char cleared[4] = {1, 1, 1, 1};
  prefixed.data->Get(cleared, 0, 4);
  EXPECT_EQ(cleared[0] | cleared[1], 0);
}

// The image's memory file lives in the buffer info; one handed over from
// outside is owned as well. Each Init, FreeData and the destructor end the
// one there is exactly once (the memory checkers see a leak, a double end or
// a delete of the info's own room).
TEST(BufInfo, EachInitMakesAFreshImageAndAHandedOverFileIsOwned) {
  struct Case {
    bool handOver;     // a heap memory file put into `data` before the Init
    uint16_t prefix;
    uint32_t initial;
  } cases[] = {{false, 0, 0}, {false, 14, 12}, {true, 0, 0}, {true, 14, 12}};
  for (const Case& c : cases) {
    ZrBufInfo info;
    info.Init(8, 14, 300);
    unsigned char bytes[300];
    std::memset(bytes, 0xAB, sizeof bytes);
    ASSERT_EQ(info.data->Put(bytes, 0, sizeof bytes), 300);
    if (c.handOver) {
      info.FreeData();
      info.data = new MemFile(64, 8);
      ASSERT_EQ(info.data->Put(bytes, 0, 64), 64);
    }
    info.Init(8, c.prefix, c.initial);
    ASSERT_NE(info.data, nullptr);
    EXPECT_EQ(info.dataLength, c.initial);
    EXPECT_EQ(info.data->GetSize(), static_cast<int32_t>(c.prefix + c.initial));
    unsigned char prefix[14] = {};
    std::memset(prefix, 1, sizeof prefix);
    info.data->Get(prefix, 0, c.prefix);
    for (uint16_t n = 0; n < c.prefix; ++n) EXPECT_EQ(prefix[n], 0) << n;
    // The fresh image grows as any other.
    ASSERT_EQ(info.Reserve(500), 0);
    EXPECT_NE(info.ImageAt(499, 1), nullptr);
  }
  ZrBufInfo freed;
  freed.Init(8, 14, 0);
  freed.FreeData();
  EXPECT_EQ(freed.data, nullptr);
  freed.FreeData();
}

// Bytes of an image that were never written read as zero, also where the
// memory file still holds an earlier image: a buffer info reused after
// Reset, an image cut shorter and grown again, and the image a class view
// sizes for a record that holds nothing yet.
TEST(BufInfo, GrownImageBytesAreBlank) {
  struct Case {
    const char* name;
    uint32_t from;  // the first byte that was never written
    std::function<void(ZrBufInfo&)> grow;
  } cases[] = {
      {"initial length", 0, [](ZrBufInfo& info) { info.Init(8, 14, 200); }},
      {"reserve after reset", 0,
       [](ZrBufInfo& info) {
         info.Reset();
         ASSERT_EQ(info.Reserve(200), 0);
       }},
      {"reserve after a shorter length", 40,
       [](ZrBufInfo& info) {
         info.SetDataLength(14 + 40);
         ASSERT_EQ(info.Reserve(200), 0);
       }},
      {"extend after reset", 0,
       [](ZrBufInfo& info) {
         info.Reset();
         ASSERT_EQ(info.Extend(0, 200), 200u);
       }},
      {"class view over an empty image", 0,
       [](ZrBufInfo& info) {
         info.Reset();
         BufResource resource;
         ZrPersClassBuffer buffer(&resource, FLAT);
         buffer.Adopt(&info);
         buffer.SetHeaderSize();
         { ZrClassBuffer view(&buffer, 3, 100, 0); }
         buffer.Abandon();
         ASSERT_GE(info.dataLength, 12u + 16u + 100u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrBufInfo info;
    info.Init(8, 14, 0);
    unsigned char old[300];
    std::memset(old, 0xAB, sizeof old);
    ASSERT_EQ(info.Reserve(sizeof old), 0);
    std::memcpy(info.ImageAt(0, sizeof old), old, sizeof old);
    c.grow(info);
    ASSERT_GT(info.dataLength, c.from);
    const unsigned char* image = info.ImageAt(0, info.dataLength);
    ASSERT_NE(image, nullptr);
    for (uint32_t i = 0; i < c.from; ++i) EXPECT_EQ(image[i], 0xAB) << i;
    uint32_t dirty = 0;
    for (uint32_t i = c.from; i < info.dataLength; ++i) dirty += image[i] != 0 ? 1 : 0;
    EXPECT_EQ(dirty, 0u);
  }
}

// Infos come from pooled blocks: many alive at once (beyond one chunk of
// blocks), freed in no particular order and made again, never share a block
// and keep their images, also with threads making and freeing their own.
TEST(BufInfo, PooledInfosNeverShareABlock) {
  auto check = [](uint32_t seed) {
    std::vector<ZrBufInfo*> infos;
    auto make = [&](uint32_t n) {
      auto* info = new (std::nothrow) ZrBufInfo;
      if (info == nullptr) return false;
      info->Init(8, 0, 4);
      info->objectId = ZrObjId(0, seed + n, 0);
      unsigned char* p = info->ImageAt(0, 4);
      if (p == nullptr) return false;
      std::memcpy(p, &n, 4);
      infos.push_back(info);
      return true;
    };
    auto intact = [&](size_t i) {
      uint32_t n = 0;
      std::memcpy(&n, infos[i]->ImageAt(0, 4), 4);
      return infos[i]->objectId.low == seed + n;
    };
    for (uint32_t n = 0; n < 1500; ++n)
      if (!make(n)) return false;
    // Every third one goes, then as many come back.
    std::vector<ZrBufInfo*> kept;
    for (size_t i = 0; i < infos.size(); ++i) {
      if (i % 3 == 0)
        delete infos[i];
      else
        kept.push_back(infos[i]);
    }
    infos = kept;
    for (uint32_t n = 1500; n < 2000; ++n)
      if (!make(n)) return false;
    std::vector<ZrBufInfo*> sorted = infos;
    std::sort(sorted.begin(), sorted.end());
    bool ok = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    for (size_t i = 1; i < sorted.size(); ++i)
      ok = ok && reinterpret_cast<uintptr_t>(sorted[i]) - reinterpret_cast<uintptr_t>(sorted[i - 1]) >=
                     sizeof(ZrBufInfo);
    for (size_t i = 0; i < infos.size(); ++i) ok = ok && intact(i);
    for (ZrBufInfo* info : infos) delete info;
    return ok;
  };
  EXPECT_TRUE(check(0));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t <= 4; ++t) threads.emplace_back([&, t] { good += check(t * 100000) ? 1 : 0; });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 4);
  // A throwing new hands out a block as well.
  std::unique_ptr<ZrBufInfo> one(new ZrBufInfo);
  one->Init(8, 0, 0);
  EXPECT_NE(one->data, nullptr);
}

TEST(BufInfo, LinkCountWithHeldMark) {
  ZrBufInfo info;
  info.Init(8, 0, 0);
  EXPECT_EQ(info.IncrementLinkCount(), 1);
  info.Hold();
  EXPECT_EQ(info.DecrementLinkCount(), 1);
  EXPECT_EQ(info.linkCount, 0);
  EXPECT_EQ(info.DecrementLinkCount(), 0);
  EXPECT_EQ(info.DecrementLinkCount(), 0);
  // Without the mark each release drops one link.
  info.IncrementLinkCount();
  info.IncrementLinkCount();
  EXPECT_EQ(info.DecrementLinkCount(), 1);
  EXPECT_EQ(info.DecrementLinkCount(), 0);
}

TEST(BufInfo, ValuesAreBoundedByTheDataLength) {
  BufResource resource;
  ZrBufInfo info;
  info.Init(8, 0, 0);
  ZrTypeMgr* types = ZrPersClassBuffer(&resource, FLAT).GetTypeMgr();
  uint32_t value = 0x01020304;
  EXPECT_EQ(info.StoreValue(2, &value, 6, types, 1), 4u);
  EXPECT_EQ(info.dataLength, 6u);
  uint32_t back = 0;
  EXPECT_EQ(info.LoadValue(2, &back, 6, types, 1), 4u);
  EXPECT_EQ(back, value);
  EXPECT_EQ(info.LoadValue(3, &back, 6, types, 1), 0u);
  EXPECT_EQ(info.LoadValue(2, nullptr, 6, types, 1), 4u);
  void* image = nullptr;
  EXPECT_EQ(info.GetValuePtr(2, 6, types, 1, image), 4u);
  EXPECT_EQ(image, info.ImageAt(2, 4));
  EXPECT_EQ(info.GetValuePtr(4, 6, types, 1, image), 0u);
  EXPECT_EQ(image, nullptr);
  // A string whose length field runs past the image reads nothing.
  unsigned char bad[4] = {0xFF, 0x7F, 'a', 'b'};
  info.data->Put(bad, 0, 4);
  ZrString text;
  EXPECT_EQ(info.LoadValue(0, &text, 11, types, 1), 0u);
  EXPECT_EQ(info.LoadValue(0, nullptr, 11, types, 1), 0u);
}

TEST(BufferLock, OwnerAndOtherThread) {
  ZrBufInfo info;
  info.Init(8, 0, 0);
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  EXPECT_EQ(info.owner.TryEnter(me, 0), 0);
  EXPECT_EQ(info.owner.TryEnter(me, 0), 0);  // again at once
  EXPECT_EQ(info.IsWaitForOtherThreads(), 1);
  int otherResult = 1;
  ZrTLS* other = nullptr;
  std::thread thread([&] {
    other = ZrTLS::GetThreadLocalStorage();
    otherResult = info.owner.TryEnter(other, 0);
  });
  thread.join();
  EXPECT_EQ(otherResult, ERR_ZR_CS_TIMEOUT);
  EXPECT_EQ(info.owner.GetOwner(), me);
  EXPECT_EQ(info.TryOwn(), me);  // taken: the previous owner
  info.ClrWaitForOtherThreads();
  EXPECT_EQ(info.owner.GetOwner(), nullptr);

  // A waiter takes the lock once the owner lets go.
  ASSERT_EQ(info.Own(me), 0);
  std::atomic<int> waited{1};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    waited = info.WaitUntilFree(ZrTLS::GetThreadLocalStorage());
  });
  while (!started) std::this_thread::yield();
  info.ClrWaitForOtherThreads(me);
  waiter.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(info.owner.GetOwner(), nullptr);
}

// TryEnter under each kind of process thread manager: a free lock and one
// the thread holds are the thread's at once; another thread's is taken
// over where one section serves everything, and otherwise stays that
// thread's while the entry times out.
TEST(BufferLock, TryEnterTakesAFreeLockAndAnotherThreadsOnlyUnderOneSection) {
  enum Held { kFree, kSelf, kOther };
  struct Case {
    int manager;  // -1 none, else the concurrency level
    Held held;
    int result;
    bool mine;  // the owner afterwards: this thread, else the one before
  } cases[] = {
      {-1, kFree, 0, true},
      {-1, kSelf, 0, true},
      {-1, kOther, ERR_ZR_CS_TIMEOUT, false},
      {static_cast<int>(ZrThreadMgr::GetOneCS()), kFree, 0, true},
      {static_cast<int>(ZrThreadMgr::GetOneCS()), kSelf, 0, true},
      {static_cast<int>(ZrThreadMgr::GetOneCS()), kOther, 0, true},
      {static_cast<int>(ZrThreadMgr::GetAllCS()), kFree, 0, true},
      {static_cast<int>(ZrThreadMgr::GetAllCS()), kSelf, 0, true},
      {static_cast<int>(ZrThreadMgr::GetAllCS()), kOther, ERR_ZR_CS_TIMEOUT, false},
  };
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  ZrTLS* other = nullptr;
  std::thread([&] { other = ZrTLS::GetThreadLocalStorage(); }).join();
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, me);
  ZrThreadMgr* previous = ZrProcessThreadMgr();
  for (const Case& c : cases) {
    std::unique_ptr<ZrThreadMgr> manager;
    if (c.manager >= 0) manager.reset(new ZrThreadMgr(nullptr, static_cast<uint32_t>(c.manager), 0));
    ZrProcessThreadMgr() = manager.get();
    ZrBufInfoLock lock;
    if (c.held == kSelf) lock.TryOwn(me);
    if (c.held == kOther) lock.TryOwn(other);
    const int result = lock.TryEnter(me, 0);
    ZrProcessThreadMgr() = previous;
    EXPECT_EQ(result, c.result) << c.manager << " " << c.held;
    EXPECT_EQ(lock.GetOwner(), c.mine ? me : other) << c.manager << " " << c.held;
    lock.Clear();
  }
}

TEST(BufferLock, OwnEndsWhenTheServiceStopped) {
  // The stop flag is process-wide: the stopped service lives in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZrBufInfo info;
    info.Init(8, 0, 0);
    std::thread holder([&] { info.TryOwn(ZrTLS::GetThreadLocalStorage()); });
    holder.join();
    StopZARN_Service();
    ZrTLS* me = ZrTLS::GetThreadLocalStorage();
    int own = info.Own(me);
    int wait = info.WaitUntilFree(me);
    _exit(own == -2000 && wait == -2000 && info.owner.GetOwner() != me ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PersClassBuffer, PositionsAndOverrun) {
  BufResource resource;
  ZrObjId id(0, 10, 0);
  unsigned short exists = 1;
  ZrPersClassBuffer buffer(&resource, id, 0, 4, exists, FLAT);
  EXPECT_EQ(exists, 0);
  ASSERT_NE(buffer.GetBufInfo(), nullptr);
  EXPECT_EQ(buffer.GetAvailableLength(), 20u);  // 12 + 4 + 4
  EXPECT_EQ(buffer.GetPosition(), 12u);
  EXPECT_EQ(buffer.SetPos(20), 0);
  uint32_t value = 5;
  EXPECT_EQ(buffer.SetPos(16), 0);
  EXPECT_EQ(buffer.Put(&value, 6, 1), 4u);
  EXPECT_EQ(buffer.SetPos(16), 0);
  uint32_t back = 0;
  EXPECT_EQ(buffer.Get(&back, 6, 1), 4u);
  EXPECT_EQ(back, 5u);
  EXPECT_EQ(buffer.SetPos(21), -2025);
  EXPECT_NE(buffer.GetBufInfo()->flags & ZR_BUF_OVERRUN, 0);
  EXPECT_EQ(buffer.SetPos(16), 0);
  EXPECT_EQ(buffer.Get(&back, 6, 1), 0u);  // nothing until Reset
  void* image = nullptr;
  EXPECT_EQ(buffer.GetPtr(6, 1, image), 0u);
  buffer.Resize(100);
  EXPECT_EQ(buffer.GetBufInfo()->dataLength, 20u);
  buffer.GetBufInfo()->Reset();
  EXPECT_EQ(buffer.GetBufInfo()->flags, 0);

  // Blanks extend the image with zero bytes.
  ZrObjId other(0, 11, 0);
  ZrPersClassBuffer blanks(&resource, other, 0, 0, exists, FLAT);
  EXPECT_EQ(blanks.AddBlanks(6), 6u);
  EXPECT_EQ(blanks.GetBufInfo()->dataLength, 18u);
  EXPECT_EQ(blanks.GetAvailableLength(), 18u);
  unsigned char* bytes = blanks.GetBufInfo()->ImageAt(12, 6);
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], 0);
}

// A new buffer of object `low` with `fixed` bytes behind the 12-byte header
// and the 4-byte member table, its image past the header filled with
// first, first + step, first + 2 * step, ...
struct FilledBuffer {
  FilledBuffer(uint32_t low, uint32_t fixed, int first, int step)
      : id(0, low, 0), buffer(&resource, id, 0, fixed, exists, FLAT) {
    ZrBufInfo* info = buffer.GetBufInfo();
    bytes = info != nullptr ? info->ImageAt(12, fixed + 4) : nullptr;
    for (uint32_t i = 0; bytes != nullptr && i < fixed + 4; ++i)
      bytes[i] = static_cast<unsigned char>(first + step * static_cast<int>(i));
  }
  // Whether the image was made and filled with the data length `length`.
  bool Made(uint32_t length) {
    return bytes != nullptr && buffer.GetBufInfo() != nullptr && buffer.GetBufInfo()->dataLength == length;
  }
  BufResource resource;
  ZrObjId id;
  unsigned short exists = 1;
  ZrPersClassBuffer buffer;
  unsigned char* bytes = nullptr;
};

// One dword read through the buffer answers what the general value read
// answers at every position up to and past the end of the data: the bytes
// inside, nothing for a dword that runs past the end.
TEST(PersClassBuffer, OneDWordReadsAsAnyValueDoes) {
  FilledBuffer filled(12, 8, 0x10, 1);
  ASSERT_TRUE(filled.Made(24));  // 12 + 8 + 4
  ZrPersClassBuffer& buffer = filled.buffer;
  ZrBufInfo* info = buffer.GetBufInfo();
  ZrTypeMgr* types = buffer.GetTypeMgr();
  for (uint32_t position = 12; position <= 24; ++position) {
    uint32_t expected = 0xEEEEEEEE, read = 0xEEEEEEEE;
    const uint32_t general = info->LoadValue(position, &expected, 6, types, 1);
    ASSERT_EQ(buffer.SetPos(position), 0) << position;
    EXPECT_EQ(buffer.Get(&read, 6, 1), general) << position;
    EXPECT_EQ(read, expected) << position;
    EXPECT_EQ(buffer.GetPosition(), position + general) << position;
    EXPECT_EQ(general, position <= 20 ? 4u : 0u) << position;
  }
}

// Chars, bytes, longs and dwords read through the buffer answer what the
// general value read answers with the type table of either stored form, for
// every count and position up to and past the end of the data: the images
// inside, nothing for values that run past the end. Other types, a missing
// value and a count of 0 still take the general read.
TEST(PersClassBuffer, PlainValuesReadAsAnyValueDoes) {
  FilledBuffer filled(13, 16, 0x80, 7);
  ASSERT_TRUE(filled.Made(32));  // 12 + 16 + 4
  ZrPersClassBuffer& buffer = filled.buffer;
  ZrBufInfo* info = buffer.GetBufInfo();
  const unsigned char* bytes = filled.bytes;
  ZrTypeMgr current(11), old(3);
  struct Case {
    char type;
    int count;
    uint32_t width;  // of one value's image
  };
  const Case cases[] = {{0, 1, 1},  {0, 5, 1}, {10, 1, 1}, {10, 20, 1}, {10, 21, 1}, {2, 1, 4}, {2, 3, 4},
                        {6, 1, 4},  {6, 4, 4}, {6, 6, 4},  {1, 3, 2},   {5, 2, 2},   {10, 0, 1}, {2, -1, 4}};
  for (const Case& c : cases) {
    for (uint32_t position = 12; position <= 33; ++position) {
      unsigned char expected[96], oldRead[96], read[96];
      std::memset(expected, 0xEE, sizeof expected);
      std::memset(oldRead, 0xEE, sizeof oldRead);
      std::memset(read, 0xEE, sizeof read);
      const uint32_t general = info->LoadValue(position, expected, c.type, &current, c.count);
      EXPECT_EQ(info->LoadValue(position, oldRead, c.type, &old, c.count), general);
      EXPECT_EQ(std::memcmp(oldRead, expected, sizeof expected), 0);
      buffer.SetPos(position);
      info->flags &= static_cast<uint16_t>(~ZR_BUF_OVERRUN);
      EXPECT_EQ(buffer.Get(read, c.type, c.count), general) << int{c.type} << " " << c.count << " @" << position;
      EXPECT_EQ(std::memcmp(read, expected, sizeof expected), 0) << int{c.type} << " " << c.count << " @" << position;
      EXPECT_EQ(buffer.GetPosition(), position + general);
      const uint32_t size = c.count > 0 ? c.width * static_cast<uint32_t>(c.count) : 0;
      EXPECT_EQ(general, c.count > 0 && position + size <= 32 ? size : 0u) << int{c.type} << " @" << position;
      if (general != 0) {
        EXPECT_EQ(std::memcmp(read, bytes + (position - 12), size), 0);
      }
    }
    // Without a value the image's length is measured, as before.
    ASSERT_EQ(buffer.SetPos(12), 0);
    EXPECT_EQ(buffer.Get(nullptr, c.type, c.count), info->LoadValue(12, nullptr, c.type, &current, c.count));
  }
  // A count whose images' length passes 32 bits (a count read from a
  // damaged record) reads nothing and writes nothing.
  for (const int count : {0x40000000, 0x40000001, 0x7FFFFFFF}) {
    unsigned char read[16];
    std::memset(read, 0xEE, sizeof read);
    ASSERT_EQ(buffer.SetPos(12), 0);
    info->flags &= static_cast<uint16_t>(~ZR_BUF_OVERRUN);
    EXPECT_EQ(buffer.Get(read, 2, count), 0u) << count;
    EXPECT_EQ(buffer.GetPosition(), 12u);
    EXPECT_EQ(std::memcmp(read, std::string(16, '\xEE').data(), sizeof read), 0) << count;
  }
}

// One dword written through the buffer writes what the general value store
// writes at every position inside, at and past the end of the data: the
// same four bytes, the data grown with blank bytes to hold them, the same
// answer, position and available length.
TEST(PersClassBuffer, OneDWordWritesAsAnyValueDoes) {
  BufResource resource;
  unsigned short exists = 1;
  for (uint32_t position = 12; position <= 32; ++position) {
    ZrObjId ownId(0, 30, 0), generalId(0, 31, 0);
    ZrPersClassBuffer own(&resource, ownId, 0, 8, exists, FLAT);
    ZrPersClassBuffer general(&resource, generalId, 0, 8, exists, FLAT);
    ZrBufInfo* ownInfo = own.GetBufInfo();
    ZrBufInfo* generalInfo = general.GetBufInfo();
    ASSERT_NE(ownInfo, nullptr);
    ASSERT_NE(generalInfo, nullptr);
    for (ZrBufInfo* info : {ownInfo, generalInfo}) {
      unsigned char* bytes = info->ImageAt(12, 12);
      ASSERT_NE(bytes, nullptr);
      for (int i = 0; i < 12; ++i) bytes[i] = static_cast<unsigned char>(0x10 + i);
    }
    const uint32_t value = 0xA1B2C3D4u;
    const uint32_t stored = generalInfo->StoreValue(position, &value, 6, general.GetTypeMgr(), 1);
    own.SetPos(position);  // past the end it marks an overrun, which a store does not read
    EXPECT_EQ(own.Put(&value, 6, 1), stored) << position;
    EXPECT_EQ(stored, 4u) << position;
    EXPECT_EQ(own.GetPosition(), position + stored) << position;
    EXPECT_EQ(own.GetAvailableLength(), std::max<uint32_t>(24, position + stored)) << position;
    ASSERT_EQ(ownInfo->dataLength, generalInfo->dataLength) << position;
    EXPECT_EQ(Words(ownInfo, 0, static_cast<int>(ownInfo->dataLength / 4)),
              Words(generalInfo, 0, static_cast<int>(generalInfo->dataLength / 4)))
        << position;
    const unsigned char* tail = ownInfo->ImageAt(ownInfo->dataLength & ~3u, ownInfo->dataLength % 4);
    const unsigned char* generalTail = generalInfo->ImageAt(generalInfo->dataLength & ~3u, generalInfo->dataLength % 4);
    if (ownInfo->dataLength % 4 != 0) {
      ASSERT_NE(tail, nullptr);
      ASSERT_NE(generalTail, nullptr);
      EXPECT_EQ(std::memcmp(tail, generalTail, ownInfo->dataLength % 4), 0) << position;
    }
  }
}

TEST(PersClassBuffer, RegisterCopyAndRelease) {
  BufResource resource;
  ZrObjId id(0, 10, 0);
  unsigned short found = 0, exists = 0;
  {
    ZrPersClassBuffer first(found, &resource, id, exists, 0, FLAT);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(exists, 0);
    ZrBufInfo* info = first.GetBufInfo();
    ZrPersClassBuffer copy(first);
    EXPECT_EQ(copy.GetBufInfo(), info);
    EXPECT_EQ(info->linkCount, 2);
    // The same object at the same level: nothing new.
    EXPECT_EQ(copy.Register(found, id, exists, info->level, 0, 0), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(resource.registrations, 1);
    // Another object: the old link goes, a new one comes.
    ZrObjId other(0, 20, 0);
    EXPECT_EQ(copy.Register(found, other, exists, -1, 0, 0), 0);
    EXPECT_EQ(info->linkCount, 1);
    resource.Find(other)->flags |= ZR_BUF_DELETED;
    ZrPersClassBuffer deleted(found, &resource, other, exists, 0, FLAT);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(deleted.GetAvailableLength(), 0u);
    EXPECT_EQ(copy.Register(found, id, exists, -1, 0, 0), 0);
    ZrBufInfo* flagged = resource.Find(id);
    flagged->flags |= ZR_BUF_DELETED;
    EXPECT_EQ(deleted.Register(found, id, exists, -1, 0, 0), -2017);
    EXPECT_EQ(found, 0);
    deleted.Detach();
    EXPECT_EQ(deleted.GetBufInfo(), nullptr);
  }
  EXPECT_EQ(resource.Find(id), nullptr);
  // Without a buffer info from the resource: -2017.
  ZrPersClassBuffer none(nullptr, FLAT);
  EXPECT_EQ(none.Register(found, id, exists, -1, 0, 0), -2017);
}

TEST(PersClassBuffer, HeaderThroughTheView) {
  BufResource resource;
  ZrObjId id(0, 30, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  ZrRecordHeader header;
  EXPECT_EQ(buffer.ReadHeader(header), 0u);
  EXPECT_EQ(buffer.GetPosition(), 0u);
  header.low = 30;
  header.classNumber = 300;
  EXPECT_EQ(buffer.WriteHeader(header), 12u);
  EXPECT_EQ(buffer.GetPosition(), 12u);
  EXPECT_EQ(buffer.GetBufInfo()->dataLength, 12u);
  buffer.SetPos(0);
  ZrRecordHeader read;
  EXPECT_EQ(buffer.ReadHeader(read), 12u);
  EXPECT_EQ(read.classNumber, 300);
  buffer.SetDataLen(40);
  EXPECT_EQ(buffer.GetAvailableLength(), 40u);
  EXPECT_EQ(buffer.ReserveData(4000), 0);
  EXPECT_GE(buffer.GetBIData()->GetCapacity(), 4000);
  EXPECT_EQ(buffer.GetBufInfo()->dataLength, 40u);
}

TEST(ClassBuffer, ImageLayout) {
  BufResource resource;
  ZrObjId id(0, 40, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  ZrBufInfo* info = buffer.GetBufInfo();
  {
    ZrClassBuffer view(&buffer, 2, 6, 0);
    EXPECT_EQ(info->dataLength, 18u);
    EXPECT_EQ(view.GetDataCursor(), 18);
    unsigned char five[5] = {1, 2, 3, 4, 5};
    unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(view.WriteMemberStart(0), 0);
    EXPECT_EQ(view.Put(five, 0, 5), 5u);
    ASSERT_EQ(view.WriteMemberStart(4), 0);
    EXPECT_EQ(view.Put(seven, 0, 7), 7u);
    uint16_t fixed = 0xABCD;
    ASSERT_EQ(view.WriteMemberStart(12), 0);
    EXPECT_EQ(view.Put(&fixed, 5, 1), 2u);
    EXPECT_EQ(view.GetDataCursor(), 30);  // fixed members do not move the data
    // Blanks only while writing a variable member.
    EXPECT_EQ(view.AddBlanks(3), 0u);
    ASSERT_EQ(view.WriteEnd(), 0);
    EXPECT_EQ(buffer.GetPosition(), 30u);
  }
  EXPECT_EQ(Words(info, 0, 3), (std::vector<uint32_t>{18, 23, 30}));
  EXPECT_EQ(info->dataLength, 30u);
  EXPECT_EQ(buffer.GetBaseOffset(), 0);

  // Reading back: the slots lead to the data, the end to the image's end.
  buffer.SetPos(0);
  ZrClassBuffer reader(&buffer, 2, 6, 0);
  ASSERT_EQ(reader.ReadMemberStart(4), 0);
  unsigned char seven[7] = {};
  EXPECT_EQ(reader.Get(seven, 0, 7), 7u);
  EXPECT_EQ(seven[6], 7);
  ASSERT_EQ(reader.SeekEnd(), 0);
  EXPECT_EQ(buffer.GetPosition(), 30u);
}

// A view's last end, written as its last call, leaves its buffer as the
// plain end and the view's destruction leave it: position, base, flags and
// image alike, over a record buffer, over one with an overrun marked (whose
// end the destruction cannot read back) and nested in another view.
TEST(ClassBuffer, TheLastEndLeavesTheBufferAsTheEndAndItsReadBackDo) {
  struct State {
    uint32_t position;
    int32_t base;
    uint16_t flags;
    uint32_t dataLength;
    std::vector<uint32_t> words;
    bool operator==(const State& o) const {
      return position == o.position && base == o.base && flags == o.flags && dataLength == o.dataLength &&
             words == o.words;
    }
  };
  enum class Shape { kRecord, kOverrun, kNested };
  auto run = [](Shape shape, bool last) {
    BufResource resource;
    ZrObjId id(0, 60, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, id, 1, 0, exists, FLAT);
    ZrBufInfo* info = buffer.GetBufInfo();
    auto write = [&](ZrBuffer* under) {
      ZrClassBuffer view(under, 1, 4, 0);
      unsigned char text[5] = {1, 2, 3, 4, 5};
      uint32_t fixed = 0x0A0B0C0D;
      EXPECT_EQ(view.WriteMemberStart(0), 0);
      EXPECT_EQ(view.Put(text, 0, 5), 5u);
      EXPECT_EQ(view.WriteMemberStart(8), 0);
      EXPECT_EQ(view.Put(&fixed, 6, 1), 4u);  // a dword
      if (shape == Shape::kOverrun) info->flags |= ZR_BUF_OVERRUN;
      EXPECT_EQ(last ? view.WriteLastEnd() : view.WriteEnd(), 0);
    };
    if (shape == Shape::kNested) {
      ZrClassBuffer outer(&buffer, 1, 0, 0);
      EXPECT_EQ(outer.WriteMemberStart(0), 0);
      write(&outer);
      outer.WriteEnd();
    } else {
      write(&buffer);
    }
    return State{buffer.GetPosition(), buffer.GetBaseOffset(), info->flags, info->dataLength,
                 Words(info, 0, static_cast<int>(info->dataLength / 4))};
  };
  const struct {
    const char* name;
    Shape shape;
  } cases[] = {{"over a record buffer", Shape::kRecord},
               {"over a record buffer with an overrun marked", Shape::kOverrun},
               {"nested in another view", Shape::kNested}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const State plain = run(c.shape, false);
    const State ended = run(c.shape, true);
    EXPECT_TRUE(plain == ended) << "position " << plain.position << "/" << ended.position << ", flags " << plain.flags
                                << "/" << ended.flags;
  }
}

// A new record buffer of object `low` for an image of `variable`
// variable-length members and `fixed` bytes of fixed-length ones, standing
// behind the 12-byte header.
struct NewRecord {
  NewRecord(uint32_t low, unsigned short variable, unsigned long fixed)
      : id(0, low, 0), buffer(&resource, id, variable, fixed, exists, FLAT) {}
  BufResource resource;
  ZrObjId id;
  unsigned short exists = 0;
  ZrPersClassBuffer buffer;
};

// A class view straight over a record buffer reads, moves and ends as one
// over a buffer that passes its calls on: every answer, value and cursor,
// and the record buffer's position, base, flags and lengths afterwards,
// over an intact image and over cut and crafted ones.
TEST(ClassBuffer, AViewOverARecordBufferReadsAsTheGeneralPath) {
  // The image behind the 12-byte header: slots {18, 23, 30} (the last the
  // end), 6 fixed bytes at 12, the two variable members' 5 and 7 bytes.
  enum class Damage { kNone, kSlotPastData, kEndPastData, kDataCut, kOverrunMarked, kNoRoomForTable };
  struct State {
    std::vector<int64_t> trace;
    uint32_t position;
    int32_t base;
    uint16_t flags;
    uint32_t dataLength;
    uint32_t available;
    bool operator==(const State& o) const {
      return trace == o.trace && position == o.position && base == o.base && flags == o.flags &&
             dataLength == o.dataLength && available == o.available;
    }
  };
  auto run = [](Damage damage, bool straight) {
    NewRecord made(70, 2, 6);
    ZrPersClassBuffer& buffer = made.buffer;
    ZrBufInfo* info = buffer.GetBufInfo();
    {
      ZrClassBuffer view(&buffer, 2, 6, 0);
      unsigned char five[5] = {1, 2, 3, 4, 5};
      unsigned char seven[7] = {11, 12, 13, 14, 15, 16, 17};
      uint16_t half = 0xBEEF;
      uint32_t word = 0x01020304;
      view.WriteMemberStart(0);
      view.Put(five, 0, 5);
      view.WriteMemberStart(4);
      view.Put(seven, 0, 7);
      view.WriteMemberStart(12);
      view.Put(&half, 5, 1);
      view.WriteMemberStart(14);
      view.Put(&word, 6, 1);
      view.WriteEnd();
    }
    auto patch = [&](uint32_t at, uint32_t value) {
      unsigned char* p = info->ImageAt(at, 4);
      for (int i = 0; p != nullptr && i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
    };
    switch (damage) {
      case Damage::kNone: break;
      case Damage::kSlotPastData: patch(12, 0x100); break;
      case Damage::kEndPastData: patch(20, 0x40); break;
      case Damage::kDataCut: info->dataLength = 36; break;
      case Damage::kOverrunMarked: info->flags |= ZR_BUF_OVERRUN; break;
      case Damage::kNoRoomForTable: info->dataLength = 20; break;
    }
    unsigned short found = 0;
    ZrPersClassBuffer record(found, &made.resource, made.id, made.exists, 0, FLAT);
    std::vector<int64_t> trace{found, record.GetAvailableLength()};
    record.SetHeaderSize();
    {
      PassBuffer pass(&record);
      ZrClassBuffer view(straight ? static_cast<ZrBuffer*>(&record) : &pass, 2, 6, 0);
      trace.push_back(record.GetAvailableLength());
      auto note = [&](int64_t answer) {
        trace.push_back(answer);
        trace.push_back(view.GetPosition());
        trace.push_back(view.GetDataCursor());
        trace.push_back(record.GetPosition());
      };
      unsigned char bytes[8] = {};
      uint16_t half = 0;
      uint32_t word = 0;
      note(view.ReadMemberStart(4));
      note(view.Get(bytes, 0, 7));
      note(view.ReadMemberStart(0));
      note(view.Get(bytes, 0, 5));
      void* image = nullptr;
      note(view.GetPtr(0, 1, image));
      note(image != nullptr);
      note(view.ReadMemberStart(12));
      note(view.Get(&half, 5, 1));
      note(view.ReadMemberStart(14));
      note(view.Get(&word, 6, 1));
      for (unsigned char b : bytes) trace.push_back(b);
      trace.push_back(half);
      trace.push_back(word);
    }
    return State{trace, record.GetPosition(), record.GetBaseOffset(), info->flags, info->dataLength,
                 record.GetAvailableLength()};
  };
  const struct {
    const char* name;
    Damage damage;
    uint16_t flags;      // the record's flags after the view went
    uint32_t position;   // the record's position after the view went
  } cases[] = {{"an intact image", Damage::kNone, 0, 42},
               {"a slot pointing past the data", Damage::kSlotPastData, ZR_BUF_OVERRUN, 20},
               {"an end past the data", Damage::kEndPastData, ZR_BUF_OVERRUN, 12 + 0x40},
               {"data cut inside a member", Damage::kDataCut, ZR_BUF_OVERRUN, 42},
               {"an overrun marked before", Damage::kOverrunMarked, ZR_BUF_OVERRUN, 20},
               {"no room for the member table", Damage::kNoRoomForTable, ZR_BUF_OVERRUN, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const State general = run(c.damage, false);
    const State straight = run(c.damage, true);
    EXPECT_TRUE(general == straight) << "position " << general.position << "/" << straight.position << ", flags "
                                     << general.flags << "/" << straight.flags;
    EXPECT_EQ(straight.flags & ZR_BUF_OVERRUN, c.flags);
    EXPECT_EQ(straight.position, c.position);
    EXPECT_EQ(straight.base, 0);
  }
  // The intact image's values, read straight.
  const State intact = run(Damage::kNone, true);
  const std::vector<int64_t> values(intact.trace.end() - 10, intact.trace.end());
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2, 3, 4, 5, 16, 17, 0, 0xBEEF, 0x01020304}));
}

// A class view nested in another reads its own slots relative to the
// outer member's data, not to the record buffer under both.
TEST(ClassBuffer, ANestedViewReadsAtTheOuterMembersData) {
  NewRecord made(71, 1, 0);
  ZrPersClassBuffer& buffer = made.buffer;
  {
    ZrClassBuffer outer(&buffer, 1, 0, 0);
    outer.WriteMemberStart(0);
    {
      ZrClassBuffer inner(&outer, 1, 2, 0);
      uint16_t half = 0x1234;
      unsigned char three[3] = {7, 8, 9};
      inner.WriteMemberStart(8);
      inner.Put(&half, 5, 1);
      inner.WriteMemberStart(0);
      inner.Put(three, 0, 3);
      inner.WriteEnd();
    }
    outer.WriteEnd();
  }
  // Outer slots 8 and 21 at 12; the inner image at 20: slots 10 and 13,
  // the fixed 0x1234, then 7 8 9.
  EXPECT_EQ(Words(buffer.GetBufInfo(), 12, 4), (std::vector<uint32_t>{8, 21, 10, 13}));
  buffer.SetHeaderSize();
  ZrClassBuffer outer(&buffer, 1, 0, 0);
  ASSERT_EQ(outer.ReadMemberStart(0), 0);
  ZrClassBuffer inner(&outer, 1, 2, 0);
  unsigned char three[3] = {};
  uint16_t half = 0;
  ASSERT_EQ(inner.ReadMemberStart(0), 0);
  EXPECT_EQ(inner.Get(three, 0, 3), 3u);
  EXPECT_EQ(buffer.GetPosition(), 33u);
  ASSERT_EQ(inner.ReadMemberStart(8), 0);
  EXPECT_EQ(inner.Get(&half, 5, 1), 2u);
  EXPECT_EQ(half, 0x1234);
  EXPECT_EQ(three[2], 9);
  ASSERT_EQ(inner.SeekEnd(), 0);
  EXPECT_EQ(buffer.GetPosition(), 33u);
}

TEST(ClassBuffer, EmptyClassAndNesting) {
  BufResource resource;
  ZrObjId id(0, 50, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource, id, 1, 0, exists, FLAT);
  ZrBufInfo* info = buffer.GetBufInfo();
  {
    ZrClassBuffer outer(&buffer, 1, 0, 0);
    ASSERT_EQ(outer.WriteMemberStart(0), 0);
    {
      // An embedded class with no stored members inside the variable data.
      ZrClassBuffer inner(&outer, 0, 0, 0);
      EXPECT_EQ(inner.WriteEnd(), 0);
    }
    EXPECT_EQ(outer.GetDataCursor(), 12);
    outer.WriteEnd();
  }
  // Header room, outer slots 8 and 12, inner end offset 4.
  EXPECT_EQ(Words(info, 12, 3), (std::vector<uint32_t>{8, 12, 4}));
  EXPECT_EQ(info->dataLength, 24u);
}

// A set count read from a stored image walks its elements only while each
// one takes room: an element that leaves the buffer where it began stops
// the walk with -2025 at once, however large the count (a crafted count
// of 4,294,967,295 embedded objects read in place had kept it going).
TEST(StoredElements, AnElementThatTakesNoRoomEndsTheWalk) {
  BufResource resource;
  ZrObjId id(0, 11, 0);
  unsigned short exists = 1;
  ZrPersClassBuffer buffer(&resource, id, 0, 16, exists, FLAT);
  uint32_t calls = 0;
  auto reads = [&](uint32_t) {
    ++calls;
    uint32_t value = 0;
    return buffer.Get(&value, 6, 1) == 4 ? 0 : -2025;
  };
  EXPECT_EQ(ZrWalkStoredElements(&buffer, 3, reads), 0);
  EXPECT_EQ(calls, 3u);
  calls = 0;
  EXPECT_EQ(ZrWalkStoredElements(&buffer, 0xFFFFFFFFu, [&](uint32_t) { return ++calls, 0; }), -2025);
  EXPECT_EQ(calls, 1u);
  calls = 0;
  EXPECT_EQ(buffer.SetPos(12), 0);
  EXPECT_EQ(ZrWalkStoredElements(&buffer, 2, [&](uint32_t) { return ++calls, buffer.SetPos(4); }), -2025);
  EXPECT_EQ(calls, 1u);
}
