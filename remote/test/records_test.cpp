// The codec's object buffers and the records that lists carry: a buffer
// read into the buffer info that the reader registered (image behind any
// prefix, data length, identifier and base word by version), the refusals
// that leave a buffer as it was, and record identifiers, process
// information items and seal entries read into their lists, with counts
// bounded by the body; buffer collections written out of the collection and
// read into the session's transaction resource.
#include <gtest/gtest.h>

#include <memory>

#include "buftest.h"
#include "codectest.h"
#include "zrbuflst.h"
#include "zrcommerrcodes.h"
#include "zrprocinfo.h"
#include "zrrecid.h"
#include "zrsealvfy.h"
#include "zrvarray.h"

using namespace codectest;

namespace {

const ZrRef kRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1));
// The record image of TestBuffer::Filled(kRef, 0xCDAB).
const char* kImage = "44 33 22 11 55 00 21 00 01 00 00 00 AB CD";

Bytes Written(uint16_t version, const std::function<int(ZrZarnComJob&)>& put) {
  TestPartner partner(version);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  EXPECT_EQ(0, put(*writer));
  return Body(writer.get());
}

Bytes FilledBuffer(uint16_t version) {
  return Written(version, [](ZrZarnComJob& j) {
    TestBuffer filled;
    return j.PutDataBuf(filled.Filled(kRef, 0xCDAB));
  });
}

uint32_t PrefixWord(ZrBufInfo* info) {
  const Bytes bytes = FileBytes(info->data, 0, 4);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

// The image lands behind the reader's prefix; the data length is L, the
// identifier and the base word (also in a prefix of 4 bytes or more) come
// from the versions that send them, and the header reads back whole.
TEST(ZarnComJobBuffers, ReadingFillsTheRegisteredBufferInfo) {
  struct Case {
    uint16_t version;
    uint16_t prefix;
    uint32_t base;  // the identifier's base word after reading
  } cases[] = {
      {zrpeer::kCurrent, 0, 9}, {zrpeer::kCurrent, 4, 9}, {zrpeer::kCurrent, 14, 9},
      {0x602, 14, 9},           {0x502, 4, 9},            {0x501, 4, 0},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.version);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FilledBuffer(c.version), &partner));
    TestBuffer back(c.prefix);
    // Registered without the base word, which only the wire brings.
    ZrPersClassBuffer& buffer = back.Empty(ZrObjId(0, 0x11223344, 0x55));
    ASSERT_EQ(0, reader->GetDataBuf(buffer)) << std::hex << c.version << " prefix " << c.prefix;
    EXPECT_EQ(0u, reader->GetJob()->length);
    ZrBufInfo* info = back.Info();
    EXPECT_EQ(14u, info->dataLength);
    EXPECT_EQ(14u, buffer.GetAvailableLength());
    EXPECT_EQ(kImage, Hex(FileBytes(info->data, c.prefix, 14))) << std::hex << c.version;
    EXPECT_EQ(c.base, info->objectId.base) << std::hex << c.version;
    EXPECT_EQ(0x11223344u, info->objectId.low);
    if (c.prefix >= 4) {
      EXPECT_EQ(c.base, PrefixWord(info)) << std::hex << c.version;
    }
    ZrRecordHeader header;
    EXPECT_EQ(12u, buffer.ReadHeader(header));
    EXPECT_EQ(c.base, header.baseWord);
    EXPECT_EQ(0x21, header.classNumber);
    EXPECT_EQ(1, header.classVersion);
  }
}

// Toward 0x602 the identifier on the wire replaces the one registered.
TEST(ZarnComJobBuffers, TheIdentifierOnTheWireIsTheBuffers) {
  TestPartner partner(0x602);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FilledBuffer(0x602), &partner));
  TestBuffer back;
  ASSERT_EQ(0, reader->GetDataBuf(back.Empty(ZrObjId(0, 1, 0))));
  EXPECT_EQ(0x11223344u, back.Info()->objectId.low);
  EXPECT_EQ(0x55, back.Info()->objectId.high);
  EXPECT_EQ(9u, back.Info()->objectId.base);
}

// A writer whose identifier has no base word sends the prefix's word; a
// buffer without image travels as an empty one and reads back empty.
TEST(ZarnComJobBuffers, WordFromThePrefixAndBuffersWithoutImage) {
  const Bytes fromPrefix = Written(zrpeer::kCurrent, [](ZrZarnComJob& j) {
    TestBuffer filled(4);
    ZrPersClassBuffer& buffer = filled.Filled(kRef, 0xCDAB);
    const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
    filled.Info()->data->Put(word, 0, 4);
    filled.Info()->objectId.base = 0;
    return j.PutDataBuf(buffer);
  });
  EXPECT_EQ("78 56 34 12 00 00 00 00 44 33 22 11 55 00 0E 00 00 00 " + std::string(kImage), Hex(fromPrefix));

  const Bytes none = Written(zrpeer::kCurrent, [](ZrZarnComJob& j) {
    ZrPersClassBuffer unregistered(nullptr, FLAT);
    return j.PutDataBuf(unregistered);
  });
  EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Hex(none));
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(none, &partner));
  TestBuffer back;
  ASSERT_EQ(0, reader->GetDataBuf(back.Empty(ZrObjId(0, 7, 0))));
  EXPECT_EQ(0u, back.Info()->dataLength);
  ZrRecordHeader header;
  EXPECT_EQ(0u, back.buffer->ReadHeader(header));
}

// A buffer goes as its fields would one call at a time (the buffer word
// and the identifier by version, the length, the image behind the prefix),
// also behind a run of values put with it: the same body, cursor and file
// position, with images short and long, empty, behind a prefix, and where
// the file's room is nearly used up.
TEST(ZarnComJobBuffers, ABufferGoesAsItsFieldsOneByOne) {
  const Bytes filler(190, 0x5A);
  const int16_t classNumber = 0x21;
  const ZrZarnComJob::PutValue head[2] = {{&kRef, kZrTypeRef, 0}, {&classNumber, kZrTypeShort, 0}};
  // The body's room in a new writer's file, and the bytes of the reference,
  // the short, the buffer's head (word, identifier, length) and a one-word
  // image (the header and a word).
  TestPartner sizing(zrpeer::kCurrent);
  const uint32_t room = static_cast<uint32_t>(std::unique_ptr<ZrZarnComJob>(NewWriter(&sizing))->GetJob()->GetData()->GetCapacity()) -
                        zrjobheader::kHeaderSize;
  const uint32_t kRunAndImage = 14 + 2 + 4 + 10 + 4 + 14;
  ASSERT_LT(kRunAndImage, room);
  struct Case {
    const char* what;
    uint16_t version;
    uint16_t prefix;
    uint32_t words;   // words put behind the header (0: no image at all)
    uint32_t before;  // raw bytes written ahead of the buffer
    int headCount;    // values of `head` put with the buffer
  } cases[] = {
      {"current", zrpeer::kCurrent, 0, 1, 0, 0},
      {"behind a prefix", zrpeer::kCurrent, 4, 1, 0, 0},
      {"with identifier", 0x602, 14, 1, 0, 0},
      {"with the word only", 0x502, 4, 1, 0, 0},
      {"length and image only", 0x501, 0, 1, 0, 0},
      {"longer than the scratch area", zrpeer::kCurrent, 0, 70, 0, 0},
      {"past the file's room", zrpeer::kCurrent, 0, 1, 190, 0},
      {"long, past the file's room", zrpeer::kCurrent, 4, 70, 190, 0},
      {"empty image", zrpeer::kCurrent, 0, 0, 0, 0},
      {"behind a reference and a short", zrpeer::kCurrent, 0, 1, 0, 2},
      {"behind a reference, oldest", 0x501, 4, 1, 0, 1},
      {"long, behind a run, past the file's room", zrpeer::kCurrent, 0, 70, 150, 2},
      {"run fits, buffer does not", zrpeer::kCurrent, 0, 1, 150, 2},
      {"empty image behind a run", 0x602, 14, 0, 0, 2},
      {"empty image behind a run, current", zrpeer::kCurrent, 4, 0, 0, 2},
      {"behind a run, with the word only", 0x502, 4, 1, 0, 2},
      {"behind a run, oldest", 0x501, 0, 1, 0, 2},
      {"run and buffer end at the file's room", zrpeer::kCurrent, 0, 1, room - kRunAndImage, 2},
      {"run and buffer one byte past the file's room", zrpeer::kCurrent, 0, 1, room - kRunAndImage + 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBuffer filled(c.prefix);
    ZrPersClassBuffer& buffer = c.words == 0 ? filled.Empty(kRef.id) : filled.Filled(kRef, 0xCDAB);
    for (uint32_t i = 1; i < c.words; ++i) {
      const uint16_t word = static_cast<uint16_t>(0x0101 * i);
      buffer.Put(&word, kZrTypeWord, 1);
    }
    if (c.words == 0) {
      ASSERT_EQ(0u, filled.Info()->dataLength);
    }
    ZrBufInfo* info = filled.Info();
    TestPartner partner(c.version);
    std::unique_ptr<ZrZarnComJob> whole(NewWriter(&partner));
    std::unique_ptr<ZrZarnComJob> single(NewWriter(&partner));
    // The run named when compiled, for the reference and the short.
    std::unique_ptr<ZrZarnComJob> typed(NewWriter(&partner));
    if (c.before != 0) {
      ASSERT_EQ(0, whole->PutData(filler.data(), c.before));
      ASSERT_EQ(0, single->PutData(filler.data(), c.before));
      ASSERT_EQ(0, typed->PutData(filler.data(), c.before));
    }
    if (c.headCount == 0) {
      ASSERT_EQ(0, whole->PutDataBuf(buffer));
    } else {
      ASSERT_EQ(0, whole->PutValuesAndBuf(head, c.headCount, buffer));
    }
    if (c.headCount == 2) {
      const uint16_t number = static_cast<uint16_t>(classNumber);
      ASSERT_EQ(0, (typed->PutRunAndBuf<kZrTypeRef, kZrTypeShort>(buffer, &kRef, &number)));
      EXPECT_EQ(Hex(Body(whole.get())), Hex(Body(typed.get())));
      EXPECT_EQ(whole->GetPos(), typed->GetPos());
      EXPECT_EQ(whole->GetJob()->length, typed->GetJob()->length);
      EXPECT_EQ(whole->GetJob()->GetData()->GetPosition(), typed->GetJob()->GetData()->GetPosition());
      EXPECT_EQ(whole->GetJob()->GetData()->GetCapacity(), typed->GetJob()->GetData()->GetCapacity());
    }
    for (int i = 0; i < c.headCount; ++i) ASSERT_EQ(0, single->PutData(head[i].value, head[i].type, 1));
    const uint32_t word = info->objectId.base;
    const ZrObjId id = info->objectId;
    const uint32_t length = info->dataLength;
    const Bytes image = FileBytes(info->data, c.prefix, length);
    if (c.version >= zrpeer::kBufferWord) {
      ASSERT_EQ(0, single->PutData(&word, kZrTypeDWord, 1));
    }
    if (c.version >= zrpeer::kBufferObjId) {
      ASSERT_EQ(0, single->PutData(&id, kZrTypeObjId, 1));
    }
    ASSERT_EQ(0, single->PutData(&length, kZrTypeDWord, 1));
    ASSERT_EQ(0, single->PutData(image.data(), length));
    EXPECT_EQ(Hex(Body(single.get())), Hex(Body(whole.get())));
    EXPECT_EQ(single->GetPos(), whole->GetPos());
    EXPECT_EQ(single->GetJob()->GetData()->GetPosition(), whole->GetJob()->GetData()->GetPosition());
    // And it reads back whole.
    std::unique_ptr<ZrZarnComJob> reader(NewReader(Body(whole.get()), &partner));
    if (c.before != 0) {
      ASSERT_EQ(0, reader->Skip(c.before));
    }
    if (c.headCount != 0) {
      ZrRef refBack;
      int16_t classBack = 0;
      ASSERT_EQ(0, reader->GetData(&refBack, kZrTypeRef, 1));
      EXPECT_TRUE(refBack == kRef);
      if (c.headCount > 1) {
        ASSERT_EQ(0, reader->GetData(&classBack, kZrTypeShort, 1));
        EXPECT_EQ(classNumber, classBack);
      }
    }
    TestBuffer back(c.prefix);
    ZrPersClassBuffer& into = back.Empty(kRef.id);
    ASSERT_EQ(0, reader->GetDataBuf(into));
    EXPECT_EQ(0u, reader->GetJob()->length);
    EXPECT_EQ(Hex(image), Hex(FileBytes(back.Info()->data, c.prefix, back.Info()->dataLength)));
  }
  // Behind the run named when compiled: the word of a prefix whose
  // identifier has none, and a buffer without buffer info as an empty one.
  const uint16_t number = static_cast<uint16_t>(classNumber);
  const std::string run = "09 00 00 00 44 33 22 11 55 00 03 00 21 00 21 00 ";
  TestBuffer prefixed(4);
  ZrPersClassBuffer& fromPrefix = prefixed.Filled(kRef, 0xCDAB);
  const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
  prefixed.Info()->data->Put(word, 0, 4);
  prefixed.Info()->objectId.base = 0;
  ZrPersClassBuffer unregistered(nullptr, FLAT);
  const struct {
    ZrPersClassBuffer* buffer;
    std::string body;
  } ends[] = {
      {&fromPrefix, run + "78 56 34 12 00 00 00 00 44 33 22 11 55 00 0E 00 00 00 " + kImage},
      {&unregistered, run + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& end : ends) {
    TestPartner partner(zrpeer::kCurrent);
    std::unique_ptr<ZrZarnComJob> whole(NewWriter(&partner));
    std::unique_ptr<ZrZarnComJob> typed(NewWriter(&partner));
    ASSERT_EQ(0, whole->PutValuesAndBuf(head, 2, *end.buffer));
    ASSERT_EQ(0, (typed->PutRunAndBuf<kZrTypeRef, kZrTypeShort>(*end.buffer, &kRef, &number)));
    EXPECT_EQ(end.body, Hex(Body(whole.get())));
    EXPECT_EQ(end.body, Hex(Body(typed.get())));
  }
}

// A shorter image replaces a longer one: the data length is the new L.
TEST(ZarnComJobBuffers, AShorterImageReplacesTheOldOne) {
  TestPartner partner(0x501);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex("02 00 00 00 EE FF"), &partner));
  TestBuffer back;
  ZrPersClassBuffer& buffer = back.Filled(kRef, 0xCDAB);
  ASSERT_EQ(0, reader->GetDataBuf(buffer));
  EXPECT_EQ(2u, back.Info()->dataLength);
  EXPECT_EQ(2u, buffer.GetAvailableLength());
  EXPECT_EQ("EE FF", Hex(FileBytes(back.Info()->data, 0, 2)));
}

// Refused bodies and calls leave the buffer info as it was: no image, no
// identifier change, nothing consumed where the call was refused outright.
TEST(ZarnComJobBuffers, RefusalsLeaveTheBufferAsItWas) {
  const std::string objId = "09 00 00 00 44 33 22 11 55 00";
  struct Case {
    const char* what;
    std::string body;
    int code;
  } cases[] = {
      {"image longer than the body", "09 00 00 00 " + objId + " 0F 00 00 00 " + kImage, ZR_COMM_DATA_LOST},
      {"length 0x7FFFFFFF", "09 00 00 00 " + objId + " FF FF FF 7F AB", ZR_COMM_DATA_LOST},
      {"body ends in the identifier", "09 00 00 00 09 00 00 00 44", ZR_COMM_DATA_LOST},
      {"body ends in the length", "09 00 00 00 " + objId + " 0E 00", ZR_COMM_DATA_LOST},
      {"body ends behind the length", "09 00 00 00 " + objId + " 0E 00 00 00", ZR_COMM_DATA_LOST},
  };
  for (const Case& c : cases) {
    TestPartner partner(zrpeer::kCurrent);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    TestBuffer back;
    ZrPersClassBuffer& buffer = back.Empty(ZrObjId(0, 1, 0));
    EXPECT_EQ(c.code, reader->GetDataBuf(buffer)) << c.what;
    EXPECT_EQ(0u, back.Info()->dataLength) << c.what;
    EXPECT_EQ(1u, back.Info()->objectId.low) << c.what;
    EXPECT_EQ(0u, back.Info()->objectId.base) << c.what;
  }
  // A buffer that holds no buffer info cannot be filled: nothing is read.
  TestPartner partner(zrpeer::kCurrent);
  const Bytes body = FilledBuffer(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
  ZrPersClassBuffer unregistered(nullptr, FLAT);
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, reader->GetDataBuf(unregistered));
  EXPECT_EQ(body.size(), reader->GetJob()->length);
  // Reading from a job being built, writing into a received one.
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  TestBuffer some;
  EXPECT_EQ(ZR_COMM_PROTOCOL, writer->GetDataBuf(some.Empty(ZrObjId(0, 1, 0))));
  EXPECT_EQ(ZR_COMM_PROTOCOL, reader->PutDataBuf(some.Filled(kRef, 1)));
  EXPECT_EQ(body.size(), reader->GetJob()->length);
}

// A load reply's head (reference, class number) and its object buffer read
// in one call as the head's run and the buffer one after the other: the
// same result, values, buffer info, cursor, length and file position, for
// every cut of the body, by version and prefix, with images empty, short
// and long, into buffers empty or holding a longer image, and into a
// buffer without buffer info.
TEST(ZarnComJobBuffers, AReplyHeadAndItsBufferReadAsOneByOne) {
  const int16_t classNumber = 0x21;
  struct Case {
    const char* what;
    uint16_t version;
    uint16_t prefix;
    uint32_t words;  // words put behind the header (0: no image at all)
    bool held;       // the reading buffer holds a longer image already
  } cases[] = {
      {"current", zrpeer::kCurrent, 0, 1, false},
      {"behind a prefix", zrpeer::kCurrent, 4, 1, false},
      {"behind a long prefix, held", zrpeer::kCurrent, 14, 1, true},
      {"long image", zrpeer::kCurrent, 0, 70, false},
      {"long image, held", zrpeer::kCurrent, 4, 70, true},
      {"empty image", zrpeer::kCurrent, 0, 0, false},
      {"empty image, held", zrpeer::kCurrent, 4, 0, true},
      {"with identifier", 0x602, 14, 1, false},
      {"with the word only", 0x502, 4, 1, false},
      {"length and image only", 0x501, 4, 1, true},
  };
  auto position = [](ZrZarnComJob* codec) { return codec->GetJob()->GetData()->GetPosition(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes body = Written(c.version, [&](ZrZarnComJob& j) {
      TestBuffer filled(c.prefix);
      ZrPersClassBuffer& buffer = c.words == 0 ? filled.Empty(kRef.id) : filled.Filled(kRef, 0xCDAB);
      for (uint32_t i = 1; i < c.words; ++i) {
        const uint16_t word = static_cast<uint16_t>(0x0101 * i);
        buffer.Put(&word, kZrTypeWord, 1);
      }
      const ZrZarnComJob::PutValue head[2] = {{&kRef, kZrTypeRef, 0}, {&classNumber, kZrTypeShort, 0}};
      return j.PutValuesAndBuf(head, 2, buffer);
    });
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      SCOPED_TRACE(cut);
      const Bytes part(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
      TestPartner partner(c.version);
      std::unique_ptr<ZrZarnComJob> oneRun(NewReader(part, &partner));
      std::unique_ptr<ZrZarnComJob> oneByOne(NewReader(part, &partner));
      TestBuffer intoRun(c.prefix), intoSteps(c.prefix);
      // Registered without the base word, which only the wire brings.
      // A held image is an older one of the object.
      const ZrRef registered(ZrObjId(0, kRef.id.low, kRef.id.high), 0, ZrClassId(0x21, 0));
      ZrPersClassBuffer& runBuffer = c.held ? intoRun.Filled(registered, 0x4455) : intoRun.Empty(registered.id);
      ZrPersClassBuffer& stepBuffer = c.held ? intoSteps.Filled(registered, 0x4455) : intoSteps.Empty(registered.id);
      for (ZrPersClassBuffer* held : {&runBuffer, &stepBuffer}) {
        for (uint32_t i = 0; c.held && i < 80; ++i) held->Put(&i, kZrTypeWord, 1);
      }
      ZrRef runRef, stepRef;
      int16_t runClass = -1, stepClass = -1;
      const int stepResult = [&] {
        const int result = oneByOne->GetRun<kZrTypeRef, kZrTypeShort>(&stepRef, &stepClass);
        return result != 0 ? result : oneByOne->GetDataBuf(stepBuffer);
      }();
      EXPECT_EQ(stepResult, (oneRun->GetRunAndBuf<kZrTypeRef, kZrTypeShort>(runBuffer, &runRef, &runClass)));
      EXPECT_TRUE(stepRef == runRef);
      EXPECT_EQ(stepClass, runClass);
      EXPECT_EQ(oneByOne->GetPos(), oneRun->GetPos());
      EXPECT_EQ(oneByOne->GetJob()->length, oneRun->GetJob()->length);
      EXPECT_EQ(position(oneByOne.get()), position(oneRun.get()));
      ZrBufInfo* stepInfo = intoSteps.Info();
      ZrBufInfo* runInfo = intoRun.Info();
      EXPECT_EQ(stepInfo->dataLength, runInfo->dataLength);
      EXPECT_EQ(stepBuffer.GetAvailableLength(), runBuffer.GetAvailableLength());
      EXPECT_TRUE(stepInfo->objectId == runInfo->objectId);
      EXPECT_EQ(stepInfo->objectId.base, runInfo->objectId.base);
      EXPECT_EQ(Hex(FileBytes(stepInfo->data, 0, c.prefix + stepInfo->dataLength)),
                Hex(FileBytes(runInfo->data, 0, c.prefix + runInfo->dataLength)));
    }
  }
  // Without buffer info the head is read and the buffer refused.
  TestPartner partner(zrpeer::kCurrent);
  const Bytes body = Written(zrpeer::kCurrent, [&](ZrZarnComJob& j) {
    TestBuffer filled;
    const ZrZarnComJob::PutValue head[2] = {{&kRef, kZrTypeRef, 0}, {&classNumber, kZrTypeShort, 0}};
    return j.PutValuesAndBuf(head, 2, filled.Filled(kRef, 0xCDAB));
  });
  std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
  ZrPersClassBuffer unregistered(nullptr, FLAT);
  ZrRef ref;
  int16_t number = 0;
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, (reader->GetRunAndBuf<kZrTypeRef, kZrTypeShort>(unregistered, &ref, &number)));
  EXPECT_TRUE(ref == kRef);
  EXPECT_EQ(classNumber, number);
  EXPECT_EQ(body.size() - 16, reader->GetJob()->length);
}

namespace {

const ZrRef kSecond(ZrObjId(9, 0x11223345, 0x55), 3, ZrClassId(0x22, 1));
const char* kSecondImage = "45 33 22 11 55 00 22 00 01 00 00 00 34 12";

// Fills the collection with the two objects (tags 0x21 and -2) and keeps
// only the collection's links.
void FillTwo(TestSession& session, ZrPCBufCollection& collection) {
  ASSERT_EQ(0, collection.Add(*session.Filled(kRef, 0xCDAB, 0x21)));
  ASSERT_EQ(0, collection.Add(*session.Filled(kSecond, 0x1234, 0xFFFE)));
}

}  // namespace

// The writer takes every buffer out and leaves the collection empty, each
// link given back to the session's resource; the reader registers a buffer
// per object in that resource, fills it, keeps its tag and collects it.
TEST(ZarnComJobBufferCollections, WrittenOneByOneAndReadIntoTheSessionResource) {
  TestSession session;
  TestPartner partner(zrpeer::kCurrent);
  partner.SetBase(&session.base);
  ZrPCBufCollection collection(4);
  FillTwo(session, collection);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(0, writer->StreamW(zrstream::kBufCollectionWrite, &collection, nullptr));
  const std::string first = "09 00 00 00 44 33 22 11 55 00";
  const std::string second = "09 00 00 00 45 33 22 11 55 00";
  const std::string expected = "02 00 00 00 " + first + " 21 00 09 00 00 00 " + first + " 0E 00 00 00 " + kImage +
                               " " + second + " FE FF 09 00 00 00 " + second + " 0E 00 00 00 " + kSecondImage;
  EXPECT_EQ(expected, Hex(Body(writer.get())));
  EXPECT_EQ(0u, collection.GetCount());
  EXPECT_EQ(nullptr, session.resource->Find(kRef.id));
  EXPECT_EQ(nullptr, session.resource->Find(kSecond.id));

  std::unique_ptr<ZrZarnComJob> reader(NewReader(Body(writer.get()), &partner));
  const int registered = session.resource->registrations;
  ZrPCBufCollection back(4);
  ASSERT_EQ(0, reader->StreamR(zrstream::kBufCollectionRead, &back, nullptr));
  EXPECT_EQ(0u, reader->GetJob()->length);
  EXPECT_EQ(registered + 2, session.resource->registrations);
  ASSERT_EQ(2u, back.GetCount());
  const struct {
    ZrRef ref;
    uint16_t tag;
    const char* image;
  } want[] = {{kRef, 0x21, kImage}, {kSecond, 0xFFFE, kSecondImage}};
  for (uint32_t i = 0; i < 2; ++i) {
    ZrBufInfo* info = back.At(i);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(info, session.resource->Find(want[i].ref.id)) << i;
    EXPECT_EQ(0, info->objectId != want[i].ref.id) << i;
    EXPECT_EQ(want[i].tag, info->collectionWord) << i;
    EXPECT_EQ(14u, info->dataLength) << i;
    EXPECT_EQ(want[i].image, Hex(FileBytes(info->data, 0, 14))) << i;
    // Filled: no thread is kept waiting for it.
    EXPECT_EQ(nullptr, info->owner.GetOwner()) << i;
  }
  // Written again, the same bytes.
  std::unique_ptr<ZrZarnComJob> again(NewWriter(&partner));
  ASSERT_EQ(0, again->PutDataPCBufCollection(back, 4));
  EXPECT_EQ(expected, Hex(Body(again.get())));
  EXPECT_EQ(0u, back.GetCount());
  EXPECT_EQ(nullptr, session.resource->Find(kRef.id));
}

// Counts are held against the least entry of the partner's form before
// anything is registered; an entry that fails ends the read, the entries
// before it stay collected; without a transaction resource nothing can be
// registered (-2017). Emptied elements are not sent.
TEST(ZarnComJobBufferCollections, RefusedBodiesAndEmptiedElements) {
  TestSession session;
  const std::string entry = "09 00 00 00 44 33 22 11 55 00 21 00 09 00 00 00 09 00 00 00 44 33 22 11 55 00 0E 00 00 00 " +
                            std::string(kImage);
  struct Case {
    const char* what;
    uint16_t version;
    std::string body;
    bool session;
    int code;
    uint32_t collected;
  } cases[] = {
      {"count 0x7FFFFFFF", zrpeer::kCurrent, "FF FF FF 7F 00 00 00 00 00 00", true, ZR_COMM_DATA_LOST, 0},
      // 16 bytes at least toward 0x501, 30 from 0x602.
      {"one entry, 15 bytes", 0x501, "01 00 00 00 " + Hex(Bytes(15, 0)), true, ZR_COMM_DATA_LOST, 0},
      {"one entry, 29 bytes", zrpeer::kCurrent, "01 00 00 00 " + Hex(Bytes(29, 0)), true, ZR_COMM_DATA_LOST, 0},
      {"second image cut", zrpeer::kCurrent, "02 00 00 00 " + entry + " " + entry.substr(0, entry.size() - 3), true,
       ZR_COMM_DATA_LOST, 1},
      {"no transaction resource", zrpeer::kCurrent, "01 00 00 00 " + entry, false, -2017, 0},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.version);
    if (c.session) partner.SetBase(&session.base);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(FromHex(c.body), &partner));
    const int registered = session.resource->registrations;
    ZrPCBufCollection back(4);
    EXPECT_EQ(c.code, reader->GetDataPCBufCollection(back, 4)) << c.what;
    EXPECT_EQ(c.collected, back.GetCount()) << c.what;
    if (c.collected == 0) {
      EXPECT_EQ(registered, session.resource->registrations) << c.what;
    }
    back.Clear(session.resource);
  }

  TestPartner partner(0x501);
  partner.SetBase(&session.base);
  ZrPCBufCollection collection(4);
  FillTwo(session, collection);
  ZrPersClassBuffer taken(session.resource, DEEP);
  ASSERT_EQ(0, collection.Get_Del(0, taken));
  taken.Detach();
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(0, writer->PutDataPCBufCollection(collection, 2));
  EXPECT_EQ("01 00 00 00 09 00 00 00 45 33 22 11 55 00 FE FF 0E 00 00 00 " + std::string(kSecondImage),
            Hex(Body(writer.get())));
  EXPECT_EQ(0u, collection.GetCount());
  EXPECT_EQ(nullptr, session.resource->Find(kSecond.id));
}

// Lists of the records through their stream codes: each element appended,
// a count whose entries cannot fit into the body refused before any is
// read.
TEST(ZarnComJobRecords, ListsOfRecordsThroughTheirStreamCodes) {
  TestPartner partner(zrpeer::kCurrent);
  ZrRecordIdentifierList ids;
  for (uint32_t stamp : {7u, 8u}) {
    ZrRecordIdentifier id;
    id.size = 64;
    id.kind = ZR_RECID_BUFFER;
    id.ref = kRef;
    id.stamp = stamp;
    ids.Append(id);
  }
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(0, writer->StreamW(zrstream::kList | zrstream::kRecordIdentifier, &ids, nullptr));
  Bytes body = Body(writer.get());
  ASSERT_EQ(4u + 2 * 24, body.size());
  {
    std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
    ZrRecordIdentifierList back;
    ASSERT_EQ(0, reader->StreamR(zrstream::kRecordIdentifierListShort, &back, nullptr));
    ASSERT_EQ(2u, back.GetCount());
    EXPECT_EQ(8u, back.At(1)->stamp);
    EXPECT_EQ(ZR_RECID_BUFFER, back.At(1)->kind);
    EXPECT_EQ(0, back.At(1)->ref != kRef);
  }
  {
    // Cut inside the second element: records of a fixed size are counted
    // against the body before the first is read.
    Bytes cut(body.begin(), body.end() - 1);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(cut, &partner));
    ZrRecordIdentifierList back;
    EXPECT_EQ(ZR_COMM_DATA_LOST, reader->StreamR(zrstream::kRecordIdentifierListShort, &back, nullptr));
    EXPECT_EQ(0u, back.GetCount());
  }
  // Counts: two elements announced, the bytes of less than two there.
  struct Case {
    unsigned short kind;
    uint32_t minimum;  // stored bytes of one element at least
  } cases[] = {
      {zrstream::kRecordIdentifier, 24}, {zrstream::kProcessInfoItem, 43}, {zrstream::kSealVerifyData, 22}};
  for (const Case& c : cases) {
    Bytes announced = FromHex("02 00 00 00");
    announced.resize(4 + 2 * c.minimum - 1, 0);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(announced, &partner));
    ZrRecordIdentifierList ids2;
    ZrProcessInfoList items;
    ZrSealVerifyDataList seals;
    ZrLList* list = c.kind == zrstream::kRecordIdentifier ? static_cast<ZrLList*>(&ids2)
                    : c.kind == zrstream::kProcessInfoItem ? static_cast<ZrLList*>(&items)
                                                             : static_cast<ZrLList*>(&seals);
    EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetDataLList(*list, c.kind)) << c.kind;
    EXPECT_EQ(0u, list->GetCount()) << c.kind;
    EXPECT_EQ(announced.size() - 4, reader->GetJob()->length) << c.kind;
  }
}

// Process information items are made per element and owned by the list; a
// body ending inside an item frees it and keeps the items before it.
TEST(ZarnComJobRecords, ProcessInformationItemsBelongToTheirList) {
  TestPartner partner(zrpeer::kCurrent);
  ZrProcessInfoList items;
  for (uint32_t pid : {3u, 4u}) {
    auto* item = new ZrProcessInfoItem();
    item->processId = pid;
    item->info = "client";
    items.Append(item);
  }
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(0, writer->PutDataLList(items, zrstream::kProcessInfoItem));
  const Bytes body = Body(writer.get());
  {
    std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
    ZrProcessInfoList back;
    ASSERT_EQ(0, reader->StreamR(zrstream::kList | zrstream::kProcessInfoItem, &back, nullptr));
    ZrProcessInfoItem* item = nullptr;
    ASSERT_EQ(0, back.ElementByPid(4, item));
    EXPECT_STREQ("client", item->info.StrGet());
    EXPECT_EQ(0, item->time.Compare(ZrDateTime::Null()));
  }
  {
    Bytes cut(body.begin(), body.end() - 2);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(cut, &partner));
    ZrProcessInfoList back;
    EXPECT_EQ(ZR_COMM_DATA_LOST, reader->GetDataLList(back, zrstream::kProcessInfoItem));
    EXPECT_EQ(1u, back.GetCount());
  }
}

// A list whose elements cannot hold the record is refused before reading.
TEST(ZarnComJobRecords, ListsWhoseElementsCannotHoldTheRecord) {
  TestPartner partner(zrpeer::kCurrent);
  Bytes body(64, 0);
  std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
  ZrLList narrow(4);
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, reader->GetDataCRIdentifier(static_cast<ZrRecordIdentifierList&>(narrow)));
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, reader->GetDataProcessInfoItem(static_cast<ZrProcessInfoList&>(narrow)));
  EXPECT_EQ(ERR_ZR_ILLEGAL_CALL, reader->GetSealVerifyData(static_cast<ZrSealVerifyDataList&>(narrow)));
  EXPECT_EQ(0u, narrow.GetCount());
  EXPECT_EQ(64u, reader->GetJob()->length);
}
