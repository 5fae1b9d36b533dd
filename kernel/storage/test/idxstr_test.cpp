// Index data streams: owning and borrowing values, copies that share their
// value blocks, the records of multiple streams, chains, and the base
// answers of key extractors and data stream containers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zrerrcodes.h"
#include "zridxstr.h"
#include "zrkeyext.h"
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrparset.h"
#include "zrstring.h"

namespace {

// The caller owns the file and has to delete it or hand it to a responsible stream. The bytes are
// copied in from offset 0.
MemFile* FileWith(const std::string& bytes) {
  auto* file = new MemFile(0, 8);
  file->Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return file;
}

// Value `index` of a stream as text; "<rc>" when Get fails.
std::string Value(const ZrIndexDataStream& stream, uint32_t index) {
  void* data = nullptr;
  uint32_t length = 0;
  int rc = stream.Get(data, length, index);
  if (rc != 0) return "<" + std::to_string(rc) + ">";
  // A null pointer with a result of 0 is an empty value and reads as "". A failure reads as
  // "<-2099>" or the like, so the two cannot be mixed up.
  return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
}

// Writes in place and extends the file when the range passes its end: 4096 bytes at offset 4 turn
// a 4-byte file into one of 4100.
void Overwrite(MemFile& file, const std::string& bytes, int32_t offset) {
  file.Put(reinterpret_cast<const unsigned char*>(bytes.data()), offset, static_cast<int32_t>(bytes.size()));
}

}  // namespace

TEST(IndexDataStream, OwnerKeepsACopyOfMemFileBytesWhileABorrowerSeesChanges) {
  struct Case {
    uint16_t owner;
    const char* afterChange;
  } cases[] = {{1, "key1"}, {0, "KEYX"}};
  for (const Case& c : cases) {
    std::unique_ptr<MemFile> file(FileWith("xxkey1yy"));
    // Offset 2 and length 4 cut "key1" out of "xxkey1yy". Owner 1 copies these bytes now; owner 0
    // only remembers where they are.
    ZrSimpleIndexDataStream stream(c.owner, file.get(), 2, 4);
    EXPECT_EQ(stream.GetCount(), 1u);
    EXPECT_EQ(Value(stream, 0), "key1");
    Overwrite(*file, "KEYX", 2);
    EXPECT_EQ(Value(stream, 0), c.afterChange) << "owner " << c.owner;
  }
}

TEST(IndexDataStream, BorrowerReadsTheMemFileAtGetTimeAfterItGrows) {
  std::unique_ptr<MemFile> file(FileWith("abcd"));
  // A borrower keeps the file and the offset, not an address. The range 1 to 3 of "abcd" is
  // therefore still "bc" after the buffer has moved, and an error once the file is only 1 byte
  // long.
  ZrSimpleIndexDataStream stream(0, file.get(), 1, 2);
  std::string big(4096, 'z');
  Overwrite(*file, big, 4);  // the buffer moves
  EXPECT_EQ(Value(stream, 0), "bc");
  file->SizeSet(1);  // the value is no longer there
  EXPECT_EQ(Value(stream, 0), "<-2099>");
}

TEST(IndexDataStream, SimpleStreamRefusesOtherIndexesAndASecondValue) {
  char bytes[] = "abc";
  ZrSimpleIndexDataStream stream(1, bytes, 3);
  void* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(stream.Get(data, length, 1), -2099);
  EXPECT_EQ(stream.SetLength(2, 1), -2099);
  EXPECT_EQ(stream.Set(bytes, 3, 1), -2099);
  // A simple stream has room for one value, already given to the constructor. All four refusals
  // leave that value and the count as they were.
  EXPECT_EQ(stream.Append(bytes, 3), -2099);
  EXPECT_EQ(stream.GetCount(), 1u);
  EXPECT_EQ(Value(stream, 0), "abc");

  ZrSimpleIndexDataStream empty(0);
  EXPECT_EQ(empty.GetCount(), 0u);
  // Reading a stream without a value succeeds with null and length 0, just as an empty value does.
  // Only GetCount tells them apart: 0 here, 1 for an empty value.
  EXPECT_EQ(empty.Get(data, length, 0), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(IndexDataStream, OwnerSetReplacesItsCopyFromMemoryAndFromAMemFile) {
  char first[] = "first";
  ZrSimpleIndexDataStream stream(1, first, 5);
  // Changing the caller's bytes shows that the stream reads its own copy.
  std::strcpy(first, "FIRST");
  EXPECT_EQ(Value(stream, 0), "first");
  char second[] = "second";
  ASSERT_EQ(stream.Set(second, 6, 0), 0);
  second[0] = 'S';
  EXPECT_EQ(Value(stream, 0), "second");
  std::unique_ptr<MemFile> file(FileWith("..third"));
  ASSERT_EQ(stream.Set(file.get(), 2, 5, 0), 0);
  // The file is deleted before the value is read, so Set must have copied the bytes and not kept
  // the file.
  file.reset();
  EXPECT_EQ(Value(stream, 0), "third");
  // The old copies are freed (the sanitizer build reports a leak otherwise).
  EXPECT_EQ(stream.SetLength(3, 0), 0);
  EXPECT_EQ(Value(stream, 0), "thi");
  EXPECT_EQ(stream.SetLength(6, 0), -2099);  // never past its own block
}

TEST(IndexDataStream, OwnerStoresANullPointerForAnEmptyValue) {
  ZrSimpleIndexDataStream stream(1, const_cast<char*>("x"), 0);
  // Both outputs start at other values, so the checks prove that Get writes them even when there
  // is nothing to give.
  void* data = &stream;
  uint32_t length = 7;
  EXPECT_EQ(stream.GetCount(), 1u);
  EXPECT_EQ(stream.Get(data, length, 0), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(IndexDataStream, CopyOfAnOwnerSharesTheBlockAndTheLastHolderFreesIt) {
  char bytes[] = "shared";
  // Either one may go first; the other keeps reading its value.
  for (bool copyFirst : {true, false}) {
    auto* source = new ZrSimpleIndexDataStream(1, bytes, 6);
    ZrIndexDataStream* copy = source->Copy();
    ASSERT_NE(copy, nullptr);
    // Copy moves the responsibility from the source to the copy, but the block is freed by its
    // holder count. That is why either stream may be deleted first.
    EXPECT_EQ(source->Responsible(), 0);
    EXPECT_EQ(copy->Responsible(), 1);
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(copy->Get(data, length, 0), 0);
    EXPECT_EQ(ZrStreamBlockHolders(data), 2);
    if (copyFirst) {
      delete copy;
      // The address is still good here because the source holds the block; after the last holder
      // has gone it must not be used.
      EXPECT_EQ(ZrStreamBlockHolders(data), 1);
      EXPECT_EQ(Value(*source, 0), "shared");
      delete source;
    } else {
      delete source;
      EXPECT_EQ(Value(*copy, 0), "shared");
      delete copy;
    }
  }
}

TEST(IndexDataStream, CopyOfABorrowerOwnsCopiedBytes) {
  std::unique_ptr<MemFile> file(FileWith("--abc"));
  ZrSimpleIndexDataStream source(0, file.get(), 2, 3);
  // A borrower has no block to share, so its copy takes the bytes as they are now. The source goes
  // on reading the file and sees the change.
  std::unique_ptr<ZrIndexDataStream> copy(source.Copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(source.Responsible(), 0);
  EXPECT_EQ(copy->Responsible(), 1);
  Overwrite(*file, "XYZ", 2);
  EXPECT_EQ(Value(*copy, 0), "abc");
  EXPECT_EQ(Value(source, 0), "XYZ");
}

TEST(IndexDataStream, ResponsibleBorrowerDeletesItsMemFile) {
  // The sanitizer build reports the MemFile as leaked if the stream keeps it.
  ZrSimpleIndexDataStream stream(0, FileWith("abcdef"), 1, 3);
  // Hands the file to the stream, whose destructor then deletes it. The other tests keep their
  // file in a unique_ptr, and must not do this with it, or the file would be deleted twice.
  stream.SetResponsible();
  EXPECT_EQ(stream.Responsible(), 1);
  EXPECT_EQ(Value(stream, 0), "bcd");
}

TEST(IndexDataStream, MultipleStreamHoldsLaterValuesAsRecords) {
  char a[] = "one", b[] = "two", c[] = "three";
  for (uint16_t owner : {uint16_t{0}, uint16_t{1}}) {
    ZrMultipleIndexDataStream stream(owner);
    EXPECT_EQ(stream.GetRecords(), nullptr);
    ASSERT_EQ(stream.Append(a, 3), 0);
    EXPECT_EQ(stream.GetRecords(), nullptr);  // the first value is the inherited one
    ASSERT_EQ(stream.Append(b, 3), 0);
    ASSERT_EQ(stream.Append(c, 5), 0);
    EXPECT_EQ(stream.GetCount(), 3u);
    ASSERT_NE(stream.GetRecords(), nullptr);
    // 192 bytes are room for 12 records of 16 bytes, although only two are in use. The number of
    // values has to come from GetCount, not from the size of this file.
    EXPECT_EQ(stream.GetRecords()->GetSize(), 192);  // made with its initial size
    EXPECT_EQ(ZR_STREAM_RECORD_SIZE, 16u);
    EXPECT_EQ(Value(stream, 0), "one");
    EXPECT_EQ(Value(stream, 1), "two");
    EXPECT_EQ(Value(stream, 2), "three");
    // A multiple stream refuses an index past its count with -2005, where a simple stream answers
    // -2099.
    EXPECT_EQ(Value(stream, 3), "<-2005>");
    EXPECT_EQ(stream.Set(a, 3, 3), -2005);
    EXPECT_EQ(stream.SetLength(1, 3), -2005);

    // A record holds the pointer, the plain-memory offset and the length.
    ZrStreamRecord record{};
    // Value 2 is the second record, at (2 - 1) x 16 = 16, because value 0 is not kept as a record.
    std::memcpy(&record, const_cast<MemFile*>(stream.GetRecords())->GetPtr(16, nullptr), sizeof record);
    EXPECT_EQ(record.offset, ZR_STREAM_PLAIN);
    EXPECT_EQ(record.length, 5u);
    EXPECT_EQ(record.data == c, owner == 0) << "a borrower points at the caller's bytes";
  }
}

// Value 1 starts as "456" from offset 4 and is cut to "4"; value 2 changes from "v2" to the file's
// "01"; value 0 grows from "v0" to "zero". All of them are read after the file has gone, so the
// owner has copied each piece.
TEST(IndexDataStream, MultipleStreamSetsAndShortensRecords) {
  std::unique_ptr<MemFile> file(FileWith("0123456789"));
  ZrMultipleIndexDataStream stream(1, const_cast<char*>("v0"), 2);
  ASSERT_EQ(stream.Append(file.get(), 4, 3), 0);
  ASSERT_EQ(stream.Append(const_cast<char*>("v2"), 2), 0);
  ASSERT_EQ(stream.Set(file.get(), 0, 2, 2), 0);
  ASSERT_EQ(stream.Set(const_cast<char*>("zero"), 4, 0), 0);
  ASSERT_EQ(stream.SetLength(1, 1), 0);
  file.reset();
  EXPECT_EQ(Value(stream, 0), "zero");
  EXPECT_EQ(Value(stream, 1), "4");
  EXPECT_EQ(Value(stream, 2), "01");
}

TEST(IndexDataStream, CopyOfAMultipleOwnerLeavesTheSourceReadable) {
  auto* source = new ZrMultipleIndexDataStream(1);
  for (const char* v : {"a", "bb", "ccc"}) ASSERT_EQ(source->Append(const_cast<char*>(v), std::strlen(v)), 0);
  ZrIndexDataStream* copy = source->Copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCount(), 3u);
  EXPECT_EQ(source->Responsible(), 0);
  EXPECT_EQ(copy->Responsible(), 1);
  // Deleting the responsible copy first shows that the inherited value and the records are all
  // held by the source too.
  delete copy;
  EXPECT_EQ(Value(*source, 0), "a");
  EXPECT_EQ(Value(*source, 1), "bb");
  EXPECT_EQ(Value(*source, 2), "ccc");
  delete source;
}

TEST(IndexDataStream, ChainsLinkAtTheEndAndAreSearchedByName) {
  ZrString key("key"), data("data");
  // The names are declared before the streams that point at them and so outlive them. The streams
  // are locals as well: linking them passes on no ownership.
  ZrSimpleIndexDataStream first(0), second(0), third(0);
  second.SetName(&key);
  third.SetName(&data);
  ASSERT_EQ(first.Append(&second), 0);
  // Append with a stream links it and adds no value. Called on the first stream again, it walks to
  // the end, which gives first, second, third.
  ASSERT_EQ(first.Append(&third), 0);
  EXPECT_EQ(first.GetNextDataStream(nullptr), &second);
  EXPECT_EQ(second.GetNextDataStream(nullptr), &third);
  EXPECT_EQ(third.GetNextDataStream(nullptr), nullptr);
  ZrString wanted("data");
  // A string of its own with the same text, so the search has to compare texts and not addresses.
  EXPECT_EQ(first.GetNextDataStream(&wanted), &third);
  ZrString none("none");
  EXPECT_EQ(first.GetNextDataStream(&none), nullptr);
  EXPECT_EQ(first.GetName(), nullptr);
  EXPECT_EQ(first.Append(&second), -2099);  // already linked: no cycle
}

TEST(IndexKeyExtractor, BaseMakesAnOwningEmptyMultipleStreamAndFillsNothing) {
  ZrIndexKeyExtractor extractor("mine");
  ZrIndexDataStream* stream = nullptr;
  ASSERT_EQ(extractor.CreateKeyStream(stream), 0);
  ASSERT_NE(dynamic_cast<ZrMultipleIndexDataStream*>(stream), nullptr);
  EXPECT_EQ(stream->Responsible(), 1);
  EXPECT_EQ(stream->GetCount(), 0u);
  ZrParameterSet results;
  // The casts on the null pointers choose between the two overloads, one for an object and one for
  // a buffer. Both refuse, in line with the two answers of 0 below.
  EXPECT_EQ(extractor.FillKeyStream(static_cast<ZrObject*>(nullptr), nullptr, nullptr, *stream, results, nullptr),
            -2999);
  EXPECT_EQ(extractor.FillKeyStream(static_cast<ZrPersClassBuffer*>(nullptr), nullptr, nullptr, *stream, results,
                                    nullptr),
            -2999);
  EXPECT_EQ(extractor.CanFillFromBuffer(), 0);
  EXPECT_EQ(extractor.CanFillFromObject(), 0);
  // The created stream belongs to the caller.
  delete stream;
}

TEST(IndexDataStreamContainer, BaseProvidesNothing) {
  ZrIndexDataStreamContainer container;
  ZrRef ref;
  ZrIndexDataStream* stream = nullptr;
  EXPECT_EQ(container.AddData(ref, nullptr), -2999);
  EXPECT_EQ(container.RemoveData(ref, stream), -2999);
  EXPECT_EQ(container.FindData(ref, stream), -2999);
  // The suffix selects the overload that takes a position; the next line asks by reference.
  EXPECT_EQ(container.GetData(0ul), nullptr);
  EXPECT_EQ(container.GetData(ref), nullptr);
  EXPECT_EQ(container.GetNumData(), 0ul);
  EXPECT_EQ(container.GetIndexSpec(), nullptr);
}
