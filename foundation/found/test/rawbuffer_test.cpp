// The raw buffer's three behaviours, its copies, EnsureCapacity, and the
// wipe of owned blocks; the encryption buffer's reserve room on top of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "handlerrecorder.h"
#include "zrencbuffer.h"
#include "zrerrcodes.h"
#include "zrrawbuffer.h"

namespace {

// The buffer that adopts the block frees it, so no caller here does. The non-zero fill is what
// lets Watch tell a wiped block from an untouched one.
void* HeapBlock(size_t size, unsigned char fill) {
  void* block = std::malloc(size);
  std::memset(block, fill, size);
  return block;
}

// Records every block that goes back to the heap and whether its first
// `Watch::size` bytes were all zero at that moment.
struct Watch {
  // The address may only be compared with others later on, since the memory is gone by then. That
  // is why the bytes are judged while Observe runs.
  struct Freed {
    void* block;
    bool cleared;
  };
  // Static because Observe is a plain function registered with a null context, so it can reach no
  // Watch object. Only one Watch may therefore live at a time.
  static std::vector<Freed>& Blocks() {
    static std::vector<Freed> blocks;
    return blocks;
  }
  // Must not exceed the smallest block freed while a Watch lives, or Observe would read past that
  // block's end.
  static size_t& Size() {
    static size_t size = 0;
    return size;
  }
  // With Size() 0 the loop does not run and every block counts as cleared, so a Watch(0) is good
  // for addresses and counts only.
  static void Observe(void* block, void*) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    bool cleared = true;
    for (size_t i = 0; i < Size(); ++i) cleared = cleared && bytes[i] == 0;
    Blocks().push_back({block, cleared});
  }
  // List and size are reset before the observer is set, so that no free is judged by the values of
  // the test before.
  explicit Watch(size_t size) {
    Blocks().clear();
    Size() = size;
    zrport::SetFreeObserver(Observe, nullptr);
  }
  ~Watch() { zrport::SetFreeObserver(nullptr, nullptr); }
};

TEST(RawBuffer, ConstructionByBehaviour) {
  unsigned char memory[16];
  std::memset(memory, 7, sizeof memory);
  struct Case {
    void* memory;
    uint32_t size;
    ZrRawBufferBehavior behaviour;
    // Only looked at when isNull is false, so the rows that end with a null buffer just say false.
    bool own;  // a copy of its own
    bool isNull;
    uint32_t length;
  } cases[] = {
      {memory, 16, ZrRawBufferCopy, true, false, 16},
      {memory, 16, ZrRawBufferBorrow, false, false, 16},
      {memory, 0, ZrRawBufferCopy, false, true, 0},
      {memory, 0, ZrRawBufferBorrow, false, true, 0},
      {nullptr, 16, ZrRawBufferCopy, false, true, 0},
      {nullptr, 16, ZrRawBufferBorrow, false, true, 0},
  };
  for (const Case& c : cases) {
    ZrRawBuffer buffer(c.memory, c.size, c.behaviour);
    EXPECT_EQ(buffer.GetBufLen(), c.length) << c.size << " " << c.behaviour;
    EXPECT_EQ(buffer.GetBuf() == nullptr, c.isNull) << c.size << " " << c.behaviour;
    if (!c.isNull) {
      EXPECT_EQ(buffer.GetBuf() != c.memory, c.own);
      EXPECT_EQ(std::memcmp(buffer.GetBuf(), memory, c.length), 0);
    }
  }
}

TEST(RawBuffer, AdoptedBlocksAreFreedAndBorrowedMemoryIsNot) {
  // Size 0, since this test asks which blocks are freed and how many, not what they hold.
  Watch watch(0);
  void* adopted = HeapBlock(32, 1);
  {
    ZrRawBuffer buffer(adopted, 32, ZrRawBufferAdopt);
    EXPECT_EQ(buffer.GetBuf(), adopted);
  }
  // ASSERT rather than EXPECT, because indexing an empty list in the next line would be undefined.
  ASSERT_EQ(Watch::Blocks().size(), 1u);
  EXPECT_EQ(Watch::Blocks()[0].block, adopted);

  // A block adopted with size 0 has nowhere to live: it is freed at once.
  void* empty = HeapBlock(8, 1);
  ZrRawBuffer none(empty, 0, ZrRawBufferAdopt);
  EXPECT_EQ(none.GetBuf(), nullptr);
  ASSERT_EQ(Watch::Blocks().size(), 2u);
  EXPECT_EQ(Watch::Blocks()[1].block, empty);

  unsigned char borrowed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    ZrRawBuffer buffer(borrowed, 8, ZrRawBufferBorrow);
    // Set on purpose on borrowed memory: when the buffer moves to a block of its own below, the
    // eight bytes it leaves must keep their values.
    buffer.SetWipe(true);
    EXPECT_EQ(buffer.EnsureCapacity(4), 0);  // already large enough
    EXPECT_EQ(buffer.GetBuf(), borrowed);
    // 64 exceeds the 8 borrowed bytes, so the buffer allocates. Its behaviour turns to copy with
    // that, which makes the destructor free the new block.
    EXPECT_EQ(buffer.EnsureCapacity(64), 0);  // a block of its own now
    EXPECT_NE(buffer.GetBuf(), borrowed);
    EXPECT_EQ(buffer.GetBufLen(), 64u);
    EXPECT_EQ(buffer.GetBehavior(), ZrRawBufferCopy);
  }
  EXPECT_EQ(Watch::Blocks().size(), 3u);  // only the block it made
  EXPECT_EQ(borrowed[0], 1);             // never touched
  EXPECT_EQ(borrowed[7], 8);
}

TEST(RawBuffer, CopiesOwnTheirBlockAndKeepTheBehaviour) {
  unsigned char memory[4] = {9, 8, 7, 6};
  ZrRawBuffer borrowing(memory, 4, ZrRawBufferBorrow);
  // A copy of a borrowing buffer borrows too, so the caller's memory has to outlive both.
  ZrRawBuffer sharesTheMemory(borrowing);
  EXPECT_EQ(sharesTheMemory.GetBuf(), memory);
  EXPECT_EQ(sharesTheMemory.GetBehavior(), ZrRawBufferBorrow);

  ZrRawBuffer adopting(HeapBlock(4, 3), 4, ZrRawBufferAdopt);
  // The copy still reports adopt but holds a duplicate of the bytes; two buffers owning one block
  // would free it twice.
  ZrRawBuffer copy(adopting);
  EXPECT_NE(copy.GetBuf(), adopting.GetBuf());
  EXPECT_EQ(copy.GetBufLen(), 4u);
  EXPECT_EQ(copy.GetBehavior(), ZrRawBufferAdopt);
  EXPECT_EQ(static_cast<unsigned char*>(copy.GetBuf())[3], 3);
}

TEST(RawBuffer, EnsureCapacityDropsTheContents) {
  HandlerRecorder recorder;
  unsigned char memory[8] = {1};
  ZrRawBuffer buffer(memory, 8, ZrRawBufferCopy);
  void* before = buffer.GetBuf();
  EXPECT_EQ(buffer.EnsureCapacity(8), 0);
  EXPECT_EQ(buffer.GetBuf(), before);
  // Fails just the request for 100 bytes. The old 8-byte block is given up all the same, so an
  // error here means that the contents are lost, while the object itself can be used again.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(buffer.EnsureCapacity(100), ERR_ZR_OUT_OF_MEMORY);
  EXPECT_EQ(buffer.GetBuf(), nullptr);
  EXPECT_EQ(buffer.GetBufLen(), 0u);
  ASSERT_EQ(HandlerRecorder::Sizes().size(), 1u);
  EXPECT_EQ(HandlerRecorder::Sizes()[0], 100u);
  EXPECT_EQ(buffer.EnsureCapacity(100), 0);
  EXPECT_EQ(buffer.GetBufLen(), 100u);

  // A copy that cannot be had leaves an empty buffer.
  zrport::FailNextAllocations(1);
  // A constructor returns no error code, so a null GetBuf() is how the caller learns of the
  // failure.
  ZrRawBuffer failed(memory, 8, ZrRawBufferCopy);
  EXPECT_EQ(failed.GetBuf(), nullptr);
  EXPECT_EQ(failed.GetBufLen(), 0u);
}

TEST(RawBuffer, WipingBufferClearsEachOwnedBlockBeforeFreeingIt) {
  Watch watch(24);
  {
    ZrRawBuffer plain(HeapBlock(24, 0xAB), 24, ZrRawBufferAdopt);
  }
  ASSERT_EQ(Watch::Blocks().size(), 1u);
  EXPECT_FALSE(Watch::Blocks()[0].cleared);  // off by default

  // Emptied so that the indexes below count from the first block of the wiping buffers.
  Watch::Blocks().clear();
  unsigned char secret[24];
  std::memset(secret, 0xCD, sizeof secret);
  {
    ZrRawBuffer wiping(secret, 24, ZrRawBufferCopy);
    wiping.SetWipe(true);
    // Non-zero bytes right before the release, so that zeros seen by Observe can only come from
    // the wipe.
    std::memset(wiping.GetBuf(), 0xEE, 24);
    ZrRawBuffer copy(wiping);  // the copy wipes too
    EXPECT_TRUE(copy.GetWipe());
    EXPECT_EQ(wiping.EnsureCapacity(48), 0);  // the old block goes
    ASSERT_EQ(Watch::Blocks().size(), 1u);
    EXPECT_TRUE(Watch::Blocks()[0].cleared);
    std::memset(wiping.GetBuf(), 0xEE, 48);
  }
  // The replaced 24-byte block came first. Then the buffers die in reverse order of their
  // construction: copy's block is entry 1 and wiping's 48-byte block entry 2.
  ASSERT_EQ(Watch::Blocks().size(), 3u);
  EXPECT_TRUE(Watch::Blocks()[1].cleared);
  EXPECT_TRUE(Watch::Blocks()[2].cleared);
  EXPECT_EQ(secret[0], 0xCD);  // the caller's memory is untouched
}

TEST(EncryptionBuffer, ReserveRoomBehindTheData) {
  unsigned char data[108];
  for (int i = 0; i < 108; ++i) data[i] = static_cast<unsigned char>(i);
  // One block of 108 bytes: 100 of data and directly behind them 8 of reserve.
  ZrEncryptionBuffer buffer(data, 100, 8, ZrRawBufferCopy);
  ZrEncryptionBufferInterface& cipherView = buffer;
  EXPECT_EQ(cipherView.GetReserveLen(), 8u);
  EXPECT_EQ(cipherView.GetReserveBuf(), static_cast<char*>(buffer.GetBuf()) + 100);
  EXPECT_EQ(static_cast<unsigned char*>(buffer.GetBuf())[107], 107);  // data and reserve copied

  // 100 + 16 = 116 does not fit into the 108 bytes. A refused call leaves the reserve as it was.
  EXPECT_EQ(cipherView.SetReserveLen(16), ERR_ZR_SET_RAM_LIMIT);
  EXPECT_EQ(cipherView.GetReserveLen(), 8u);
  EXPECT_EQ(cipherView.SetReserveLen(0), 0);
  EXPECT_EQ(cipherView.GetReserveLen(), 0u);
  // The limit is the storage, not the current reserve, so the reserve may grow back after it was
  // set to 0.
  EXPECT_EQ(cipherView.SetReserveLen(8), 0);
  // In 32 bits 100 + 0xFFFFFFFF would wrap to 99 and seem to fit into 108.
  EXPECT_EQ(cipherView.SetReserveLen(0xFFFFFFFFu), ERR_ZR_SET_RAM_LIMIT);  // no wrap-around

  void* before = buffer.GetBuf();
  EXPECT_EQ(cipherView.EnsureReserve(4), 0);  // within the reserve: unchanged
  EXPECT_EQ(buffer.GetBuf(), before);
  EXPECT_EQ(cipherView.GetReserveLen(), 8u);
  // Makes the storage large enough for 100 + 16 bytes, so the SetReserveLen(16) refused above now
  // succeeds. The data length stays 100, as the reserve's address shows.
  EXPECT_EQ(cipherView.EnsureReserve(16), 0);
  EXPECT_EQ(cipherView.SetReserveLen(16), 0);
  EXPECT_EQ(cipherView.GetReserveLen(), 16u);
  EXPECT_EQ(cipherView.GetReserveBuf(), static_cast<char*>(buffer.GetBuf()) + 100);
  EXPECT_EQ(cipherView.EnsureReserve(0xFFFFFFFFu), ERR_ZR_OUT_OF_MEMORY);
}

TEST(EncryptionBuffer, ShortMemoryAndBorrowedStorage) {
  HandlerRecorder recorder;
  unsigned char data[20] = {0};
  ZrEncryptionBuffer buffer(data, 16, 4, ZrRawBufferBorrow);
  EXPECT_EQ(buffer.GetBuf(), data);
  zrport::FailNextAllocations(1);
  // 16 + 8 = 24 bytes exceed the 20 borrowed ones, so a block is needed. When it cannot be had,
  // the borrowed storage is dropped as well, and not even the 16 data bytes have room.
  EXPECT_EQ(buffer.EnsureReserve(8), ERR_ZR_OUT_OF_MEMORY);
  EXPECT_EQ(buffer.SetReserveLen(0), ERR_ZR_SET_RAM_LIMIT);  // no storage left
  EXPECT_EQ(buffer.EnsureReserve(8), 0);
  EXPECT_EQ(buffer.SetReserveLen(8), 0);
}

TEST(EncryptionBuffer, OwnedStorageIsWipedBorrowedIsNot) {
  // 28 is data plus reserve, 20 + 8, so the check covers the reserve bytes too.
  Watch watch(28);
  unsigned char data[28];
  std::memset(data, 0x11, sizeof data);
  {
    ZrEncryptionBuffer borrowing(data, 20, 8, ZrRawBufferBorrow);
    std::memset(borrowing.GetBuf(), 0x22, 28);
  }
  EXPECT_TRUE(Watch::Blocks().empty());
  EXPECT_EQ(data[0], 0x22);  // the caller's bytes stay as written

  {
    // SetWipe is not called on either buffer: the encryption buffer wipes its owned storage
    // without being asked.
    ZrEncryptionBuffer adopting(HeapBlock(28, 0x33), 20, 8, ZrRawBufferAdopt);
    ZrEncryptionBuffer copying(data, 20, 8, ZrRawBufferCopy);
    EXPECT_EQ(copying.EnsureReserve(40), 0);  // replaces the 28-byte copy
    ASSERT_EQ(Watch::Blocks().size(), 1u);
    EXPECT_TRUE(Watch::Blocks()[0].cleared);
    std::memset(copying.GetBuf(), 0x44, 60);
  }
  // After the replaced copy come copying's 60-byte block and then the adopted one, the reverse of
  // their construction.
  ASSERT_EQ(Watch::Blocks().size(), 3u);
  EXPECT_TRUE(Watch::Blocks()[1].cleared);
  EXPECT_TRUE(Watch::Blocks()[2].cleared);
}

}  // namespace
