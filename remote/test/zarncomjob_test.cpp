// The body codec: stored sizes of the basic values, the reading and writing
// rules (states, remaining bytes, counts bounded by the body), absolute
// patches and skips, memory files and stealing them, the members over the
// runtime's value records, the encryption description chain and its limit,
// the adapter's streaming of members, and the members still waiting for
// their kernel types.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "codectest.h"
#include "zrclientid.h"
#include "zrcommerrcodes.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrgenquery.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrqformat.h"
#include "zrobject.h"
#include "zrobjstate.h"
#include "zrparset.h"
#include "zrrawbuffer.h"
#include "zrrecid.h"
#include "zrstring.h"
#include "zrvarray.h"
#include "zrwatch.h"

using namespace codectest;

namespace {

// Carries one round trip of a body: the writer builds a job for the partner and the reader reads
// those bytes for the same partner, so both sides follow the rules of one version. The struct owns
// both codecs. The destructor's body deletes them before the member partner is destroyed, so
// neither codec outlives the partner it points to.
struct Pair {
  explicit Pair(uint16_t version) : partner(version), writer(NewWriter(&partner)) {}
  ~Pair() {
    delete writer;
    delete reader;
  }
  // Builds a new reader over what the writer holds at the moment of the call, positioned at the
  // start of the body. The former reader is deleted first, so a pointer kept from an earlier call
  // is dead afterwards. The writer stays usable: a test may write more, call this again and find
  // the added bytes in the new reader.
  ZrZarnComJob* Reader() {
    delete reader;
    reader = Reread(writer, &partner);
    return reader;
  }
  // Must stay declared ahead of the writer: members are initialized in declaration order, and the
  // writer's initializer takes the address of this one.
  TestPartner partner;
  ZrZarnComJob* writer;
  ZrZarnComJob* reader = nullptr;
};

}  // namespace

// The sizes are those of freshly created values. For the string that means an empty one: four
// bytes of length and two closing bytes make 6, while the three characters of "abc" make it 9 in
// the next test.
TEST(ZarnComJobBasic, StoredSizesOfTheWireTypes) {
  const struct {
    char type;
    uint32_t size;
  } cases[] = {{kZrTypeChar, 1},   {kZrTypeShort, 2},  {kZrTypeLong, 4},    {kZrTypeWord, 2},
               {kZrTypeDWord, 4},  {kZrTypeInt, 4},    {kZrTypeEnum, 4},    {kZrTypeByte, 1},
               {kZrTypeString, 6}, {kZrTypeDate, 4},   {kZrTypeObjId, 10},  {kZrTypeRef, 14},
               {kZrTypeDateTime, 7}, {kZrTypeInt64, 8}, {kZrTypeSeal, 6}};
  for (const auto& c : cases) {
    // A new pair for each type starts with an empty body, so the job's length after one write is
    // exactly the stored size of that type.
    Pair pair(zrpeer::kCurrent);
    void* value = TypeMgr().Create(c.type, 1);
    void* back = TypeMgr().Create(c.type, 1);
    ASSERT_EQ(0, pair.writer->PutData(value, c.type, 1)) << int(c.type);
    EXPECT_EQ(c.size, pair.writer->GetJob()->length) << int(c.type);
    ZrZarnComJob* reader = pair.Reader();
    ASSERT_EQ(0, reader->GetData(back, c.type, 1)) << int(c.type);
    EXPECT_EQ(0u, reader->GetJob()->length);
    // The two counters run differently. The job's length counts the body bytes still unread and
    // falls to 0, while the position counts from the start of the memory file, header included.
    // After a 4-byte value the length has gone from 4 to 0 and the position stands at the header
    // size plus 4.
    EXPECT_EQ(zrjobheader::kHeaderSize + c.size, reader->GetPos());
    // What was read writes the same bytes again.
    Pair again(zrpeer::kCurrent);
    again.writer->PutData(back, c.type, 1);
    EXPECT_EQ(Body(pair.writer), Body(again.writer)) << int(c.type);
    TypeMgr().Delete(c.type, value, 1);
    TypeMgr().Delete(c.type, back, 1);
  }
}

TEST(ZarnComJobBasic, LittleEndianValuesBackToBack) {
  Pair pair(zrpeer::kCurrent);
  const int16_t s = -2;
  const int32_t l = 0x01020304;
  const uint16_t w = 0xBEEF;
  const ZrString text("abc");
  ASSERT_EQ(0, pair.writer->PutData(&s, kZrTypeShort, 1));
  ASSERT_EQ(0, pair.writer->PutData(&l, kZrTypeLong, 1));
  ASSERT_EQ(0, pair.writer->PutData(&w, kZrTypeWord, 1));
  ASSERT_EQ(0, pair.writer->PutData(&text, kZrTypeString, 1));
  Bytes body = Body(pair.writer);
  // The values lie without padding between them: the short at offset 0, the long at 2, the word at
  // 6 and the string at 8. The string takes 9 bytes, a head of four and then three characters with
  // two closing bytes.
  ASSERT_EQ(2u + 4 + 2 + 9, body.size());
  // The short -2 is 0xFFFE and so appears as FE FF; 0x01020304 appears as 04 03 02 01. The ten
  // bytes compared end in the middle of the string's four-byte head, and the next check resumes at
  // offset 12, where the characters begin.
  EXPECT_EQ("FE FF 04 03 02 01 EF BE 07 00", Hex(Bytes(body.begin(), body.begin() + 10)));
  EXPECT_EQ("61 62 63 00 FF", Hex(Bytes(body.begin() + 12, body.end())));
  ZrZarnComJob* reader = pair.Reader();
  int16_t s2 = 0;
  int32_t l2 = 0;
  uint16_t w2 = 0;
  ZrString text2;
  EXPECT_EQ(0, reader->GetData(&s2, kZrTypeShort, 1));
  EXPECT_EQ(0, reader->GetData(&l2, kZrTypeLong, 1));
  EXPECT_EQ(0, reader->GetData(&w2, kZrTypeWord, 1));
  EXPECT_EQ(0, reader->GetData(&text2, kZrTypeString, 1));
  EXPECT_EQ(s, s2);
  EXPECT_EQ(l, l2);
  EXPECT_EQ(w, w2);
  EXPECT_STREQ("abc", text2.StrGet());
}

// Runs of the integer types, of floats and of a type with a transfer of
// its own: the body holds what the type manager stores for the run, least
// significant byte first, and reads back; a run longer than the body is
// lost data and reads nothing.
TEST(ZarnComJobBasic, RunsOfValuesAreTheTypeManagersImage) {
  const struct {
    char type;
    uint32_t width;
    const char* first;  // the image of the run's first value
  } cases[] = {{kZrTypeChar, 1, "01"},          {kZrTypeByte, 1, "01"},          {kZrTypeShort, 2, "01 02"},
               {kZrTypeWord, 2, "01 02"},       {kZrTypeLong, 4, "01 02 03 04"}, {kZrTypeDWord, 4, "01 02 03 04"},
               {kZrTypeInt, 4, "01 02 03 04"},  {kZrTypeUnsigned, 4, "01 02 03 04"},
               {kZrTypeEnum, 4, "01 02 03 04"}, {kZrTypeBlockId, 4, "01 02 03 04"},
               {kZrTypeFloat, 4, "01 02 03 04"}, {kZrTypeDouble, 8, "01 02 03 04 05 06 07 08"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    const uint32_t count = 3;
    unsigned char values[3 * 8];
    // Byte i gets its place within its value plus 1, and 16 more for each value before it. With a
    // width of 2 the run starts 01 02 11 12 21 22, so both a swapped byte and a swapped value
    // would show. The array is filled for the widest type; narrower types use just the first count
    // * width bytes.
    for (uint32_t i = 0; i < sizeof values; ++i)
      values[i] = static_cast<unsigned char>(i % c.width + 1 + 16 * (i / c.width));
    Bytes expected(count * c.width);
    // The expected image comes from the type manager directly, without the codec, and its return
    // value confirms the width in the table: three values of width 4 must store 12 bytes.
    ASSERT_EQ(count * c.width, TypeMgr().Store(c.type, expected.data(), values, kZrFormatNative, count));
    Pair pair(zrpeer::kCurrent);
    ASSERT_EQ(0, pair.writer->PutData(values, c.type, count));
    const Bytes body = Body(pair.writer);
    EXPECT_EQ(Hex(expected), Hex(body));
    // The comparison above would also hold if the type manager and the codec agreed on some other
    // byte order. The literal from the table pins the order itself.
    EXPECT_EQ(c.first, Hex(Bytes(body.begin(), body.begin() + c.width)));
    unsigned char back[3 * 8] = {};
    ZrZarnComJob* reader = pair.Reader();
    ASSERT_EQ(0, reader->GetData(back, c.type, count));
    EXPECT_EQ(0, std::memcmp(values, back, count * c.width));
    EXPECT_EQ(0u, reader->GetJob()->length);
    // One value more than the body holds.
    reader = pair.Reader();
    // Room for one value more than the run, at the widest type: four values of 8 bytes. Should the
    // codec read the run after all, it would stay inside this array.
    unsigned char more[4 * 8] = {};
    // The run is measured as a whole before its first value is taken. With a width of 4, four
    // values need 16 bytes and 12 are there, so the length stays at 12 and the cursor at the
    // header's end, although three values would have fitted.
    EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetData(more, c.type, count + 1));
    EXPECT_EQ(count * c.width, reader->GetJob()->length);
    EXPECT_EQ(zrjobheader::kHeaderSize, reader->GetPos());
  }
}

// Single values of every fixed-width basic type: the body is what the type
// manager stores for the value, after a value already written, and reads
// back; a value with one byte too few left in the body is lost data and
// leaves cursor and remaining bytes where they were.
TEST(ZarnComJobBasic, SingleValuesAreTheTypeManagersImage) {
  const struct {
    char type;
    uint32_t width;
    const char* image;
  } cases[] = {{kZrTypeChar, 1, "81"},
               {kZrTypeShort, 2, "81 82"},
               {kZrTypeWord, 2, "81 82"},
               {kZrTypeLong, 4, "81 82 83 84"},
               {kZrTypeDWord, 4, "81 82 83 84"},
               {kZrTypeInt, 4, "81 82 83 84"},
               {kZrTypeUnsigned, 4, "81 82 83 84"},
               {kZrTypeEnum, 4, "81 82 83 84"},
               {kZrTypeFloat, 4, "81 82 83 84"},
               {kZrTypeDouble, 8, "81 82 83 84 85 86 87 88"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    unsigned char value[8];
    // The bytes count up from 0x81, so each has its top bit set and differs from its neighbours. A
    // narrow value that was widened with its sign, or had its bytes reordered on the way, would
    // not come back equal.
    for (uint32_t i = 0; i < sizeof value; ++i) value[i] = static_cast<unsigned char>(0x81 + i);
    Bytes expected(c.width);
    ASSERT_EQ(c.width, TypeMgr().Store(c.type, expected.data(), value, kZrFormatNative, 1));
    ASSERT_EQ(c.image, Hex(expected));
    Pair pair(zrpeer::kCurrent);
    // Stored as 01 02, this word moves the value under test two bytes into the body. The codec
    // therefore has to write and read at its cursor, not at the start of the body.
    const uint16_t before = 0x0201;
    ASSERT_EQ(0, pair.writer->PutData(&before, kZrTypeWord, 1));
    ASSERT_EQ(0, pair.writer->PutData(value, c.type, 1));
    EXPECT_EQ(std::string("01 02 ") + c.image, Hex(Body(pair.writer)));
    ZrZarnComJob* reader = pair.Reader();
    uint16_t first = 0;
    unsigned char back[8] = {};
    ASSERT_EQ(0, reader->GetData(&first, kZrTypeWord, 1));
    ASSERT_EQ(0, reader->GetData(back, c.type, 1));
    EXPECT_EQ(before, first);
    EXPECT_EQ(0, std::memcmp(value, back, c.width));
    EXPECT_EQ(0u, reader->GetJob()->length);
    // A one-byte value cut by one byte leaves an empty body, and that is answered with
    // ZR_COMM_PROTOCOL, not ZR_COMM_DATA_LOST. The check below would therefore not hold for the
    // width 1.
    if (c.width == 1) continue;
    // The same value one byte short.
    TestPartner partner(zrpeer::kCurrent);
    // The body is the value's image without its last byte, for example 81 82 83 for a 4-byte type.
    std::unique_ptr<ZrZarnComJob> shortOne(NewReader(Bytes(expected.begin(), expected.end() - 1), &partner));
    const uint32_t position = shortOne->GetPos();
    unsigned char none[8] = {};
    EXPECT_EQ(ZR_COMM_DATA_LOST, shortOne->GetData(none, c.type, 1));
    EXPECT_EQ(c.width - 1, shortOne->GetJob()->length);
    EXPECT_EQ(position, shortOne->GetPos());
    EXPECT_EQ(0, none[0]);
  }
}

// Two results have to be told apart here. A body with some bytes left, but too few, gives
// ZR_COMM_DATA_LOST; a body with none left, or a job in the wrong state for the call, gives
// ZR_COMM_PROTOCOL.
TEST(ZarnComJobRules, ReadingAndWritingStatesAndRemainingBytes) {
  TestPartner partner(zrpeer::kCurrent);
  uint32_t value = 0;
  // 3 bytes left for a 4-byte value.
  std::unique_ptr<ZrZarnComJob> short3(NewReader(FromHex("01 02 03"), &partner));
  EXPECT_EQ(ZR_COMM_DATA_LOST, short3->GetData(&value, kZrTypeDWord, 1));
  // A failed read takes nothing: the three bytes are still counted as unread and could be read as
  // something smaller.
  EXPECT_EQ(3u, short3->GetJob()->length);
  // No bytes left at all.
  std::unique_ptr<ZrZarnComJob> empty(NewReader(Bytes(), &partner));
  EXPECT_EQ(ZR_COMM_PROTOCOL, empty->GetData(&value, kZrTypeDWord, 1));
  // A string whose length runs past the body.
  std::unique_ptr<ZrZarnComJob> longText(NewReader(FromHex("FF 7F 00 00 41 42"), &partner));
  ZrString text;
  // The head FF 7F 00 00 announces 0x7FFF, or 32767, while two bytes follow it. The length has to
  // be held against the body before it is used for a copy.
  EXPECT_EQ(ZR_COMM_DATA_LOST, longText->GetData(&text, kZrTypeString, 1));
  // Reading while the job is built, writing into a received one.
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  EXPECT_EQ(ZR_COMM_PROTOCOL, writer->GetData(&value, kZrTypeDWord, 1));
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("01 02 03 04"), &partner));
  // Both ways of writing, by type and as raw bytes, are refused in a received job. The read that
  // follows shows that the attempts changed nothing: all four bytes are still there, and 01 02 03
  // 04 gives 0x04030201.
  EXPECT_EQ(ZR_COMM_PROTOCOL, reader->PutData(&value, kZrTypeDWord, 1));
  EXPECT_EQ(ZR_COMM_PROTOCOL, reader->PutData("x", 1));
  EXPECT_EQ(0, reader->GetData(&value, kZrTypeDWord, 1));
  EXPECT_EQ(0x04030201u, value);
  // A job in neither state refuses both.
  writer->GetJob()->jobState = ZrCS_ERROR;
  EXPECT_EQ(ZR_COMM_PROTOCOL, writer->PutData(&value, kZrTypeDWord, 1));
}

// A single write of 5000 bytes has to arrive whole. Comparing the complete body, and not just its
// length, also shows that the bytes end up in the file the job refers to after it has grown.
TEST(ZarnComJobRules, LargeValuesGrowTheMemoryFile) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  Bytes big(5000, 0x5A);
  ASSERT_EQ(0, writer->PutData(big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_EQ(5000u, writer->GetJob()->length);
  EXPECT_EQ(big, Body(writer.get()));
}

TEST(ZarnComJobRules, AbsoluteReadAndWriteLeavePositionAndLength) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  // Remembers where the count will go, as a position from the start of the file. This is how a
  // caller writes a list whose length is known only at the end: reserve four bytes, write the
  // elements, then patch the count with Write.
  const uint32_t countAt = writer->GetPos();
  uint32_t zero = 0;
  writer->PutData(&zero, kZrTypeDWord, 1);
  writer->PutData("abcd", 4);
  const uint32_t position = writer->GetPos();
  // The type of the argument picks the overload and with it the width of the patch, which is why
  // the literals here carry their type. Both the unsigned and the signed form replace four bytes.
  ASSERT_EQ(0, writer->Write(countAt, uint32_t{3}));
  EXPECT_EQ(position, writer->GetPos());
  EXPECT_EQ(8u, writer->GetJob()->length);
  uint32_t back = 0;
  ASSERT_EQ(0, writer->Read(countAt, back));
  EXPECT_EQ(3u, back);
  ASSERT_EQ(0, writer->Write(countAt, int32_t{-2}));
  int32_t signedBack = 0;
  ASSERT_EQ(0, writer->Read(countAt, signedBack));
  EXPECT_EQ(-2, signedBack);
  // The first four bytes are -2 in its stored form, from the second patch. The characters behind
  // them are unchanged, so the patch covered its own four bytes and no more.
  EXPECT_EQ("FE FF FF FF 61 62 63 64", Hex(Body(writer.get())));
  // Starting two bytes before the end, a 4-byte patch would run two bytes past the data. An
  // absolute write replaces what is there and does not extend the body, so it is refused.
  EXPECT_EQ(ZR_COMM_DATA_LOST, writer->Write(position - 2, uint32_t{1}));
}

// The memory file's position stays at the cursor through every kind of
// value written and read back (plain integers, raw bytes, fixed records,
// strings, a run that grows the file), and a read that finds too few
// bytes moves neither.
TEST(ZarnComJobRules, TheFilePositionFollowsTheCursor) {
  Pair pair(zrpeer::kCurrent);
  const uint32_t dword = 0x11223344;
  const uint16_t word = 0x5566;
  const ZrRef ref(ZrObjId(7, 8, 9), 3, ZrClassId(100, 0));
  const ZrObjId id(1, 2, 3);
  const ZrString text("seven");
  const Bytes big(3000, 0x5A);
  // The memory file keeps a position of its own beside the codec's cursor. Code that works on the
  // file directly relies on the two being equal, so this is compared with GetPos after each single
  // call below, not once at the end.
  auto position = [](ZrZarnComJob* codec) {
    return static_cast<uint32_t>(codec->GetJob()->GetData()->GetPosition());
  };
  ZrZarnComJob* writer = pair.writer;
  // Each entry writes through one kind of path in the codec. The 3000 raw bytes are there to make
  // the file grow in mid-sequence, and the dword after them shows that the position is still right
  // afterwards.
  const struct {
    const char* what;
    std::function<int(ZrZarnComJob*)> put;
  } puts[] = {
      {"dword", [&](ZrZarnComJob* c) { return c->PutData(&dword, kZrTypeDWord, 1); }},
      {"word", [&](ZrZarnComJob* c) { return c->PutData(&word, kZrTypeWord, 1); }},
      {"bytes", [&](ZrZarnComJob* c) { return c->PutData("abc", 3); }},
      {"reference", [&](ZrZarnComJob* c) { return c->PutData(&ref, kZrTypeRef, 1); }},
      {"identifier", [&](ZrZarnComJob* c) { return c->PutData(&id, kZrTypeObjId, 1); }},
      {"string", [&](ZrZarnComJob* c) { return c->PutData(&text, kZrTypeString, 1); }},
      {"big bytes", [&](ZrZarnComJob* c) { return c->PutData(big.data(), static_cast<uint32_t>(big.size())); }},
      {"last dword", [&](ZrZarnComJob* c) { return c->PutData(&dword, kZrTypeDWord, 1); }},
  };
  for (const auto& p : puts) {
    ASSERT_EQ(0, p.put(writer)) << p.what;
    EXPECT_EQ(writer->GetPos(), position(writer)) << p.what;
  }
  ZrZarnComJob* reader = pair.Reader();
  uint32_t dwordBack = 0;
  uint16_t wordBack = 0;
  char bytesBack[3] = {};
  ZrRef refBack;
  ZrObjId idBack;
  ZrString textBack;
  Bytes bigBack(big.size());
  // Mirrors the writes in the same order, but leaves out the last dword. Its four bytes stay in
  // the body for the reads at the end of the test that have to fail.
  const struct {
    const char* what;
    std::function<int(ZrZarnComJob*)> get;
  } gets[] = {
      {"dword", [&](ZrZarnComJob* c) { return c->GetData(&dwordBack, kZrTypeDWord, 1); }},
      {"word", [&](ZrZarnComJob* c) { return c->GetData(&wordBack, kZrTypeWord, 1); }},
      {"bytes", [&](ZrZarnComJob* c) { return c->GetData(bytesBack, 3); }},
      {"reference", [&](ZrZarnComJob* c) { return c->GetData(&refBack, kZrTypeRef, 1); }},
      {"identifier", [&](ZrZarnComJob* c) { return c->GetData(&idBack, kZrTypeObjId, 1); }},
      {"string", [&](ZrZarnComJob* c) { return c->GetData(&textBack, kZrTypeString, 1); }},
      {"big bytes", [&](ZrZarnComJob* c) { return c->GetData(bigBack.data(), static_cast<uint32_t>(bigBack.size())); }},
  };
  for (const auto& g : gets) {
    ASSERT_EQ(0, g.get(reader)) << g.what;
    EXPECT_EQ(reader->GetPos(), position(reader)) << g.what;
  }
  EXPECT_EQ(dword, dwordBack);
  EXPECT_EQ(word, wordBack);
  EXPECT_EQ(0, std::memcmp(bytesBack, "abc", 3));
  EXPECT_TRUE(refBack == ref);
  EXPECT_TRUE(idBack == id);
  EXPECT_TRUE(textBack == text);
  EXPECT_EQ(big, bigBack);
  // Four bytes are left: an eight-byte run and a dword past a skip of two
  // find too few and leave cursor and position where they were.
  const uint32_t before = reader->GetPos();
  char eight[8] = {};
  EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetData(eight, 8));
  // Unlike the failed reads around it, this call succeeds and does move. Of the four bytes two
  // remain, so the dword after it fails for lack of two bytes, and cursor and file position both
  // stand at before + 2.
  ASSERT_EQ(0, reader->Skip(2));
  EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetData(&dwordBack, kZrTypeDWord, 1));
  EXPECT_EQ(before + 2, reader->GetPos());
  EXPECT_EQ(before + 2, position(reader));
  EXPECT_EQ(2u, reader->GetJob()->length);
}

// A run of values moves as its values one by one: the same body, length
// and file position when written (also where the file's room is nearly
// used up, or a value has no fixed width), and when read from every cut of
// that body the same result, values, cursor, length and file position.
TEST(ZarnComJobRules, RunsMoveAsTheirValuesOneByOne) {
  // Two writers and two readers work side by side, one taking the run in a single call and the
  // other taking its values one at a time. The one-by-one side is the yardstick, so no result code
  // or body is spelled out for the cases.
  const uint32_t dword = 0x11223344;
  const uint16_t word = 0x5566;
  const int16_t shortValue = -2;
  const ZrRef ref(ZrObjId(7, 8, 9), 3, ZrClassId(100, 0));
  const ZrObjId id(1, 2, 3);
  const ZrString text("seven");
  static const unsigned char kZeros[4] = {};
  // Written ahead of a run, these 190 bytes bring the file close to its room, so that the run
  // itself has to cross the limit. A run that reserves space once for all its values is then
  // compared with single writes that may grow the file at any of them.
  const Bytes filler(190, 0x5A);
  Bytes longRaw(150);
  // Since 7 is odd, the pattern i * 7 + 1 repeats only after 256 steps, so all 150 bytes differ. A
  // piece copied twice, or to the wrong place, cannot go unnoticed.
  for (size_t i = 0; i < longRaw.size(); ++i) longRaw[i] = static_cast<unsigned char>(i * 7 + 1);
  using Value = ZrZarnComJob::PutValue;
  // In an entry of a run the third member is a byte count and matters for kRawBytes alone; the
  // typed values carry 0 there, since their type fixes how they are stored.
  const struct {
    const char* what;
    uint32_t before;  // raw bytes written ahead of the run
    std::vector<Value> run;
  } cases[] = {
      {"load request", 0, {{&dword, kZrTypeDWord, 0}, {&ref, kZrTypeRef, 0}, {kZeros, ZrZarnComJob::kRawBytes, 4}}},
      {"old load request", 0, {{&ref, kZrTypeRef, 0}, {kZeros, ZrZarnComJob::kRawBytes, 1}}},
      {"buffer head", 0, {{&dword, kZrTypeDWord, 0}, {&id, kZrTypeObjId, 0}, {&dword, kZrTypeLong, 0}}},
      {"reply head", 0, {{&ref, kZrTypeRef, 0}, {&shortValue, kZrTypeShort, 0}, {&word, kZrTypeWord, 0}}},
      {"past the file's room", 190, {{&ref, kZrTypeRef, 0}, {&dword, kZrTypeInt, 0}}},
      {"a string among them", 0, {{&word, kZrTypeWord, 0}, {&text, kZrTypeString, 0}, {&id, kZrTypeObjId, 0}}},
      {"empty raw bytes", 0, {{kZeros, ZrZarnComJob::kRawBytes, 0}, {&dword, kZrTypeDWord, 0}}},
      {"raw bytes longer than the scratch area", 0,
       {{&dword, kZrTypeDWord, 0}, {longRaw.data(), ZrZarnComJob::kRawBytes, 150}, {&word, kZrTypeWord, 0}}},
      {"long raw bytes past the file's room", 190,
       {{&ref, kZrTypeRef, 0}, {longRaw.data(), ZrZarnComJob::kRawBytes, 150}}},
  };
  auto position = [](ZrZarnComJob* codec) { return codec->GetJob()->GetData()->GetPosition(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair run(zrpeer::kCurrent), single(zrpeer::kCurrent);
    if (c.before != 0) {
      ASSERT_EQ(0, run.writer->PutData(filler.data(), c.before));
      ASSERT_EQ(0, single.writer->PutData(filler.data(), c.before));
    }
    // The whole run goes out in one call here, and the loop below sends the same entries singly:
    // raw entries by their byte count, the others by type with a count of 1.
    ASSERT_EQ(0, run.writer->PutValues(c.run.data(), static_cast<int>(c.run.size())));
    for (const Value& v : c.run)
      ASSERT_EQ(0, v.type == ZrZarnComJob::kRawBytes ? single.writer->PutData(v.value, v.bytes)
                                                      : single.writer->PutData(v.value, v.type, 1));
    const Bytes body = Body(single.writer);
    EXPECT_EQ(Hex(body), Hex(Body(run.writer)));
    EXPECT_EQ(single.writer->GetPos(), run.writer->GetPos());
    EXPECT_EQ(position(single.writer), position(run.writer));
    // Read back, raw bytes as single bytes, from every cut of the body.
    std::vector<char> types;
    // GetValues is given types only, so a raw entry is spread into single chars. The load request,
    // a dword, a reference and four raw bytes, becomes six reads; a raw entry of length 0 adds
    // none.
    for (const Value& v : c.run)
      for (uint32_t i = 0; i < (v.type == ZrZarnComJob::kRawBytes ? v.bytes : 1); ++i)
        types.push_back(v.type == ZrZarnComJob::kRawBytes ? static_cast<char>(kZrTypeChar) : v.type);
    // The cuts run up to and including the full body, so the last round is the one where
    // everything can be read. The load request takes 4 + 14 + 4 = 22 bytes and gives 23 rounds.
    // The loop starts at c.before because the filler has to be read completely in each round.
    for (size_t cut = c.before; cut <= body.size(); ++cut) {
      SCOPED_TRACE(cut);
      TestPartner partner(zrpeer::kCurrent);
      const Bytes part(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
      std::unique_ptr<ZrZarnComJob> runReader(NewReader(part, &partner));
      std::unique_ptr<ZrZarnComJob> singleReader(NewReader(part, &partner));
      Bytes skipped(c.before);
      if (c.before != 0) {
        ASSERT_EQ(0, runReader->GetData(skipped.data(), c.before));
        ASSERT_EQ(0, singleReader->GetData(skipped.data(), c.before));
      }
      // One slot of 64 zeroed bytes for each value, wider than the values need. The slots are
      // later compared over their full size, so bytes written beyond a value, or left by a read
      // that failed, count as a difference too.
      std::vector<std::vector<unsigned char>> runBack(types.size(), std::vector<unsigned char>(64));
      std::vector<std::vector<unsigned char>> singleBack(types.size(), std::vector<unsigned char>(64));
      // Strings need constructed objects, not plain bytes, so they have their own arrays. These
      // are sized before the loop below takes addresses into them; growing them later would leave
      // the pointers collected in gets dangling.
      std::vector<ZrString> runText(types.size()), singleText(types.size());
      std::vector<ZrZarnComJob::GetValue> gets;
      int singleResult = 0;
      for (size_t i = 0; i < types.size(); ++i) {
        void* to = types[i] == kZrTypeString ? static_cast<void*>(&singleText[i]) : singleBack[i].data();
        // The single reads stop at the first failure, yet gets still lists the whole run.
        // GetValues must therefore stop at the same value by itself. With the load request cut at
        // 10, the dword is read, and the reference finds 6 of its 14 bytes; the slots behind it
        // must stay zero on both sides.
        if (singleResult == 0) singleResult = singleReader->GetData(to, types[i], 1);
        gets.push_back({types[i] == kZrTypeString ? static_cast<void*>(&runText[i]) : runBack[i].data(), types[i]});
      }
      EXPECT_EQ(singleResult, runReader->GetValues(gets.data(), static_cast<int>(gets.size())));
      EXPECT_EQ(singleBack, runBack);
      for (size_t i = 0; i < types.size(); ++i) EXPECT_TRUE(singleText[i] == runText[i]);
      EXPECT_EQ(singleReader->GetPos(), runReader->GetPos());
      EXPECT_EQ(singleReader->GetJob()->length, runReader->GetJob()->length);
      EXPECT_EQ(position(singleReader.get()), position(runReader.get()));
    }
  }
}

// A run whose types are fixed when compiled moves as the same run through
// PutValues and GetValues: the same body, cursor and file position when
// written (also past the file's room), and from every cut of that body the
// same result, values, cursor, length and file position when read.
TEST(ZarnComJobRules, TypedRunsMoveAsTheirGenericRuns) {
  // The values have distinct bytes and signs where possible: a negative class number and an
  // identifier in which each part differs, so that two members swapped by a typed run would change
  // the body.
  const uint32_t flags = 0x01020304, zero = 0, word = 0xA1B2C3D4, length = 0x0000007F;
  const int16_t classNumber = -3;
  const ZrRef ref(ZrObjId(7, 8, 9), 3, ZrClassId(100, 2));
  const ZrObjId id(0x10203040, 0x708090A0, 0x5060);
  using Value = ZrZarnComJob::PutValue;
  using Back = std::vector<unsigned char>;
  // The typed read into three slots of 64 bytes each.
  using TypedGet = std::function<int(ZrZarnComJob*, std::vector<Back>&)>;
  // The same run is described twice: put and get use types known at compile time, run holds the
  // entries for the generic calls. A case without a get compares the written side alone and skips
  // the reading rounds.
  const struct {
    const char* what;
    std::function<int(ZrZarnComJob*)> put;
    std::vector<Value> run;
    TypedGet get;
  } cases[] = {
      {"load request",
       [&](ZrZarnComJob* c) { return c->PutRun<kZrTypeDWord, kZrTypeRef, kZrTypeDWord>(&flags, &ref, &zero); },
       {{&flags, kZrTypeDWord, 0}, {&ref, kZrTypeRef, 0}, {&zero, kZrTypeDWord, 0}},
       nullptr},
      {"reply head",
       [&](ZrZarnComJob* c) {
         const Value run[] = {{&ref, kZrTypeRef, 0}, {&classNumber, kZrTypeShort, 0}};
         return c->PutValues(run, 2);
       },
       {{&ref, kZrTypeRef, 0}, {&classNumber, kZrTypeShort, 0}},
       [](ZrZarnComJob* c, std::vector<Back>& back) {
         return c->GetRun<kZrTypeRef, kZrTypeShort>(reinterpret_cast<ZrRef*>(back[0].data()),
                                                    reinterpret_cast<int16_t*>(back[1].data()));
       }},
      {"buffer head",
       [&](ZrZarnComJob* c) {
         const Value run[] = {{&word, kZrTypeDWord, 0}, {&id, kZrTypeObjId, 0}, {&length, kZrTypeDWord, 0}};
         return c->PutValues(run, 3);
       },
       {{&word, kZrTypeDWord, 0}, {&id, kZrTypeObjId, 0}, {&length, kZrTypeDWord, 0}},
       [](ZrZarnComJob* c, std::vector<Back>& back) {
         // The pointers have to follow the order of the template arguments, which is the order in
         // the body. Each one leads to its own 64-byte slot, so a value stored too wide stays
         // within its slot and shows up in the comparison.
         return c->GetRun<kZrTypeDWord, kZrTypeObjId, kZrTypeDWord>(reinterpret_cast<uint32_t*>(back[0].data()),
                                                                    reinterpret_cast<ZrObjId*>(back[1].data()),
                                                                    reinterpret_cast<uint32_t*>(back[2].data()));
       }},
  };
  const Bytes filler(190, 0x5A);
  auto position = [](ZrZarnComJob* codec) { return codec->GetJob()->GetData()->GetPosition(); };
  for (const auto& c : cases) {
    for (const uint32_t before : {0u, 190u}) {
      SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(before));
      Pair typed(zrpeer::kCurrent), generic(zrpeer::kCurrent);
      if (before != 0) {
        ASSERT_EQ(0, typed.writer->PutData(filler.data(), before));
        ASSERT_EQ(0, generic.writer->PutData(filler.data(), before));
      }
      ASSERT_EQ(0, c.put(typed.writer));
      ASSERT_EQ(0, generic.writer->PutValues(c.run.data(), static_cast<int>(c.run.size())));
      const Bytes body = Body(generic.writer);
      EXPECT_EQ(Hex(body), Hex(Body(typed.writer)));
      EXPECT_EQ(generic.writer->GetPos(), typed.writer->GetPos());
      EXPECT_EQ(position(generic.writer), position(typed.writer));
      if (!c.get) continue;
      for (size_t cut = before; cut <= body.size(); ++cut) {
        SCOPED_TRACE(cut);
        TestPartner partner(zrpeer::kCurrent);
        const Bytes part(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
        std::unique_ptr<ZrZarnComJob> typedReader(NewReader(part, &partner));
        std::unique_ptr<ZrZarnComJob> genericReader(NewReader(part, &partner));
        Bytes skipped(before);
        if (before != 0) {
          ASSERT_EQ(0, typedReader->GetData(skipped.data(), before));
          ASSERT_EQ(0, genericReader->GetData(skipped.data(), before));
        }
        // Filled with 0xEE rather than zero, so that a slot the reader never touched differs from
        // one it filled with zero bytes. After a cut read this shows exactly which values were
        // stored.
        std::vector<Back> typedBack(3, Back(64, 0xEE)), genericBack(3, Back(64, 0xEE));
        std::vector<ZrZarnComJob::GetValue> gets;
        for (size_t i = 0; i < c.run.size(); ++i) gets.push_back({genericBack[i].data(), c.run[i].type});
        // Both reads happen inside this check, each on its own reader, so their order does not
        // matter. The comparisons after it depend on both having run.
        EXPECT_EQ(genericReader->GetValues(gets.data(), static_cast<int>(gets.size())),
                  c.get(typedReader.get(), typedBack));
        EXPECT_EQ(genericBack, typedBack);
        EXPECT_EQ(genericReader->GetPos(), typedReader->GetPos());
        EXPECT_EQ(genericReader->GetJob()->length, typedReader->GetJob()->length);
        EXPECT_EQ(position(genericReader.get()), position(typedReader.get()));
      }
    }
  }
}

// Follows five bytes down to none: a skip of 2 leaves 3, reading one byte leaves 2, a skip of 3 is
// refused and takes nothing, and a skip of 2 lands exactly on the end, which is allowed. The
// refusal is ZR_COMM_NOT_ALLOWED, unlike the ZR_COMM_DATA_LOST of a read that finds too few bytes.
TEST(ZarnComJobRules, SkipMovesForwardWithinTheData) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("01 02 03 04 05"), &partner));
  ASSERT_EQ(0, reader->Skip(2));
  EXPECT_EQ(3u, reader->GetJob()->length);
  unsigned char byte = 0;
  ASSERT_EQ(0, reader->GetData(&byte, kZrTypeByte, 1));
  EXPECT_EQ(3, byte);
  EXPECT_EQ(ZR_COMM_NOT_ALLOWED, reader->Skip(3));
  EXPECT_EQ(0, reader->Skip(2));
  EXPECT_EQ(0u, reader->GetJob()->length);
}

TEST(ZarnComJobMembers, ParameterSetsRoundTripAndEmptyIsFourZeroBytes) {
  Pair empty(zrpeer::kCurrent);
  ZrParameterSet none;
  ASSERT_EQ(0, empty.writer->PutData(none));
  // An empty set is its count of 0 and nothing more, so the reader can tell it from a missing one
  // only by the context.
  EXPECT_EQ("00 00 00 00", Hex(Body(empty.writer)));
  ZrParameterSet back;
  EXPECT_EQ(0, empty.Reader()->GetData(back));
  EXPECT_EQ(0u, back.GetNum());

  Pair two(zrpeer::kCurrent);
  ZrParameterSet set;
  set.Append("module", "cipher", 0);
  // A pair with an empty value has to survive as a pair. The comparison at the end would fail if
  // it were dropped on either side.
  set.Append("type", "", 0);
  ASSERT_EQ(0, two.writer->PutData(set));
  ZrParameterSet read;
  ASSERT_EQ(0, two.Reader()->GetData(read));
  EXPECT_EQ(1, read == set);
}

TEST(ZarnComJobMembers, ParameterSetCountBeyondTheBody) {
  TestPartner partner(zrpeer::kCurrent);
  // 0x7FFFFFFF pairs announced in a 10-byte body.
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("FF FF FF 7F 00 00 00 00 00 FF"), &partner));
  ZrParameterSet set;
  // The count is 2147483647 while six bytes follow it. It has to be refused before any pair is
  // added or space for the pairs is made, which is why the set must still be empty afterwards.
  EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetData(set));
  EXPECT_EQ(0u, set.GetNum());
}

// Version 10 is the first with the short form. Toward 9 the mode takes four bytes, from 10 on two,
// and DEEP is 3 in both. The target starts as FLAT, so the value read can only have come from the
// body.
TEST(ZarnComJobMembers, DepthModeByVersion) {
  for (uint16_t version : {uint16_t{9}, uint16_t{10}}) {
    Pair pair(version);
    ASSERT_EQ(0, pair.writer->PutData(DEEP));
    EXPECT_EQ(version == 9 ? "03 00 00 00" : "03 00", Hex(Body(pair.writer)));
    ZrDepthMode depth = FLAT;
    EXPECT_EQ(0, pair.Reader()->GetData(depth));
    EXPECT_EQ(DEEP, depth);
  }
}

TEST(ZarnComJobMembers, WatchSpecTargetByVersion) {
  ZrWatchSpec watch;
  watch.watchMode = 0x5;
  watch.depthMode = SHALLOW;
  watch.watched = ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId());
  {
    // Up to 0x604 the watched object travels as the lower part of its identifier alone: two bytes
    // of mode, two of depth and four of identifier. What is not sent cannot come back, so the
    // reader supplies 0 for the upper part and 0xFFFF for the database instead of the 3 that was
    // set.
    Pair pair(0x604);
    ASSERT_EQ(0, pair.writer->PutData(watch));
    EXPECT_EQ("05 00 01 00 44 33 22 11", Hex(Body(pair.writer)));
    ZrWatchSpec back;
    ASSERT_EQ(0, pair.Reader()->GetData(back));
    EXPECT_EQ(0x5, back.watchMode);
    EXPECT_EQ(SHALLOW, back.depthMode);
    EXPECT_EQ(0x11223344u, back.watched.id.low);
    EXPECT_EQ(0, back.watched.id.high);
    EXPECT_EQ(0xFFFF, back.watched.database);
  }
  {
    // From 0x605 on the complete reference is sent, 14 bytes in place of 4, and the database
    // number 3 comes back with it.
    Pair pair(0x605);
    ASSERT_EQ(0, pair.writer->PutData(watch));
    EXPECT_EQ(2u + 2 + 14, pair.writer->GetJob()->length);
    ZrWatchSpec back;
    ASSERT_EQ(0, pair.Reader()->GetData(back));
    EXPECT_EQ(1, back.watched == watch.watched);
    EXPECT_EQ(3, back.watched.database);
  }
}

// A leading byte tells which of the two requests follow: 1 for the lock, 2 for the watch. The
// pointers handed to the reader serve both ways. On entry they name the caller's targets; on
// return a pointer is null if its request was not sent, and otherwise still points to the filled
// target.
TEST(ZarnComJobMembers, LockAndWatchPair) {
  Pair absent(zrpeer::kCurrent);
  ASSERT_EQ(0, absent.writer->PutData(static_cast<const ZrLockSpec*>(nullptr), static_cast<const ZrWatchSpec*>(nullptr)));
  EXPECT_EQ("00", Hex(Body(absent.writer)));
  ZrWatchSpec target;
  ZrLockSpec* lock = reinterpret_cast<ZrLockSpec*>(&target);  // any non-null pointer: it must become null
  ZrWatchSpec* watch = &target;
  ASSERT_EQ(0, absent.Reader()->GetData(lock, watch));
  EXPECT_EQ(nullptr, lock);
  EXPECT_EQ(nullptr, watch);

  Pair watchOnly(zrpeer::kCurrent);
  ZrWatchSpec spec;
  spec.watchMode = 0x10;
  ASSERT_EQ(0, watchOnly.writer->PutData(static_cast<const ZrLockSpec*>(nullptr), &spec));
  // One byte of flags, then the watch request as it is written alone at this version: 2 of mode, 2
  // of depth and 14 of reference. The missing lock adds nothing.
  EXPECT_EQ(1u + 2 + 2 + 14, watchOnly.writer->GetJob()->length);
  ZrWatchSpec filled;
  // This pointer is compared but never followed: the flags announce no lock, so the reader has to
  // set it to null without writing through it.
  lock = reinterpret_cast<ZrLockSpec*>(&filled);
  watch = &filled;
  ASSERT_EQ(0, watchOnly.Reader()->GetData(lock, watch));
  EXPECT_EQ(nullptr, lock);
  EXPECT_EQ(&filled, watch);
  EXPECT_EQ(0x10, filled.watchMode);
}

TEST(ZarnComJobMembers, ClientIdByVersion) {
  const ZrClientId id(0xAABBCCDD, 0x01020304);
  {
    // Before version 54 the first part is not sent. The target starts with 7 in both parts, so the
    // 0 read back shows that the reader clears the first part and does not leave the old value
    // standing.
    Pair pair(53);
    ASSERT_EQ(0, pair.writer->PutDataCID(id));
    EXPECT_EQ("04 03 02 01", Hex(Body(pair.writer)));
    ZrClientId back(7, 7);
    ASSERT_EQ(0, pair.Reader()->GetDataCID(back));
    EXPECT_EQ(0u, back.GetFirst());
    EXPECT_EQ(0x01020304u, back.GetTransaction());
  }
  {
    Pair pair(54);
    ASSERT_EQ(0, pair.writer->PutDataCID(id));
    // From 54 on the first part precedes the transaction, each with its least significant byte
    // first, so the four bytes of the older form are the tail of this one.
    EXPECT_EQ("DD CC BB AA 04 03 02 01", Hex(Body(pair.writer)));
    ZrClientId back;
    ASSERT_EQ(0, pair.Reader()->GetDataCID(back));
    EXPECT_EQ(0xAABBCCDDu, back.GetFirst());
  }
}

TEST(ZarnComJobMembers, DictionaryVersionInformationInWireOrder) {
  Pair pair(zrpeer::kCurrent);
  ZrDictVersInfo info;
  info.version1 = 1;
  info.version2 = 2;
  info.version3 = 3;
  ASSERT_EQ(0, pair.writer->PutDataDictVersInfo(info));
  Bytes body = Body(pair.writer);
  ASSERT_EQ(6u + 7 + 7, body.size());
  // On the wire version3 comes before version2, so 1, 2, 3 in the record appear as 1, 3, 2.
  // Reading has to undo the same exchange; the comparison of the records below would fail if one
  // side alone kept the order of the members.
  EXPECT_EQ("01 00 03 00 02 00", Hex(Bytes(body.begin(), body.begin() + 6)));
  ZrDictVersInfo back;
  ASSERT_EQ(0, pair.Reader()->GetDataDictVersInfo(back));
  EXPECT_EQ(1, back == info);
}

TEST(ZarnComJobMembers, MemoryFilesCopyAndSteal) {
  Pair pair(zrpeer::kCurrent);
  MemFile source(0, 8);
  source.Put(reinterpret_cast<const unsigned char*>("xxhello"), 0, 7);
  // Takes five bytes from offset 2 of the source, which leaves out the "xx", and writes them
  // behind a four-byte length.
  ASSERT_EQ(0, pair.writer->PutDataMf(source, 5, 2));
  EXPECT_EQ("05 00 00 00 68 65 6C 6C 6F", Hex(Body(pair.writer)));
  MemFile copy(0, 8);
  uint32_t length = 0;
  // The last argument is the offset in the target, so the five bytes land at 3 to 7 there,
  // independent of where they lay in the source.
  ASSERT_EQ(0, pair.Reader()->GetDataMf(copy, length, 3));
  EXPECT_EQ(5u, length);
  EXPECT_EQ("68 65 6C 6C 6F", Hex(FileBytes(&copy, 3, 5)));

  // The rest of the job: the memory files are exchanged.
  MemFile taken(0, 8);
  // A new reader is needed, because the one before has already consumed the body.
  ZrZarnComJob* reader = pair.Reader();
  ASSERT_EQ(0, reader->StealDataMf(taken, length));
  EXPECT_EQ(5u, length);
  EXPECT_EQ("68 65 6C 6C 6F", Hex(FileBytes(&taken, 0, static_cast<uint32_t>(taken.GetSize()))));
  EXPECT_EQ(0u, reader->GetJob()->length);
  // A target that is not empty.
  MemFile full(0, 8);
  full.Put(reinterpret_cast<const unsigned char*>("z"), 0, 1);
  EXPECT_EQ(ZR_COMM_NOT_IN_CONTEXT, pair.Reader()->StealDataMf(full, length));
  // Not the rest: copied.
  pair.writer->PutData("!", 1);
  MemFile part(0, 8);
  reader = pair.Reader();
  ASSERT_EQ(0, reader->StealDataMf(part, length));
  EXPECT_EQ("68 65 6C 6C 6F", Hex(FileBytes(&part, 0, static_cast<uint32_t>(part.GetSize()))));
  EXPECT_EQ(1u, reader->GetJob()->length);
}

TEST(ZarnComJobMembers, MemoryFileLengthBeyondTheBody) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("FF FF FF FF 01 02"), &partner));
  MemFile target(0, 8);
  uint32_t length = 9;
  // The length is the largest a 32-bit number can hold, so adding a position to it wraps around to
  // a small number. It must be held against the remaining two bytes as it stands, and the target
  // may not grow before that.
  EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetDataMf(target, length, 0));
  EXPECT_EQ(0, target.GetSize());
}

TEST(ZarnComJobMembers, RawBuffersAndKeys) {
  Pair pair(zrpeer::kCurrent);
  unsigned char bytes[3] = {7, 8, 9};
  ZrRawBuffer raw(bytes, 3, ZrRawBufferCopy);
  ZrRawBuffer none(nullptr, 0, ZrRawBufferCopy);
  ZrEncryptionKey key("\x01\x02", 2);
  ASSERT_EQ(0, pair.writer->PutRawBuffer(raw));
  ASSERT_EQ(0, pair.writer->PutRawBuffer(none));
  ASSERT_EQ(0, pair.writer->PutEncryptionKey(key));
  // A raw buffer is its length and its bytes, an empty one just the length 0. A key carries two
  // numbers ahead of its bytes, the key's length and the count of bytes that follow; both are 2
  // here.
  EXPECT_EQ("03 00 00 00 07 08 09 00 00 00 00 02 00 00 00 02 00 00 00 01 02", Hex(Body(pair.writer)));
  ZrZarnComJob* reader = pair.Reader();
  ZrRawBuffer rawBack(nullptr, 0, ZrRawBufferCopy);
  ZrRawBuffer noneBack(nullptr, 0, ZrRawBufferCopy);
  ZrEncryptionKey keyBack;
  ASSERT_EQ(0, reader->GetRawBuffer(rawBack));
  ASSERT_EQ(0, reader->GetRawBuffer(noneBack));
  ASSERT_EQ(0, reader->GetEncryptionKey(keyBack));
  ASSERT_EQ(3u, rawBack.GetBufLen());
  EXPECT_EQ(0, std::memcmp(rawBack.GetBuf(), bytes, 3));
  EXPECT_EQ(0u, noneBack.GetBufLen());
  EXPECT_EQ(0, keyBack.Compare(key));
}

TEST(ZarnComJobMembers, RefusedRawBuffersAndKeys) {
  TestPartner partner(zrpeer::kCurrent);
  // The two key cases differ in kind. A byte count that runs past the body is lost data. A key
  // length of 5 with just 2 bytes sent for it contradicts itself, although the body is complete,
  // and is a protocol error.
  const struct {
    const char* what;
    const char* body;
    bool key;
    int result;
  } cases[] = {
      {"raw length beyond the body", "00 00 00 40 01", false, ZR_COMM_DATA_LOST},
      {"key bytes beyond the body", "01 00 00 00 FF FF FF FF", true, ZR_COMM_DATA_LOST},
      {"key length beyond its bytes", "05 00 00 00 02 00 00 00 01 02", true, ZR_COMM_PROTOCOL},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    ZrRawBuffer raw(nullptr, 0, ZrRawBufferCopy);
    ZrEncryptionKey key;
    EXPECT_EQ(c.result, c.key ? reader->GetEncryptionKey(key) : reader->GetRawBuffer(raw)) << c.what;
    EXPECT_EQ(0u, key.GetLength()) << c.what;
  }
}

namespace {

// Builds a chain from its end to its head, since each description is linked to the one made before
// it. The key byte is the place in the chain, 1 at the head, so no two links are equal. The caller
// deletes the head alone; a count of 0 gives null.
ZrEncryptionDesc* Chain(int count) {
  ZrEncryptionDesc* head = nullptr;
  for (int i = count; i > 0; --i) {
    const char key[1] = {static_cast<char>(i)};
    auto* desc = new ZrEncryptionDesc("mod", "t", key, 1, nullptr);
    desc->SetNext(head);
    head = desc;
  }
  return head;
}

// Counts the description passed in as well, so a single one without a successor gives 1.
int ChainLength(const ZrEncryptionDesc& desc) {
  int n = 0;
  for (const ZrEncryptionDesc* d = &desc; d != nullptr; d = d->GetNext()) ++n;
  return n;
}

}  // namespace

TEST(ZarnComJobMembers, EncryptionDescriptionChainOfTwo) {
  Pair pair(zrpeer::kCurrent);
  ZrParameterSet set;
  set.Append("cert", "a.pem", 0);
  ZrEncryptionDesc second("m2", "t2", "k", 1, &set);
  second.SetFlags(1);
  ZrEncryptionDesc first("m1", "t1", "\x05\x06", 2, nullptr);
  // Links a heap copy, not the local object, because the chain takes over what it is linked to.
  // The local second remains the test's own and ends with the scope.
  first.SetNext(new ZrEncryptionDesc(second));
  ASSERT_EQ(0, pair.writer->PutEncryptionDesc(&first));
  Bytes body = Body(pair.writer);
  // A byte of 1 stands before a description and a byte of 0 closes the chain. That makes the
  // number of links unknown to the reader until it meets the 0.
  EXPECT_EQ(0x01, body[0]);
  EXPECT_EQ(0x00, body.back());
  ZrEncryptionDesc back;
  ASSERT_EQ(0, pair.Reader()->GetEncryptionDesc(back));
  EXPECT_EQ(2, ChainLength(back));
  EXPECT_EQ(1, back == first);
  ASSERT_NE(nullptr, back.GetNext());
  // The flags and the parameter set were given to the second link alone, so finding them there
  // shows that each link is read into its own description.
  EXPECT_EQ(1u, back.GetNext()->GetFlags());
  ASSERT_NE(nullptr, back.GetNext()->GetParameterSet());
  // Uses the member and not Reader(), which would start a new reader with the whole body still
  // unread.
  EXPECT_EQ(0u, pair.reader->GetJob()->length);

  Pair absent(zrpeer::kCurrent);
  ASSERT_EQ(0, absent.writer->PutEncryptionDesc(nullptr));
  EXPECT_EQ("00", Hex(Body(absent.writer)));
  ZrEncryptionDesc empty("x", "y", nullptr, 0, nullptr);
  // A missing chain is not an error and leaves nothing of the target's earlier content: the module
  // name "x" has to be gone after the call.
  ASSERT_EQ(0, absent.Reader()->GetEncryptionDesc(empty));
  EXPECT_EQ(1, empty.GetModule().IsEmpty());
  EXPECT_EQ(nullptr, empty.GetNext());
}

TEST(ZarnComJobMembers, EncryptionDescriptionChainIsReadUpToSixteen) {
  for (int count : {16, 17}) {
    Pair pair(zrpeer::kCurrent);
    std::unique_ptr<ZrEncryptionDesc> chain(Chain(count));
    // The writer sets no limit and sends 17 links like 16. The limit belongs to the reading side,
    // where the number of links is decided by the data received.
    ASSERT_EQ(0, pair.writer->PutEncryptionDesc(chain.get()));
    ZrEncryptionDesc back;
    const int result = pair.Reader()->GetEncryptionDesc(back);
    if (count == 16) {
      EXPECT_EQ(0, result);
      EXPECT_EQ(16, ChainLength(back));
    } else {
      EXPECT_EQ(ZR_COMM_PROTOCOL, result);
    }
  }
}

TEST(ZarnComJobMembers, IndexDataStreamsRoundTripIntoAnOwningStream) {
  Pair pair(zrpeer::kCurrent);
  // A missing stream is a word of 0 and nothing else, which the reader turns back into a null
  // pointer. It is followed here by a real stream to show that it takes up just its two bytes.
  ASSERT_EQ(0, pair.writer->PutDataStream(nullptr));
  unsigned char first[3] = {1, 2, 3};
  ZrMultipleIndexDataStream sent(0, first, sizeof first);
  unsigned char last[1] = {9};
  ASSERT_EQ(0, sent.Append(nullptr, 0));
  ASSERT_EQ(0, sent.Append(last, sizeof last));
  ZrIndexDataStream* sentPointer = &sent;
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kIndexDataStream, &sentPointer, nullptr));
  // After the 00 00 of the missing stream come the word 2, the count of 3 pieces, and each piece
  // as a length with its bytes. The empty piece in the middle is its length 0 alone, and it still
  // counts.
  EXPECT_EQ("00 00 02 00 03 00 00 00 03 00 00 00 01 02 03 00 00 00 00 01 00 00 00 09", Hex(Body(pair.writer)));

  ZrZarnComJob* reader = pair.Reader();
  ZrIndexDataStream* none = &sent;
  ASSERT_EQ(0, reader->GetDataStream(none));
  EXPECT_EQ(nullptr, none);
  ZrIndexDataStream* stream = nullptr;
  ASSERT_EQ(0, reader->StreamR(zrstream::kIndexDataStream, &stream, nullptr));
  // The stream that was read belongs to the caller, who has to delete it. The check for null
  // follows after this line, which is harmless, since an empty unique_ptr deletes nothing.
  std::unique_ptr<ZrIndexDataStream> owned(stream);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(0u, reader->GetJob()->length);
  // The pieces are the stream's own copies: they outlive the job.
  pair.Reader();
  // A value other than 0 means that the stream itself is responsible for the memory of its pieces.
  EXPECT_NE(0, stream->Responsible());
  ASSERT_EQ(3u, stream->GetCount());
  const Bytes want[3] = {{1, 2, 3}, {}, {9}};
  for (uint32_t i = 0; i < 3; ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, stream->Get(data, length, i));
    const auto* bytes = static_cast<const unsigned char*>(data);
    EXPECT_EQ(Hex(want[i]), Hex(Bytes(bytes, bytes + length))) << i;
  }
}

// Counts and sizes are held against the body before anything is made; a
// word other than 0 or 2 is not a stream.
TEST(ZarnComJobMembers, RefusedIndexDataStreams) {
  // In the third case two pieces need eight bytes for their lengths alone, and five are there. The
  // last three concern the front of the stream: no byte left for the count and an unknown word are
  // protocol errors, while a word cut in half is lost data.
  struct Case {
    const char* body;
    int result;
  } cases[] = {
      {"02 00 FF FF FF 7F 00 00 00 00", ZR_COMM_DATA_LOST},
      {"02 00 01 00 00 00 05 00 00 00 01 02 03 04", ZR_COMM_DATA_LOST},
      {"02 00 02 00 00 00 01 00 00 00 01", ZR_COMM_DATA_LOST},
      {"02 00", ZR_COMM_PROTOCOL},
      {"01 00 00 00 00 00", ZR_COMM_PROTOCOL},
      {"02", ZR_COMM_DATA_LOST},
  };
  for (const Case& c : cases) {
    TestPartner partner(zrpeer::kCurrent);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    ZrIndexDataStream* stream = nullptr;
    EXPECT_EQ(c.result, reader->GetDataStream(stream)) << c.body;
    EXPECT_EQ(nullptr, stream) << c.body;
  }
}

TEST(ZarnComJobAdapter, ListsOfBasicValuesThroughTheStreamCodes) {
  Pair pair(zrpeer::kCurrent);
  ZrLList list(4);
  // Inserting at the current count appends, so the order in the body is the order of the loop. The
  // list was made with slots of 4 bytes to fit the dword.
  for (uint32_t v : {1u, 2u, 0xA0B0C0D0u}) list.Insert(list.GetCount(), &v);
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kList | kZrTypeDWord, &list, nullptr));
  EXPECT_EQ("03 00 00 00 01 00 00 00 02 00 00 00 D0 C0 B0 A0", Hex(Body(pair.writer)));
  ZrLList back(4);
  ASSERT_EQ(0, pair.Reader()->StreamR(zrstream::kList | kZrTypeDWord, &back, nullptr));
  ASSERT_EQ(3u, back.GetCount());
  uint32_t last = 0;
  back.Get(2, &last);
  EXPECT_EQ(0xA0B0C0D0u, last);

  // An empty list is its count alone; a count beyond the body is refused.
  Pair empty(zrpeer::kCurrent);
  ZrLList none(4);
  ASSERT_EQ(0, empty.writer->PutDataLList(none, kZrTypeDWord));
  EXPECT_EQ("00 00 00 00", Hex(Body(empty.writer)));
  TestPartner partner(zrpeer::kCurrent);
  // The count is 0x10000000, which at 4 bytes each would need 1 GB, and a single element follows.
  // No slot may be made for it, so the target stays empty.
  std::unique_ptr<ZrZarnComJob> huge(NewReader(FromHex("00 00 00 10 01 02 03 04"), &partner));
  ZrLList target(4);
  EXPECT_EQ(ZR_COMM_DATA_LOST, huge->GetDataLList(target, kZrTypeDWord));
  EXPECT_EQ(0u, target.GetCount());
}

TEST(ZarnComJobAdapter, MembersByStreamCode) {
  Pair pair(zrpeer::kCurrent);
  ZrParameterSet set;
  set.Append("a", "b", 0);
  ZrParameterSet* setPointer = &set;
  ZrString text("t");
  ZrDepthMode depth = NO_ONDEMAND;
  // With the pointer bit the argument is the address of a pointer to the set, not of the set. The
  // bit concerns just how the caller hands the value over and leaves no trace in the body, so the
  // reader below can take the same bytes without it.
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kParameterSet | zrstream::kPointer, &setPointer, nullptr));
  ASSERT_EQ(0, pair.writer->StreamW(kZrTypeString, &text, nullptr));
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kNothing, nullptr, nullptr));
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kDepthMode, &depth, nullptr));
  // A missing watch request writes the default one.
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kWatchSpec, nullptr, nullptr));
  ZrZarnComJob* reader = pair.Reader();
  ZrParameterSet setBack;
  ZrString textBack;
  ZrDepthMode depthBack = FLAT;
  ZrWatchSpec watchBack;
  // Set to something other than the default, so that the 0 found at the end must have come from
  // the body.
  watchBack.watchMode = 9;
  EXPECT_EQ(0, reader->StreamR(zrstream::kParameterSet, &setBack, nullptr));
  EXPECT_EQ(0, reader->StreamR(kZrTypeString, &textBack, nullptr));
  EXPECT_EQ(0, reader->StreamR(zrstream::kNothing, nullptr, nullptr));
  EXPECT_EQ(0, reader->StreamR(zrstream::kDepthMode, &depthBack, nullptr));
  EXPECT_EQ(0, reader->StreamR(zrstream::kWatchSpec, &watchBack, nullptr));
  EXPECT_EQ(1u, setBack.GetNum());
  EXPECT_STREQ("t", textBack.StrGet());
  EXPECT_EQ(NO_ONDEMAND, depthBack);
  EXPECT_EQ(0, watchBack.watchMode);
  // The code for nothing takes no bytes on either side. If it did on one side only, the values
  // after it would be read from the wrong place and this count would not come out as 0.
  EXPECT_EQ(0u, reader->GetJob()->length);
}

TEST(ZarnComJobPending, MembersOverMissingKernelTypesAnswerNotImplemented) {
  Pair pair(zrpeer::kCurrent);
  ZrZarnComJob* w = pair.writer;
  char dummy[64] = {};
  // A generic object state goes by its kind; a lock entry (kind 2) is not
  // one of the kinds that travel alone.
  ZrObjStateLockEntry entry;
  // The cast selects the overload for the general object state, so that the kind is looked up in
  // the object and not taken from the static type.
  EXPECT_EQ(ZR_COMM_NOT_IMPLEMENTED, w->PutDataOStat(static_cast<ZrObjectState&>(entry)));
  EXPECT_EQ(ZR_COMM_NOT_IMPLEMENTED, w->PutDataDBEvent(*reinterpret_cast<ZrDatabaseEvent*>(dummy)));
  // Nothing was written by any of them.
  EXPECT_EQ(0u, w->GetJob()->length);
}

TEST(ZarnComJobAdapter, ListsOfStringsAndSlotsTooSmall) {
  Pair pair(zrpeer::kCurrent);
  // The slots must be as wide as the string object in memory, which has nothing to do with the
  // size of its stored text.
  const uint16_t size = TypeMgr().MemLenGet(kZrTypeString, 1);
  ZrLList list(size);
  ZrTypeConstructFunc construct = TypeMgr().ConstructorPtrGet(kZrTypeString);
  ZrTypeDestructFunc destruct = TypeMgr().DestructorPtrGet(kZrTypeString);
  for (const char* text : {"one", ""}) {
    // The slot is raw memory until the type's constructor has run on it. Assigning the text before
    // that would treat whatever lies there as a string.
    void* slot = list.PrepareInsert(list.GetCount());
    construct(slot, 1, 0);
    *static_cast<ZrString*>(slot) = text;
  }
  ASSERT_EQ(0, pair.writer->PutDataLList(list, kZrTypeString));
  ZrLList back(size);
  ASSERT_EQ(0, pair.Reader()->GetDataLList(back, kZrTypeString));
  ASSERT_EQ(2u, back.GetCount());
  EXPECT_STREQ("one", static_cast<ZrString*>(back.Element(0))->StrGet());
  EXPECT_EQ(1, static_cast<ZrString*>(back.Element(1))->IsEmpty());
  ZrLList narrow(4);
  // The slot width is checked against the type before anything is read, so a list with slots too
  // narrow for a string object is refused and stays empty.
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, pair.Reader()->GetDataLList(narrow, kZrTypeString));
  EXPECT_EQ(0u, narrow.GetCount());
  // The lists keep raw slots and do not know what lies in them, so the strings are destroyed here
  // by hand. That includes those the reader constructed in back; the list that was refused holds
  // none.
  for (ZrLList* l : {&list, &back})
    for (uint32_t i = 0; i < l->GetCount(); ++i) destruct(l->Element(i), 1, 0);
}

// Inside the pair the writer sends the user mark at every version; the
// reader takes it only from 51, so a body from an older partner ends after
// the depth.
TEST(ZarnComJobLock, PairBeforeVersion51) {
  // At version 50 the lock in the pair ends with the user mark 01, while the same lock written
  // alone directly after it has no mark: 00 80 01 00 without a byte behind it.
  Pair pair(50);
  const ZrLockSpec sent = ZrUserLockSpec::Make(EXCLUSIVE, SHALLOW);
  ASSERT_EQ(0, pair.writer->PutData(&sent, static_cast<const ZrWatchSpec*>(nullptr)));
  EXPECT_EQ("01 00 80 01 00 01", Hex(Body(pair.writer)));
  ASSERT_EQ(0, pair.writer->PutData(sent));
  EXPECT_EQ("01 00 80 01 00 01 00 80 01 00", Hex(Body(pair.writer)));

  TestPartner partner(50);
  // The flags 03 announce both requests. The lock takes four bytes, then the watch follows at once
  // with its mode 20 00. A reader that expected a user mark would take the 20 for it and read all
  // that follows one byte off.
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("03 00 80 01 00 20 00 02 00 44 33 22 11"), &partner));
  ZrLockSpec lockSpec;
  ZrWatchSpec watchSpec;
  ZrLockSpec* lock = &lockSpec;
  ZrWatchSpec* watch = &watchSpec;
  ASSERT_EQ(0, reader->GetData(lock, watch));
  EXPECT_EQ(EXCLUSIVE, lock->GetMode());
  EXPECT_EQ(SHALLOW, lock->GetDepth());
  EXPECT_EQ(0, lock->IsUserLock());
  EXPECT_EQ(0x20, watch->watchMode);
  EXPECT_EQ(NO_ONDEMAND, watch->depthMode);
  // The watch target has its short form here as well, because 50 lies below 0x605.
  EXPECT_EQ(0x11223344u, watch->watched.id.low);
  EXPECT_EQ(0u, reader->GetJob()->length);
}

// A request announced by the flags needs a target from the caller; a body
// cut inside a request reports the loss.
TEST(ZarnComJobLock, RefusedPairs) {
  // The first two cases announce a request for which the caller gave no target. The third ends in
  // the middle of the depth. In the last the lock is complete and the watch ends after its mode,
  // so its depth finds no byte at all and the result is a protocol error, not lost data.
  const struct {
    const char* body;
    bool lockTarget;
    bool watchTarget;
    int result;
  } cases[] = {
      {"01 34 08 03 00 01", false, true, ZR_COMM_PROTOCOL},
      {"02 01 00 03 00 44 33 22 11", true, false, ZR_COMM_PROTOCOL},
      {"01 34 08 03", true, true, ZR_COMM_DATA_LOST},
      {"01 34 08 03 00", true, true, ZR_COMM_PROTOCOL},  // no byte left for the user mark
      {"03 34 08 03 00 01 01 00", true, true, ZR_COMM_PROTOCOL},
  };
  for (const auto& c : cases) {
    TestPartner partner(zrpeer::kCurrent);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    ZrLockSpec lockSpec;
    ZrWatchSpec watchSpec;
    ZrLockSpec* lock = c.lockTarget ? &lockSpec : nullptr;
    ZrWatchSpec* watch = c.watchTarget ? &watchSpec : nullptr;
    EXPECT_EQ(c.result, reader->GetData(lock, watch)) << c.body;
  }
  // Toward 9 the depth is an enum: 2 bytes of it are not enough.
  TestPartner old(9);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("34 08 03 00"), &old));
  ZrLockSpec lock;
  EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetData(lock));
}

TEST(ZarnComJobAdapter, ShortFormsAndPointerBits) {
  // 279 is a list of record identifiers: the count, then each element
  // through the record identifier's member.
  Pair pair(zrpeer::kCurrent);
  ZrRecordIdentifierList list;
  // The short code stands for the complete list type. An empty list is its count of four zero
  // bytes, as with the lists written by their element type.
  ASSERT_EQ(0, pair.writer->StreamW(zrstream::kRecordIdentifierListShort, &list, nullptr));
  EXPECT_EQ("00 00 00 00", Hex(Body(pair.writer)));
  // One announced identifier needs 24 bytes; 4 are there.
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> one(NewReader(FromHex("01 00 00 00 00 00 00 00"), &partner));
  EXPECT_EQ(ZR_COMM_DATA_LOST, one->StreamR(zrstream::kRecordIdentifierListShort, &list, nullptr));
  EXPECT_EQ(0u, list.GetCount());
  // Bits 13 and 14 together: the value lies two pointers away.
  Pair twice(zrpeer::kCurrent);
  uint16_t word = 0x1234;
  uint16_t* first = &word;
  uint16_t** second = &first;
  // The argument is the address of second: following it once gives the address of first, and
  // following that gives the address of the word. The reader below uses a single pointer bit and
  // so passes the address of one pointer.
  ASSERT_EQ(0, twice.writer->StreamW(zrstream::kPointer | zrstream::kPointer2 | kZrTypeWord, &second, nullptr));
  EXPECT_EQ("34 12", Hex(Body(twice.writer)));
  uint16_t back = 0;
  uint16_t* backFirst = &back;
  ASSERT_EQ(0, twice.Reader()->StreamR(zrstream::kPointer | kZrTypeWord, &backFirst, nullptr));
  EXPECT_EQ(0x1234, back);
}

// A codec without a job must not touch the missing one. Asking for the base or position gives null
// and 0, reads and writes answer as in a wrong state, and a skip is refused with its own code.
TEST(ZarnComJobMembers, BaseAndPositionWithoutAJob) {
  TestPartner partner(0);
  ZrZarnComJob loose(nullptr, &TypeMgr(), &partner);
  EXPECT_EQ(nullptr, loose.GetBase());
  EXPECT_EQ(0u, loose.GetPos());
  uint32_t value = 0;
  EXPECT_EQ(ZR_COMM_PROTOCOL, loose.GetData(&value, kZrTypeDWord, 1));
  EXPECT_EQ(ZR_COMM_PROTOCOL, loose.PutData(&value, kZrTypeDWord, 1));
  EXPECT_EQ(ZR_COMM_NOT_ALLOWED, loose.Skip(1));
}

namespace {

// The query's operation stream as bytes.
Bytes StreamOf(ZrQuery& query) { return FileBytes(query.GetStream(), 0, query.GetStream()->GetSize()); }

}  // namespace

// What the reader makes of a query: the type from bit 0 of the flags byte,
// flag 4 when sent or when the partner is older than 0x60B, flag 2 when it
// is older than 0x502; identifier and stream as sent.
TEST(ZarnComJobQuery, ReaderTypeAndFlagsByPartnerVersion) {
  // Three limits show in the table. Below 59 no flags byte is sent, so a prefix query comes back
  // as infix. Below 0x502 the old format is marked. Below 0x60B operators are assumed: the same
  // infix query with one constant gives kZrQueryHasOps at 0x60A and no flags at 0x60B.
  const struct {
    uint16_t version;
    bool prefix;      // the query sent
    bool operators;   // two constants (an AND between them) or one
    uint32_t flags;   // the query read back
  } cases[] = {
      {58, true, false, kZrQueryHasOps | kZrQueryOldFormat},  // no flags byte: infix
      {58, false, true, kZrQueryHasOps | kZrQueryOldFormat},
      {59, true, false, kZrQueryPrefix | kZrQueryHasOps | kZrQueryOldFormat},
      {0x501, false, false, kZrQueryHasOps | kZrQueryOldFormat},
      {0x502, true, false, kZrQueryPrefix | kZrQueryHasOps},
      {0x60A, false, false, kZrQueryHasOps},
      {0x60B, false, false, 0},
      {0x60B, false, true, kZrQueryHasOps},
      {zrpeer::kCurrent, true, false, kZrQueryPrefix | kZrQueryHasOps},
      {0xFFFF, false, false, 0},  // compared unsigned
  };
  for (const auto& c : cases) {
    Pair pair(c.version);
    ZrQuery sent(c.prefix ? ZrPrefixQuery : ZrInfixQuery, 0x1234);
    ASSERT_EQ(0, sent.SetConstant(1));
    if (c.operators) {
      // The second constant brings an AND into the query, and that is what makes the sender report
      // operators. With a single constant the flag can come only from the version of the partner.
      ASSERT_EQ(0, sent.SetConstant(0));
    }
    ASSERT_EQ(0, pair.writer->PutDataQry(&sent));
    ZrGenericQuery* query = nullptr;
    ZrZarnComJob* reader = pair.Reader();
    ASSERT_EQ(0, reader->GetDataQry(nullptr, ZrClassId(0x21, 1), query)) << std::hex << c.version;
    // The query read back belongs to the caller.
    std::unique_ptr<ZrGenericQuery> owned(query);
    EXPECT_EQ(c.flags, query->GetFlags()) << std::hex << c.version;
    // Comparing the masked flag with the return value directly works because the prefix flag is
    // bit 0, so both sides are 0 or 1.
    EXPECT_EQ(c.flags & kZrQueryPrefix, static_cast<uint32_t>(query->IsPrefix())) << std::hex << c.version;
    EXPECT_EQ(0x1234u, query->GetId());
    EXPECT_EQ(Hex(StreamOf(sent)), Hex(StreamOf(*query)));
    EXPECT_EQ(0u, reader->GetJob()->length);
    ZrOpId op = ZrOpEnd;
    EXPECT_EQ(0, query->NextOperation(op));
    // Each query in the table starts with a constant, so one step shows that the stream was not
    // only copied but can also be walked from its beginning.
    EXPECT_EQ(ZrOpConstant, op);
  }
}

// Identifier 0 ends a list of queries (-2005); lengths are bounded by the
// body before anything is copied; nothing is handed out on failure.
TEST(ZarnComJobQuery, RefusedBodies) {
  // The identifier 2A 00 00 00 is followed by the flags byte, the length of the stream and the
  // stream. The cases cut this sequence further along each time or announce too long a stream.
  // With identifier 0 the reader stops right there, whatever bytes come after it.
  const struct {
    const char* body;
    int result;
  } cases[] = {
      {"00 00 00 00 01 00 00 00 00", ZR_COMM_NOT_ALLOWED},
      {"2A 00 00 00", ZR_COMM_PROTOCOL},                                 // no byte left for the flags
      {"2A 00 00 00 01", ZR_COMM_PROTOCOL},                              // nor for the stream length
      {"2A 00 00 00 01 05 00", ZR_COMM_DATA_LOST},                       // the length cut
      {"2A 00 00 00 01 05 00 00 00 09 00 00 00", ZR_COMM_DATA_LOST},     // stream one byte short
      {"2A 00 00 00 01 FF FF FF 7F 09", ZR_COMM_DATA_LOST},              // a length of 2 GB
      {"2A 00 00 00 01 FF FF FF FF 09", ZR_COMM_DATA_LOST},
      {"2A 00", ZR_COMM_DATA_LOST},
  };
  for (const auto& c : cases) {
    TestPartner partner(zrpeer::kCurrent);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    auto* query = reinterpret_cast<ZrGenericQuery*>(&partner);  // must become null
    EXPECT_EQ(c.result, reader->GetDataQry(nullptr, ZrClassId(0x21, 1), query)) << c.body;
    EXPECT_EQ(nullptr, query) << c.body;
  }
  Pair pair(zrpeer::kCurrent);
  // A missing query has no form on the wire, unlike a missing stream or encryption description, so
  // it is refused before anything is written.
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, pair.writer->PutDataQry(nullptr));
  EXPECT_EQ(0u, pair.writer->GetJob()->length);
  ZrQuery query(ZrInfixQuery, 1);
  EXPECT_EQ(ZR_COMM_PROTOCOL, pair.Reader()->PutDataQry(&query));
}

// A query with a sub-query travels as a list: each query of the chain,
// then identifier 0. Linked again on the reading side, the sub-query
// operation finds its query by identifier.
TEST(ZarnComJobQuery, ChainOfSubQueriesAsAList) {
  Pair pair(zrpeer::kCurrent);
  ZrQuery sub(ZrInfixQuery, 0x22);
  ASSERT_EQ(0, sub.SetConstant(1));
  ZrQuery top(ZrInfixQuery, 0x11);
  const ZrClassId subClass(0x31, 1);
  // Adding the sub-query also links it as the next query of top, and the loop below depends on
  // that link to reach it.
  ASSERT_EQ(0, top.PutSubQuery(ZrClassId(0x21, 1), 3, &sub, 0, 0, &subClass));
  ASSERT_EQ(&sub, top.GetNext());
  for (ZrQuery* q = &top; q != nullptr; q = q->GetNext()) ASSERT_EQ(0, pair.writer->PutDataQry(q));
  const uint32_t end = 0;
  ASSERT_EQ(0, pair.writer->PutData(&end, kZrTypeDWord, 1));

  ZrZarnComJob* reader = pair.Reader();
  std::vector<std::unique_ptr<ZrGenericQuery>> read;
  // The identifier 0 is the regular way out of this loop, so its ZR_COMM_NOT_ALLOWED is tested
  // before the result is held to be 0. No query was made in that round, so there is nothing to
  // link or delete.
  for (;;) {
    ZrGenericQuery* query = nullptr;
    const int result = reader->GetDataQry(nullptr, ZrClassId(0x21, 1), query);
    if (result == ZR_COMM_NOT_ALLOWED) break;
    ASSERT_EQ(0, result);
    // Must come before the new query is added, while read.back() is still its predecessor. The
    // link does not own: each query is deleted by its own entry in the vector.
    if (!read.empty()) read.back()->SetNext(query);
    read.emplace_back(query);
  }
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(0u, reader->GetJob()->length);
  ZrOpId op = ZrOpEnd;
  ASSERT_EQ(0, read[0]->NextOperation(op));
  ASSERT_EQ(ZrOpSubQuery, op);
  ZrClassId subBack, memberClass;
  unsigned short member = 0, quantMode = 9;
  uint32_t quantCount = 9;
  ZrQuery* found = nullptr;
  ASSERT_EQ(0, read[0]->GetSubQuery(subBack, memberClass, member, found, quantCount, quantMode));
  // The operation carries the identifier 0x22, not a pointer, and the query is looked up along the
  // chain. Without the links made in the loop above, nothing would lead from the first query to
  // this one.
  EXPECT_EQ(read[1].get(), found);
  EXPECT_EQ(0, subClass != subBack);
  EXPECT_EQ(3, member);
}
