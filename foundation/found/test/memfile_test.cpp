// The memory file: its segment growth and failed growth, access by offset
// and through the position, the CRC-32, and the byte queue.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "handlerrecorder.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrport.h"

namespace {

// Only changes the pointer type. Lengths are passed separately, so the terminator of the literal
// is not stored.
const unsigned char* Text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// An empty file may have no storage and give a null pointer, so that case is answered first. The
// length comes from GetSize, which keeps zero bytes in the result.
std::string Contents(MemFile& file) {
  if (file.GetSize() == 0) return "";
  return std::string(reinterpret_cast<char*>(file.GetPtr(0, nullptr)), file.GetSize());
}

// Writes by offset, so the position of the new file is still 0. The default segment size is 8
// bytes, shift 3.
MemFile FileWith(const char* text) {
  MemFile file;
  file.Put(Text(text), 0, static_cast<int32_t>(std::strlen(text)));
  return file;
}

TEST(MemFileGrowth, CapacitiesOfTheSegmentRule) {
  MemFile file(0, 8);
  EXPECT_EQ(file.GetCapacity(), 0);
  EXPECT_EQ(file.GetPtr(0, nullptr), nullptr);
  // The capacity is a whole number of segments, and the segment doubles until at most seven are
  // needed: 56 is 7 times 8, while 100 takes 7 times 16 = 112. At shift 15 the doubling stops, so
  // 229377 needs an eighth segment of 32768 and 300000 needs ten.
  struct Step { int32_t size; int32_t capacity; } steps[] = {
      {1, 8},         {8, 8},          {9, 16},          {56, 56},         {57, 64},
      {100, 112},     {1000, 1024},    {229376, 229376}, {229377, 262144}, {300000, 327680}};
  for (const Step& s : steps) {
    ASSERT_EQ(file.SizeSet(s.size), 0);
    EXPECT_EQ(file.GetSize(), s.size);
    EXPECT_EQ(file.GetCapacity(), s.capacity) << s.size;
  }
  EXPECT_EQ(file.GetSegmentShift(), 15);
  // Five bytes fit into one segment, so the shift is chosen anew from the initial 3.
  ASSERT_EQ(file.SizeSet(5), 0);
  EXPECT_EQ(file.GetSegmentShift(), 3);
  EXPECT_EQ(file.GetCapacity(), 8);
  // Size 0 gives the storage back, and GetPtr then returns null even for offset 0.
  ASSERT_EQ(file.SizeSet(0), 0);
  EXPECT_EQ(file.GetCapacity(), 0);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.GetPtr(0, nullptr), nullptr);
}

TEST(MemFileGrowth, SegmentSizeZeroStartsWithSingleBytes) {
  MemFile file(0, 0);
  // The same rule from shift 0: 12 is six segments of 2, while 16 would need eight of them and
  // moves on to four of 4. 36 takes five of 8, hence 40.
  struct Step { int32_t size; int32_t capacity; } steps[] = {
      {4, 4}, {8, 8}, {12, 12}, {16, 16}, {20, 20}, {32, 32}, {36, 40}};
  for (const Step& s : steps) {
    ASSERT_EQ(file.SizeSet(s.size), 0);
    EXPECT_EQ(file.GetCapacity(), s.capacity) << s.size;
  }
}

// A segment size that is no power of two takes the power below it; sizes
// below 2 (negative ones too) give single bytes.
TEST(MemFileGrowth, SegmentShiftOfTheGivenSegmentSize) {
  struct Case { int32_t segmentSize; int shift; } cases[] = {
      {-4096, 0}, {-1, 0}, {0, 0},       {1, 0},        {2, 1},          {3, 1},
      {4, 2},     {7, 2},  {4096, 12},   {4097, 12},    {8191, 12},      {65536, 16},
      {0x40000000, 30},    {INT32_MAX, 30}};
  for (const Case& c : cases) {
    MemFile file(0, c.segmentSize);
    EXPECT_EQ(file.GetSegmentShift(), c.shift) << c.segmentSize;
    if (c.shift > 16) continue;  // a first segment of a gigabyte is not taken
    ASSERT_EQ(file.SizeSet(1), 0);
    EXPECT_EQ(file.GetCapacity(), int64_t{1} << c.shift) << c.segmentSize;
  }
}

TEST(MemFileGrowth, ShrinkingKeepsTheShiftUntilOneSegment) {
  MemFile file(1000, 8);  // shift 8, capacity 1024
  ASSERT_EQ(file.GetCapacity(), 1024);
  // A fresh choice from shift 3 would give 5 times 128 = 640; the kept shift of 8 gives 768.
  ASSERT_EQ(file.SizeSet(600), 0);  // three segments of 256
  EXPECT_EQ(file.GetCapacity(), 768);
  EXPECT_EQ(file.GetSegmentShift(), 8);
  ASSERT_EQ(file.SizeSet(1100), 0);  // a larger size leaves a larger shift alone
  EXPECT_EQ(file.GetCapacity(), 1280);
  // 200 fits into a single 256-byte segment, which restarts the choice at shift 3. Shift 5 is the
  // first with no more than seven segments: 7 times 32 = 224.
  ASSERT_EQ(file.SizeSet(200), 0);  // one segment: from the initial shift anew
  EXPECT_EQ(file.GetSegmentShift(), 5);
  EXPECT_EQ(file.GetCapacity(), 224);
}

TEST(MemFileGrowth, GrowthKeepsBytesAndPosition) {
  MemFile file = FileWith("0123456789");
  uint32_t len = 0;
  file.Seek(4, 0, &len);
  ASSERT_EQ(file.SizeSet(5000), 0);
  EXPECT_EQ(file.GetPosition(), 4);
  // The pointer is fetched again after the growth, because the bytes may have moved.
  EXPECT_EQ(std::memcmp(file.GetPtr(0, nullptr), "0123456789", 10), 0);
}

TEST(MemFileGrowth, FailedGrowthCallsTheHandlerOnceAndChangesNothing) {
  // Must exist before the first forced failure, so that the handler's calls are recorded and do
  // not end in an assertion.
  HandlerRecorder recorder;
  MemFile file(0, 8);
  ASSERT_EQ(file.SizeSet(50), 0);
  std::memcpy(file.GetPtr(0, nullptr), "kept", 4);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(file.SizeSet(57), ERR_ZR_MEMFILE_NO_MEMORY);
  // The handler is told the capacity that was wanted, 64, not the 57 bytes of the request.
  ASSERT_EQ(HandlerRecorder::Sizes(), std::vector<unsigned long>{64});
  EXPECT_EQ(file.GetSize(), 50);
  EXPECT_EQ(file.GetCapacity(), 56);
  EXPECT_EQ(file.GetSegmentShift(), 3);
  EXPECT_EQ(std::memcmp(file.GetPtr(0, nullptr), "kept", 4), 0);

  // The first allocation of an empty file, and the operations that grow.
  MemFile empty;
  zrport::FailNextAllocations(1);
  EXPECT_EQ(empty.SizeSet(3), ERR_ZR_MEMFILE_NO_MEMORY);
  EXPECT_EQ(empty.GetCapacity(), 0);
  EXPECT_EQ(HandlerRecorder::Sizes().back(), 8u);
  zrport::FailNextAllocations(1);
  // Bytes 50 to 59 do not fit into the capacity of 56. Put reports the failure as 0 bytes written,
  // not as an error code, and so does Copy below.
  EXPECT_EQ(file.Put(Text("abcdefghij"), 50, 10), 0);
  EXPECT_EQ(file.GetSize(), 50);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(file.Copy(55, 0, 4), 0);
  EXPECT_EQ(file.GetSize(), 50);
  // One call for each failed growth: SizeSet on both files, Put and Copy.
  EXPECT_EQ(HandlerRecorder::Sizes().size(), 4u);
  // Growth within the capacity needs no allocation.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(file.Put(Text("abc"), 50, 3), 3);
  // The armed failure was not used up, so it is taken back here.
  zrport::FailNextAllocations(0);
  EXPECT_EQ(HandlerRecorder::Sizes().size(), 4u);
}

TEST(MemFileGrowth, DontShrinkLogicalSizeAndShrinkToZero) {
  MemFile file(100, 8);  // capacity 112
  // Only the size changes; the storage stays for later growth.
  EXPECT_EQ(file.SizeSetDontShrink(10), 0);
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_EQ(file.GetCapacity(), 112);
  // Above the capacity it grows by the usual rule: 113 would need eight segments of 16, so it gets
  // four of 32.
  EXPECT_EQ(file.SizeSetDontShrink(113), 0);
  EXPECT_EQ(file.GetCapacity(), 128);

  // The logical size moves only within the existing capacity. 128 is accepted below, and one byte
  // more is refused with the old size kept.
  EXPECT_EQ(file.SetLogicalSize(129), ERR_ZR_MEMFILE_SIZE);
  EXPECT_EQ(file.GetSize(), 113);
  EXPECT_EQ(file.SetLogicalSize(128), 0);
  EXPECT_EQ(file.GetSize(), 128);
  EXPECT_EQ(file.SetLogicalSize(-1), ERR_ZR_MEMFILE_SIZE);

  uint32_t len = 0;
  file.Seek(20, 0, &len);
  // The position goes back to 0 along with the size.
  file.SetSizeZeroAndShrink(128);  // capacity not above the limit: kept
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.GetPosition(), 0);
  EXPECT_EQ(file.GetCapacity(), 128);
  file.SetSizeZeroAndShrink(127);
  EXPECT_EQ(file.GetCapacity(), 0);

  // A negative size is refused with the same code as a failed allocation.
  EXPECT_EQ(file.SizeSet(-5), ERR_ZR_MEMFILE_NO_MEMORY);
  EXPECT_EQ(file.GetSize(), 0);
}

TEST(MemFileAccess, InitializeWith) {
  MemFile file = FileWith("abcdef");
  file.InitializeWith('-', 2);
  EXPECT_EQ(Contents(file), "ab----");
  // A start below zero, at the end or behind it fills nothing.
  for (int32_t from : {-1, 6, 7}) {
    file.InitializeWith('*', from);
    EXPECT_EQ(Contents(file), "ab----") << from;
  }
  MemFile empty;
  empty.InitializeWith('*', 0);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(MemFileAccess, PutGetByOffset) {
  MemFile file = FileWith("abcde");
  unsigned char out[16] = {};
  // The count is cut to the two bytes that remain from offset 3.
  EXPECT_EQ(file.Get(out, 3, 10), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "de");
  // At the end and behind it the answer is 0 bytes, and the same holds for a negative offset.
  EXPECT_EQ(file.Get(out, 5, 1), 0);
  EXPECT_EQ(file.Get(out, 6, 1), 0);
  EXPECT_EQ(file.Get(out, -1, 2), 0);

  EXPECT_EQ(file.Put(Text("XY"), 4, 2), 2);  // grows by one byte
  EXPECT_EQ(Contents(file), "abcdXY");
  // Access by offset leaves the position alone.
  EXPECT_EQ(file.GetPosition(), 0);
  EXPECT_EQ(file.Put(Text("Z"), -1, 1), 0);
  EXPECT_EQ(Contents(file), "abcdXY");

  MemFile empty;
  EXPECT_EQ(empty.Put(Text(""), 0, 0), 0);
  EXPECT_EQ(empty.Get(out, 0, 4), 0);
}

TEST(MemFileAccess, CopyMovesOverlappingAndGrows) {
  MemFile file = FileWith("abcdef");
  // The arguments are target, source and length. The ranges overlap, and a plain forward byte loop
  // would read bytes it had already overwritten and give "ababab".
  EXPECT_EQ(file.Copy(2, 0, 4), 4);
  EXPECT_EQ(Contents(file), "ababcd");
  // Here the target lies before the source, so copying backwards would be the wrong order.
  EXPECT_EQ(file.Copy(0, 1, 5), 5);
  EXPECT_EQ(Contents(file), "babcdd");
  EXPECT_EQ(file.Copy(4, 0, 4), 4);  // the target runs past the end: the file grows
  EXPECT_EQ(Contents(file), "babcbabc");
  EXPECT_EQ(file.Copy(1, 1, 3), 3);
  EXPECT_EQ(file.Copy(3, 0, 0), 0);
  EXPECT_EQ(Contents(file), "babcbabc");
  // Bytes behind the logical size are never a source.
  EXPECT_EQ(file.Copy(0, 6, 3), 0);
  EXPECT_EQ(Contents(file), "babcbabc");
}

TEST(MemFileAccess, DeleteMovesTheTailDown) {
  MemFile file = FileWith("abcdefgh");
  EXPECT_EQ(file.Delete(2, 3), 0);
  EXPECT_EQ(Contents(file), "abfgh");
  // The return value is a status, not a count: cutting the length still gives 0, and so does a
  // delete that starts at the end.
  EXPECT_EQ(file.Delete(3, 100), 0);  // cut to the end
  EXPECT_EQ(Contents(file), "abf");
  EXPECT_EQ(file.Delete(3, 1), 0);
  EXPECT_EQ(Contents(file), "abf");
}

TEST(MemFileAccess, PointersAndSegments) {
  MemFile file = FileWith("abcdefghijk");  // shift 3, two segments
  uint32_t len = 4;
  // 7 plus 4 reaches exactly the size of 11, which is allowed; one byte more is refused, and the
  // length stays as the caller set it.
  ASSERT_NE(file.GetPtr(7, &len), nullptr);
  EXPECT_EQ(*file.GetPtr(7, &len), 'h');
  len = 5;
  EXPECT_EQ(file.GetPtr(7, &len), nullptr);
  EXPECT_EQ(len, 5u);
  // Offset 12 lies within the capacity of 16 but behind the size, and the size is what counts.
  EXPECT_EQ(file.GetPtr(12, nullptr), nullptr);
  // Segment 1 starts at offset 8.
  EXPECT_EQ(*file.GetSegment(1), 'i');
  EXPECT_EQ(file.GetSegment(2), nullptr);
}

TEST(MemFileSeek, TargetsAndLengths) {
  MemFile file = FileWith("abcde");
  uint32_t len = 0;
  // Stays valid for the whole test because nothing here makes the file grow.
  unsigned char* base = file.GetPtr(0, nullptr);
  EXPECT_EQ(file.Seek(0, 2, &len), base + 5);  // exactly to the end
  EXPECT_EQ(file.GetPosition(), 5);
  EXPECT_EQ(len, 0u);

  len = 1;
  // A refused seek sets the length to 0 and keeps the old position.
  EXPECT_EQ(file.Seek(6, 0, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(file.GetPosition(), 5);

  len = 10;
  EXPECT_EQ(file.Seek(2, 0, &len), base + 2);
  // The ten bytes asked for are cut to the three that follow offset 2.
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(file.GetPosition(), 2);

  len = 1;
  EXPECT_EQ(file.Seek(1, 1, &len), base + 3);  // from the position
  len = 2;
  // With whence 2 the offset is subtracted from the size: 5 - 2 = 3.
  EXPECT_EQ(file.Seek(2, 2, &len), base + 3);  // back from the end
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(file.Seek(1, 7, nullptr), base + 1);  // an unknown whence counts from the start

  // The end is a valid target only when no bytes are asked for, so {5, 0, 1} is refused. From the
  // end, 6 leads to -1 and -1 leads to 6, both outside the file.
  struct Refused { int32_t offset; uint16_t whence; uint32_t len; } refused[] = {
      {5, 0, 1}, {-1, 0, 0}, {-1, 0, 3}, {-5, 1, 1}, {6, 2, 0}, {-1, 2, 0}};
  for (const Refused& r : refused) {
    len = r.len;
    EXPECT_EQ(file.Seek(r.offset, r.whence, &len), nullptr) << r.offset << "," << r.whence;
    EXPECT_EQ(len, 0u);
    // Still the 1 left by the last successful seek.
    EXPECT_EQ(file.GetPosition(), 1);
  }
}

TEST(MemFileCopies, BetweenFilesThroughThePosition) {
  MemFile source = FileWith("0123456789");
  uint32_t len = 0;
  source.Seek(3, 0, &len);
  MemFile target = FileWith("abc");
  target.Seek(1, 0, &len);

  // Takes 4 bytes from offset 2 of the source and writes them at the target's own position 1.
  // Neither position moves.
  EXPECT_EQ(target.Put(&source, 4, 2), 4u);
  EXPECT_EQ(Contents(target), "a2345");
  EXPECT_EQ(target.GetPosition(), 1);
  EXPECT_EQ(source.GetPosition(), 3);
  EXPECT_EQ(target.Put(&source, 0, 7), 3u);  // length 0: up to the end
  EXPECT_EQ(Contents(target), "a7895");
  EXPECT_EQ(target.Put(&source, 100, 8), 2u);  // cut to what the source holds
  EXPECT_EQ(target.Put(&source, 1, 10), 0u);

  MemFile into;
  // The roles are turned round: the source is read from its position 3, and 2 is the offset in the
  // receiving file.
  EXPECT_EQ(source.Get(&into, 100, 2), 7u);  // from the position to the end
  EXPECT_EQ(into.GetSize(), 9);
  // Compared from offset 2 on, because nothing was written to the first two bytes.
  EXPECT_EQ(std::memcmp(into.GetPtr(2, nullptr), "3456789", 7), 0);
  EXPECT_EQ(source.GetPosition(), 3);
  EXPECT_EQ(into.GetPosition(), 0);
  source.Seek(0, 2, &len);
  EXPECT_EQ(source.Get(&into, 1, 0), 0u);

  // A file copied into itself, also when it must grow.
  MemFile self = FileWith("abcdefgh");
  self.Seek(6, 0, &len);
  // Eight bytes written at position 6 need 14, more than the capacity of 8. The growth may move
  // the storage, so a source pointer taken before it could not be used afterwards.
  EXPECT_EQ(self.Put(&self, 0, 0), 8u);
  EXPECT_EQ(Contents(self), "abcdefabcdefgh");
  EXPECT_EQ(self.Get(&self, 3, 3), 3u);
  EXPECT_EQ(Contents(self), "abcabcabcdefgh");
}

TEST(MemFileCopies, WriteAppendsFourNativeBytes) {
  MemFile file;
  // Starts at 1 to show that a successful write sets it to 0.
  int err = 1;
  EXPECT_EQ(file.Write(0x01020304, err), 4);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(file.Write(0xA0B0C0D0, err), 4);
  EXPECT_EQ(file.GetSize(), 8);
  EXPECT_EQ(file.GetPosition(), 8);
  // The expected bytes are those of a little-endian host.
  EXPECT_EQ(Contents(file), std::string("\x04\x03\x02\x01\xD0\xC0\xB0\xA0", 8));

  HandlerRecorder recorder;
  zrport::FailNextAllocations(1);
  // The two earlier writes fill the 8-byte segment, so this one has to allocate. It still returns
  // 4; only err tells that nothing was stored.
  EXPECT_EQ(file.Write(7, err), 4);
  EXPECT_EQ(err, ERR_ZR_MEMFILE_NO_MEMORY);
  EXPECT_EQ(file.GetPosition(), 8);
  EXPECT_EQ(file.GetSize(), 8);
}

TEST(MemFileCopies, CopyAssignAndExchange) {
  MemFile source(0, 4096);
  source.Put(Text("payload"), 0, 7);
  uint32_t len = 0;
  source.Seek(3, 0, &len);
  MemFile copy(source);
  EXPECT_EQ(Contents(copy), "payload");
  // A copy starts at position 0 whatever the source's position was, and assignment does the same.
  EXPECT_EQ(copy.GetPosition(), 0);
  EXPECT_EQ(copy.GetSegmentShift(), 12);
  ASSERT_EQ(copy.SizeSet(0), 0);
  EXPECT_EQ(copy.GetSegmentShift(), 12);  // the initial shift is the source's shift

  MemFile assigned = FileWith("old contents");
  assigned.Seek(4, 0, &len);
  assigned = source;
  EXPECT_EQ(Contents(assigned), "payload");
  EXPECT_EQ(assigned.GetPosition(), 0);

  MemFile other = FileWith("xy");
  other.Seek(1, 0, &len);
  // Unlike a copy, an exchange swaps the position and the shift together with the bytes.
  other.Exchange(&source);
  EXPECT_EQ(Contents(other), "payload");
  EXPECT_EQ(other.GetPosition(), 3);
  EXPECT_EQ(other.GetSegmentShift(), 12);
  EXPECT_EQ(Contents(source), "xy");
  EXPECT_EQ(source.GetPosition(), 1);
  EXPECT_EQ(source.GetSegmentShift(), 3);
}

TEST(Checksum, StandardCrc32) {
  // 0xCBF43926 for "123456789" is the usual check value of CRC-32.
  struct Case { const char* text; uint32_t crc; } cases[] = {
      {"123456789", 0xCBF43926u},
      {"abc", 0x352441C2u},
      {"", 0},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
  for (const Case& c : cases)
    EXPECT_EQ(CalcCheckSum(Text(c.text), static_cast<uint32_t>(std::strlen(c.text)), nullptr), c.crc)
        << c.text;
  const uint32_t ab = CalcCheckSum(Text("ab"), 2, nullptr);
  // Passing the checksum of "ab" as the previous value continues it, so the result is that of
  // "abc".
  EXPECT_EQ(CalcCheckSum(Text("c"), 1, &ab), 0x352441C2u);
  // Null data or a length of 0 adds nothing: the previous value comes back, or 0 if there is none.
  EXPECT_EQ(CalcCheckSum(nullptr, 5, &ab), ab);
  EXPECT_EQ(CalcCheckSum(Text("c"), 0, &ab), ab);
  EXPECT_EQ(CalcCheckSum(nullptr, 0, nullptr), 0u);

  // Every split of a long run, across the 8-byte steps, gives the same CRC.
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i * 7 + 3);
  const uint32_t whole = CalcCheckSum(Text(text.c_str()), 100, nullptr);
  // Both ends are included, so an empty head and an empty tail are tried as well.
  for (uint32_t cut = 0; cut <= 100; ++cut) {
    const uint32_t head = CalcCheckSum(Text(text.c_str()), cut, nullptr);
    EXPECT_EQ(CalcCheckSum(Text(text.c_str()) + cut, 100 - cut, &head), whole) << cut;
  }
}

// Threads taking checksums at once, possibly the process's first ones
// (which choose the processor's way), each get the standard values, short
// runs and long ones.
TEST(Checksum, ThreadsAtOnceGetTheStandardValues) {
  std::string fox = "The quick brown fox jumps over the lazy dog";
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        if (CalcCheckSum(Text("123456789"), 9, nullptr) != 0xCBF43926u) ++wrong[t];
        if (CalcCheckSum(Text(fox.c_str()), static_cast<uint32_t>(fox.size()), nullptr) != 0x414FA339u) ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Runs of every length up to several folding steps, at every alignment and
// continuing every kind of start value, against the CRC taken bit by bit:
// the long-run path and the tables give the same checksum.
TEST(Checksum, EveryLengthAndAlignmentMatchesTheBitwiseCrc) {
  auto bitwise = [](const unsigned char* bytes, size_t length, uint32_t start) {
    uint32_t crc = ~start;
    for (size_t i = 0; i < length; ++i) {
      crc ^= bytes[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  std::vector<unsigned char> data(1 << 20);
  uint32_t seed = 12345;
  for (unsigned char& byte : data) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(seed >> 16);
  }
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t offset = 0; offset < 16; offset += 5) {
      for (uint32_t length = 0; length <= 700; ++length) {
        const uint32_t* previous = start != 0 ? &start : nullptr;
        ASSERT_EQ(CalcCheckSum(data.data() + offset, length, previous), bitwise(data.data() + offset, length, start))
            << start << " " << offset << " " << length;
      }
    }
  }
  for (uint32_t length : {4096u, 65536u + 7, static_cast<uint32_t>(data.size())})
    EXPECT_EQ(CalcCheckSum(data.data(), length, nullptr), bitwise(data.data(), length, 0)) << length;
}

// Runs summed together, in groups of every mix of lengths around the
// folding steps (none, under 16 bytes, the 16-byte steps and their ends,
// the four-lane rest from 64 bytes on, long runs) and of null bytes, at
// several alignments: each sum is the one CalcCheckSum gives the run alone
// and the CRC taken bit by bit.
TEST(Checksum, RunsSummedTogetherGetEachRunsSum) {
  auto bitwise = [](const unsigned char* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; bytes != nullptr && i < length; ++i) {
      crc ^= bytes[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return bytes != nullptr && length != 0 ? ~crc : 0u;
  };
  std::vector<unsigned char> data(8192);
  uint32_t seed = 777;
  for (unsigned char& byte : data) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(seed >> 16);
  }
  const uint32_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 47, 63, 64, 65, 79, 80, 81, 96, 127, 128, 143, 178, 255, 256, 700, 4000};
  const size_t kinds = sizeof lengths / sizeof lengths[0];
  for (uint32_t count = 1; count <= 9; ++count) {
    for (size_t first = 0; first < kinds; ++first) {
      std::vector<const unsigned char*> runs(count);
      std::vector<uint32_t> sizes(count), sums(count, 0xA5A5A5A5u);
      for (uint32_t k = 0; k < count; ++k) {
        sizes[k] = lengths[(first + k * 5) % kinds];
        runs[k] = data.data() + (k * 613 + first * 37) % 4096;
      }
      // A null run among long ones in the last case of each count.
      if (first == kinds - 1) runs[count / 2] = nullptr;
      CalcCheckSums(runs.data(), sizes.data(), count, sums.data());
      for (uint32_t k = 0; k < count; ++k) {
        ASSERT_EQ(sums[k], bitwise(runs[k], sizes[k])) << count << " " << first << " " << k << " " << sizes[k];
        ASSERT_EQ(sums[k], CalcCheckSum(runs[k], sizes[k], nullptr)) << count << " " << first << " " << k;
      }
    }
  }
  // Four runs of one length each, every length to several steps.
  for (uint32_t length = 0; length <= 300; ++length) {
    const unsigned char* runs[4] = {data.data(), data.data() + 1001, data.data() + 2003, data.data() + 3005};
    const uint32_t sizes[4] = {length, length, length, length};
    uint32_t sums[4] = {};
    CalcCheckSums(runs, sizes, 4, sums);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(sums[k], bitwise(runs[k], length)) << length << " " << k;
  }
  // Runs side by side in groups of eight (where the processor folds four
  // lanes in one register) and four, a last short group filled up: of one
  // length, and of lengths a few bytes apart, so that the shortest decides
  // how far they fold together.
  for (uint32_t count : {2u, 3u, 6u, 8u, 11u, 13u, 16u}) {
    for (uint32_t length = 16; length <= 300; ++length) {
      for (uint32_t spread : {0u, 3u, 17u}) {
        std::vector<const unsigned char*> runs(count);
        std::vector<uint32_t> sizes(count), sums(count, 0xA5A5A5A5u);
        for (uint32_t k = 0; k < count; ++k) {
          sizes[k] = length + (k * spread) % 37;
          runs[k] = data.data() + (k * 487 + length) % 4096;
        }
        CalcCheckSums(runs.data(), sizes.data(), count, sums.data());
        for (uint32_t k = 0; k < count; ++k)
          ASSERT_EQ(sums[k], bitwise(runs[k], sizes[k])) << count << " " << length << " " << spread << " " << k;
      }
    }
  }
  EXPECT_EQ(bitwise(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}

TEST(Checksum, OverAMemoryFile) {
  MemFile file = FileWith("xx123456789");
  // The length is cut to the nine bytes behind offset 2. Added to the offset in 32 bits,
  // 0xFFFFFFFF would wrap round to 1.
  EXPECT_EQ(file.CheckSum(2, 0xFFFFFFFFu, nullptr), 0xCBF43926u);
  // CheckSum moves the position to its offset, unlike the access by offset in Get and Put.
  EXPECT_EQ(file.GetPosition(), 2);
  EXPECT_EQ(file.CheckSum(2, 500, nullptr), 0xCBF43926u);
  const uint32_t running = file.CheckSum(2, 4, nullptr);  // "1234"
  EXPECT_EQ(file.CheckSum(6, 0xFFFFFFFFu, &running), 0xCBF43926u);
  // At or behind the end there is nothing to add: the previous value comes back, or 0 without one.
  EXPECT_EQ(file.CheckSum(11, 3, &running), running);
  EXPECT_EQ(file.CheckSum(12, 3, nullptr), 0u);
  MemFile digits = FileWith("123456789");
  EXPECT_EQ(digits.CheckSum(0, 0xFFFFFFFFu, nullptr), 0xCBF43926u);
}

TEST(ByteQueue, CompactingAndPlainReads) {
  // 1 makes the queue remove bytes as they are read; with 0 they stay and only the head moves on.
  for (uint16_t compact : {1, 0}) {
    MemQueue queue(compact);
    char out[8] = {};
    EXPECT_EQ(queue.Get(out, 1), ERR_ZR_QUEUE_EMPTY);
    ASSERT_EQ(queue.Put("abcdef", 6), 0);
    ASSERT_EQ(queue.Get(out, 2), 0);
    EXPECT_EQ(std::string(out, 2), "ab");
    if (compact != 0) {
      EXPECT_EQ(Contents(queue), "cdef");
      EXPECT_EQ(queue.GetHead(), 0);
    } else {
      EXPECT_EQ(queue.GetSize(), 6);
      EXPECT_EQ(queue.GetHead(), 2);
    }
    // Four unread bytes cannot satisfy five. Nothing is consumed, as the six bytes read below
    // show.
    EXPECT_EQ(queue.Get(out, 5), ERR_ZR_QUEUE_SHORT);
    ASSERT_EQ(queue.Put("gh", 2), 0);
    ASSERT_EQ(queue.Get(out, 6), 0);
    EXPECT_EQ(std::string(out, 6), "cdefgh");
    EXPECT_EQ(queue.Get(out, 1), ERR_ZR_QUEUE_EMPTY);
  }
}

TEST(ByteQueue, DeleteDropsReadBytes) {
  MemQueue queue(0);
  char out[4];
  queue.Put("abcdef", 6);
  queue.Get(out, 4);
  EXPECT_EQ(queue.Delete(1), 0);  // keeps "a", drops "bcd"
  // The argument is the number of read bytes to keep in front of the unread ones. The head was at
  // 4, so offsets 1 to 3 go and the head moves to 1.
  EXPECT_EQ(Contents(queue), "aef");
  EXPECT_EQ(queue.GetHead(), 1);
  EXPECT_EQ(queue.Delete(5), 0);  // beyond the head: nothing to drop
  EXPECT_EQ(queue.GetHead(), 1);
  // Drops the last read byte as well, which leaves only the unread ones.
  EXPECT_EQ(queue.Delete(0), 0);
  EXPECT_EQ(Contents(queue), "ef");
  EXPECT_EQ(queue.GetHead(), 0);
  ASSERT_EQ(queue.Get(out, 2), 0);
  EXPECT_EQ(std::string(out, 2), "ef");
}

TEST(ByteQueue, FailuresOfTheStorage) {
  HandlerRecorder recorder;
  MemQueue queue(1);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(queue.Put("abc", 3), ERR_ZR_QUEUE_GROW);
  EXPECT_EQ(queue.GetSize(), 0);

  // Shrinking after a compacting read fails: the bytes are delivered and
  // the queue still holds exactly the unread ones.
  std::string data(40, 'x');
  data += "tail";
  ASSERT_EQ(queue.Put(data.data(), static_cast<uint32_t>(data.size())), 0);
  std::vector<char> out(40);
  zrport::FailNextAllocations(1);
  // A warning, not a failure: the 40 bytes have been delivered, so a caller that retried this read
  // would lose its place.
  EXPECT_EQ(queue.Get(out.data(), 40), WARN_ZR_QUEUE_NOT_SHRUNK);
  EXPECT_EQ(Contents(queue), "tail");
  char rest[4];
  // The forced failure has been used up, so this read is an ordinary one.
  EXPECT_EQ(queue.Get(rest, 4), 0);
  EXPECT_EQ(std::string(rest, 4), "tail");
}

TEST(ByteQueue, CopiesTakeBytesHeadAndCompaction) {
  MemQueue queue(0);
  char out[4];
  queue.Put("abcdef", 6);
  queue.Get(out, 2);
  MemQueue copy(queue);
  EXPECT_EQ(copy.GetHead(), 2);
  // Reading the copy empties only the copy; the assignment below still finds the original's head
  // at 2.
  ASSERT_EQ(copy.Get(out, 4), 0);
  EXPECT_EQ(std::string(out, 4), "cdef");

  MemQueue compacting(1);
  compacting = queue;
  EXPECT_EQ(compacting.GetHead(), 2);
  // With the compacting flag it was built with, the queue would end with its head at 0.
  ASSERT_EQ(compacting.Get(out, 1), 0);
  EXPECT_EQ(compacting.GetHead(), 3);  // the plain queue's flag came along
}

}  // namespace
