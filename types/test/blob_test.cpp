// ZrBlob: the body rules (reuse of the block on set, allocation failures),
// editing, the ordering, the stored image with its sizes, BlobCompare on
// images, the hash, translation and the bounded load of images from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "handlerrecorder.h"
#include "zrblob.h"
#include "zrblobconv.h"
#include "zrmemfile.h"
#include "zrport.h"
#include "zrstring.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The hash tests expect this factor times the exclusive or of the keys, with the product wrapping
// in 32 bits.
const uint32_t kM = 1103515245u;

ZrBlob Blob(const Bytes& bytes) { return ZrBlob(bytes.data(), static_cast<int32_t>(bytes.size())); }

// A default-constructed blob is empty, not null, so the null state has to be set explicitly.
ZrBlob Null() {
  ZrBlob b;
  b.SetNullValue();
  return b;
}

// Seek gives a null pointer for a count of 0, so an empty and a null blob both come back as an
// empty vector. Tests that must tell them apart ask IsNullValue as well.
Bytes Content(const ZrBlob& b) {
  const char* p = b.Seek(0, b.Length());
  return p == nullptr ? Bytes() : Bytes(p, p + b.Length());
}

// The buffer gets exactly the size that BlobSizeGet announces for values in memory (format 8), and
// BlobStore must report the same number. Each use therefore also checks that the two agree.
Bytes Image(const std::vector<ZrBlob>& blobs, unsigned char format) {
  Bytes image(BlobSizeGet(blobs.data(), 8, format, static_cast<uint32_t>(blobs.size())));
  EXPECT_EQ(BlobStore(image.data(), blobs.data(), format, static_cast<uint32_t>(blobs.size())),
            image.size());
  return image;
}

TEST(Blob, EmptyAndNull) {
  ZrBlob empty;
  EXPECT_FALSE(empty.IsNullValue());
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(empty.SetNullValue(), 0);
  EXPECT_TRUE(empty.IsNullValue());
  // The leading total counts the bytes after itself, here the 4 of one length field. A null blob
  // is stored as length -1 with no bytes behind it, while an empty one has length 0.
  EXPECT_EQ(Image({empty}, 1), (Bytes{4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ZrBlob(3L).Length(), 3);
  // A negative size gives an empty body, not a null value.
  EXPECT_EQ(ZrBlob(-3L).Length(), 0);
  EXPECT_TRUE(ZrBlob(Null()).IsNullValue());
  ZrBlob target = Blob({1});
  target = Null();
  EXPECT_TRUE(target.IsNullValue());
  target = Blob({4, 5});
  EXPECT_EQ(Content(target), (Bytes{4, 5}));
  target = target;
  EXPECT_EQ(Content(target), (Bytes{4, 5}));
}

TEST(Blob, ImageInBothByteOrders) {
  // The total is 4 for the length field plus 3 content bytes, 7, and the whole image takes 11.
  // Format 2 turns round the two numbers but leaves the content bytes in place.
  EXPECT_EQ(Image({Blob({1, 2, 3})}, 1), (Bytes{7, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(Image({Blob({1, 2, 3})}, 2), (Bytes{0, 0, 0, 7, 0, 0, 0, 3, 1, 2, 3}));
  const std::vector<ZrBlob> array{Blob({9}), Null(), ZrBlob()};
  const Bytes image = Image(array, 1);
  // An array has one total for all its blobs: (4 + 1) + 4 + 4 = 13. Null and empty differ only in
  // their length fields, -1 and 0.
  EXPECT_EQ(image, (Bytes{13, 0, 0, 0, 1, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  std::vector<ZrBlob> back(3);
  EXPECT_EQ(BlobLoad(back.data(), image.data(), 1, 3), image.size());
  EXPECT_EQ(Content(back[0]), Bytes{9});
  EXPECT_TRUE(back[1].IsNullValue());
  EXPECT_FALSE(back[2].IsNullValue());
  EXPECT_EQ(back[2].Length(), 0);
  // With a stored format as the second argument's layout, the size is taken from an image instead
  // of values: 13 + 4 = 17.
  EXPECT_EQ(BlobSizeGet(image.data(), 1, 1, 3), image.size());
  EXPECT_EQ(BlobNullSizeGet(7), 4u);
}

TEST(Blob, SizeFromAMemoryFile) {
  MemFile file;
  const Bytes image = Image({Blob({1, 2, 3})}, 2);
  file.Put(image.data(), 0, 3);
  // Only three bytes are in the file, so the total cannot be read and the size is 0. Once the
  // whole image is there, the total of 7 plus its own 4 bytes gives 11.
  EXPECT_EQ(BlobSizeGetFromMemFile(&file, 2, 1), 0u);  // fewer than four bytes
  file.Put(image.data(), 0, static_cast<int32_t>(image.size()));
  EXPECT_EQ(BlobSizeGetFromMemFile(&file, 2, 1), 11u);
}

// The class's operator!= returns an order, not a truth value: 0 for equal, -1 or 1 when bytes or
// lengths decide, -2 or 2 when just one side is null. Bytes come before length, so {2} is greater
// than {1, 2, 3}, and a common prefix leaves the decision to the length.
TEST(Blob, OrderingOfNotEqual) {
  struct Case { ZrBlob a, b; int order; } cases[] = {
      {Blob({1, 2}), Blob({1, 2, 3}), -1},
      {Blob({2}), Blob({1, 2, 3}), 1},
      {Blob({1, 0x80}), Blob({1, 0x7F}), 1},  // bytes compare unsigned
      {Null(), ZrBlob(), -2},
      {ZrBlob(), Null(), 2},
      {Null(), Null(), 0},
      {Blob({5, 6}), Blob({5, 6}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a != c.b, c.order);
    EXPECT_EQ(c.a == c.b, c.order == 0);
  }
}

TEST(Blob, Editing) {
  EXPECT_EQ(Content(Blob({1, 2, 3}).Cut(1, 1)), (Bytes{1, 3}));
  ZrBlob all = Blob({1, 2, 3});
  // A count past the end is clipped, so all three bytes go and the blob is left empty, not null. A
  // start outside the content, as in the two cases after this, changes nothing.
  all.Cut(0, 5);
  EXPECT_FALSE(all.IsNullValue());
  EXPECT_EQ(all.Length(), 0);
  EXPECT_EQ(Content(Blob({1, 2, 3}).Cut(4, 1)), (Bytes{1, 2, 3}));
  EXPECT_EQ(Content(Blob({1, 2, 3}).Cut(-1, 1)), (Bytes{1, 2, 3}));

  const ZrBlob three = Blob({1, 2, 3});
  EXPECT_EQ(three.Search(Blob({2, 3})), 1);
  // 0xFFFF is the answer for a pattern that is not found, and also for a search in a null blob.
  EXPECT_EQ(three.Search(Blob({4})), 0xFFFF);
  EXPECT_EQ(Null().Search(Blob({1})), 0xFFFF);
  // Seek returns a pointer into the body itself and demands that the whole range lies inside it.
  // Two bytes from offset 2 of three are refused, not shortened.
  EXPECT_EQ(three.Seek(2, 1), three.Seek(0, 3) + 2);
  EXPECT_EQ(three.Seek(2, 2), nullptr);
  EXPECT_EQ(three.Seek(-1, 1), nullptr);
  EXPECT_EQ(three.Seek(0, 0), nullptr);

  ZrBlob grown = Blob({1});
  grown.Append(Blob({2, 3}));
  // Source and target are the same body here, so the old bytes must remain readable until they
  // have been copied into the grown one.
  grown += grown;  // its own bytes
  EXPECT_EQ(Content(grown), (Bytes{1, 2, 3, 1, 2, 3}));
  ZrBlob fromNull = Null();
  // Appending a byte turns a null blob into a value, while appending nothing leaves the length as
  // it was.
  fromNull.Append("\x07", 1);
  EXPECT_EQ(Content(fromNull), Bytes{7});
  fromNull.Append("x", 0);
  EXPECT_EQ(fromNull.Length(), 1);

  EXPECT_EQ(Content(Blob({1, 2, 3}).Expand(2)), (Bytes{1, 2}));
  // Expand sets the length in both directions. Only the length and the first old byte are checked,
  // since the test makes no promise about the content of added bytes.
  EXPECT_EQ(Blob({1}).Expand(4).Length(), 4);
  EXPECT_EQ(Content(Blob({1, 2, 3}).Expand(4)).front(), 1);

  ZrBlob resized = Null();
  resized.Resize(0xFFFFFFFFu);  // negative as signed: an empty body
  EXPECT_FALSE(resized.IsNullValue());
  EXPECT_EQ(resized.Length(), 0);
  resized.Resize(2);
  EXPECT_EQ(resized.Length(), 2);

  // The count is clipped to what follows the start: from offset 1 of three bytes only 2 of the 5
  // asked for are left. A start past the end gives an empty blob, and a null source stays null.
  EXPECT_EQ(Content(Blob({1, 2, 3}).CopyFrom(1, 5)), (Bytes{2, 3}));
  EXPECT_EQ(Content(Blob({1, 2, 3}).CopyFrom(0, 3)), (Bytes{1, 2, 3}));
  EXPECT_TRUE(Null().CopyFrom(0, 1).IsNullValue());
  EXPECT_EQ(Blob({1, 2, 3}).CopyFrom(4, 1).Length(), 0);

  ZrBlob target = Blob({0, 0, 0, 0});
  // CopyTo writes the argument's bytes into this blob and never extends it in these cases: from
  // offset 2 of four there is room for 7 and 8, so the 9 is dropped.
  target.CopyTo(Blob({7, 8, 9}), 2, 5);
  EXPECT_EQ(Content(target), (Bytes{0, 0, 7, 8}));
  target.CopyTo(Blob({1}), 5, 1);
  EXPECT_EQ(Content(target), (Bytes{0, 0, 7, 8}));

  ZrBlob set = Null();
  set.SetTo("ab", 2);
  EXPECT_EQ(set.Length(), 2);
}

// Blocks of these sizes are taken but never touched (the system backs them
// only when written), so no test writes gigabytes: every refusal comes
// before a copy.
TEST(Blob, NoBlobOrImageGrowsPastTheSignedLimit) {
  const int32_t tooLong = kZrBlobMaxLength + 1;
  EXPECT_EQ(kZrBlobMaxLength, 0x7FFFFFF7);  // 8 + length fits INT32_MAX

  ZrBlob longest(static_cast<long>(kZrBlobMaxLength));
  ASSERT_EQ(longest.Length(), kZrBlobMaxLength);
  EXPECT_EQ(BlobSizeGet(&longest, 8, 1, 1), 0x7FFFFFFFu);
  longest.Append("x", 1);
  EXPECT_EQ(longest.Length(), kZrBlobMaxLength);
  longest.Append(Blob({1, 2}));
  EXPECT_EQ(longest.Length(), kZrBlobMaxLength);

  EXPECT_EQ(ZrBlob(static_cast<long>(tooLong)).Length(), 0);
  EXPECT_EQ(Content(Blob({1, 2}).Expand(tooLong)), (Bytes{1, 2}));
  ZrBlob resized = Blob({1, 2});
  resized.Resize(static_cast<uint32_t>(tooLong));
  EXPECT_EQ(Content(resized), (Bytes{1, 2}));
  ZrBlob fromNull = Null();
  fromNull.Resize(static_cast<uint32_t>(tooLong));
  EXPECT_EQ(fromNull.Length(), 0);

  // Two blobs whose image would need 2^31 + 12 bytes: no size, nothing stored.
  std::vector<ZrBlob> halves;
  halves.emplace_back(long{1} << 30);
  halves.emplace_back(long{1} << 30);
  ASSERT_EQ(halves[1].Length(), 1 << 30);
  ASSERT_EQ(BlobSizeGet(halves.data(), 8, 1, 2), 0u);
  Bytes image(16, 0xAA);
  EXPECT_EQ(BlobStore(image.data(), halves.data(), 1, 2), 0u);
  EXPECT_EQ(image, Bytes(16, 0xAA));
  EXPECT_EQ(BlobTranslate(image.data(), 1, 16, halves.data(), 8, 0, 2), 0u);
  EXPECT_EQ(image, Bytes(16, 0xAA));
}

// Destroy takes over the source's content and drops the target's own. A source that held a value
// is left empty, a null source stays null, and a blob given to itself must keep its bytes.
TEST(Blob, DestroyMovesTheBody) {
  ZrBlob source = Blob({1, 2});
  ZrBlob target = Blob({9});
  target.Destroy(source);
  EXPECT_EQ(Content(target), (Bytes{1, 2}));
  EXPECT_FALSE(source.IsNullValue());
  EXPECT_EQ(source.Length(), 0);
  ZrBlob null = Null();
  target.Destroy(null);
  EXPECT_TRUE(target.IsNullValue());
  EXPECT_TRUE(null.IsNullValue());
  target = Blob({3});
  target.Destroy(target);
  EXPECT_EQ(Content(target), Bytes{3});
}

TEST(Blob, SetReusesABlockThatIsAtMost128BytesLarger) {
  ZrBlobData body;
  const Bytes hundred(100, 1), ten(10, 2), twoHundred(200, 3);
  body.Set(hundred.data(), 100);
  const char* block = body.Bytes();
  // The block of 100 bytes is 90 larger than the new content, within the limit of 128, so the
  // address stays the same.
  body.Set(ten.data(), 10);
  EXPECT_EQ(body.Bytes(), block);
  EXPECT_EQ(body.Length(), 10);
  EXPECT_EQ(body.Bytes()[0], 2);
  body.Set(twoHundred.data(), 200);
  block = body.Bytes();
  // Now the block of 200 bytes is 190 larger than needed, so it is replaced by another one.
  body.Set(ten.data(), 10);
  EXPECT_NE(body.Bytes(), block);
  EXPECT_EQ(body.Length(), 10);
  body.Set(body.Bytes() + 5, 5);  // from its own bytes
  EXPECT_EQ(body.Length(), 5);
  body.Resize(0);
  // A length of 0 keeps no block, and later calls must cope with the null pointer.
  EXPECT_EQ(body.Bytes(), nullptr);
  body.Resize(3);
  EXPECT_EQ(body.Length(), 3);
  body.Resize(1);
  EXPECT_EQ(body.Length(), 1);
}

// A failed allocation is reported with the size that was asked for, and the blob ends up empty,
// not null. The recorder has to exist before the first failure, although the sizes are read
// through its static function.
TEST(Blob, ExhaustedHeapGoesToTheMemoryHandler) {
  HandlerRecorder recorder;
  zrport::FailNextAllocations(1);
  ZrBlob blob(64L);
  EXPECT_EQ(HandlerRecorder::Sizes(), std::vector<unsigned long>{64});
  EXPECT_FALSE(blob.IsNullValue());
  EXPECT_EQ(blob.Length(), 0);
  zrport::FailNextAllocations(1);
  blob.SetTo("abcd", 4);
  EXPECT_EQ(HandlerRecorder::Sizes().back(), 4u);
  EXPECT_EQ(blob.Length(), 0);
}

TEST(Blob, CompareOfImages) {
  // Starting at -1 shows that the call itself sets the status to 0.
  int status = -1;
  const Bytes shorter = Image({Blob({1, 2})}, 1);
  const Bytes longer = Image({Blob({1, 2, 3})}, 1);
  EXPECT_EQ(BlobCompare(1, 0, shorter.data(), 0, longer.data(), 0, 1, status), -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(BlobCompare(1, 0, longer.data(), 0, shorter.data(), 0, 1, status), 1);
  const Bytes null = Image({Null()}, 1);
  EXPECT_EQ(BlobCompare(1, 0, null.data(), 0, null.data(), 0, 1, status), 0);
  EXPECT_EQ(BlobCompare(1, 0, null.data(), 0, longer.data(), 0, 1, status), -2);
  EXPECT_EQ(BlobCompare(1, 0, longer.data(), 0, null.data(), 0, 1, status), 2);
  // Format 2 and arrays: the second pair decides.
  const Bytes a = Image({Blob({5}), Blob({1, 9})}, 2);
  const Bytes b = Image({Blob({5}), Blob({1, 8, 0})}, 2);
  // The first pair is equal, and in the second 9 against 8 decides before the shorter length of a
  // could count.
  EXPECT_EQ(BlobCompare(2, 0, a.data(), 0, b.data(), 0, 2, status), 1);
  // With lengths given, nothing is read beyond them: the cut second pair
  // compares no bytes and only the lengths decide.
  EXPECT_EQ(BlobCompare(2, 13, a.data(), 13, b.data(), 0, 2, status), -1);
  // Nine bytes end after the first blob (4 + 4 + 1), so the second pair is not compared and the
  // result stays 0. The thirteen bytes above also take in the second length fields, 2 and 3.
  EXPECT_EQ(BlobCompare(2, 9, a.data(), 9, b.data(), 0, 2, status), 0);
  // In memory.
  const ZrBlob left[2] = {Blob({1}), Blob({2})};
  const ZrBlob right[2] = {Blob({1}), Blob({3})};
  EXPECT_EQ(BlobCompare(8, 0, left, 0, right, 0, 2, status), -1);
  // A count of 0 compares nothing and gives equality, although the second elements differ.
  EXPECT_EQ(BlobCompare(8, 0, left, 0, right, 0, 0, status), 0);
}

TEST(Blob, HashOfValuesAndImages) {
  int status = -1;
  const ZrBlob three = Blob({1, 2, 3});
  // The expected key of a value in memory equals its length, whatever the bytes are, whereas the
  // key of an image includes the length field: 4 + 3 = 7. The same blob therefore hashes
  // differently in the two forms, and the hashes must not be mixed.
  EXPECT_EQ(BlobHash(8, 0, &three, 1, status), 3u * kM);
  EXPECT_EQ(status, 0);
  const Bytes image = Image({three}, 1);
  EXPECT_EQ(BlobHash(1, 0, image.data(), 1, status), 7u * kM);
  const Bytes msb = Image({three, Null()}, 2);
  EXPECT_EQ(BlobHash(2, static_cast<uint32_t>(msb.size()), msb.data(), 2, status), (7u ^ 4u) * kM);
  const ZrBlob pair[2] = {Blob({1, 2}), Blob({3, 4})};
  // Both blobs have length 2, and 2 ^ 2 is 0, although their contents differ.
  EXPECT_EQ(BlobHash(8, 0, pair, 2, status), 0u);
}

TEST(Blob, Translate) {
  const ZrBlob source[2] = {Blob({1, 2, 3}), Null()};
  ZrBlob copies[2];
  EXPECT_EQ(BlobTranslate(copies, 8, 0, source, 8, 0, 2), 2 * sizeof(ZrBlob));
  EXPECT_TRUE(copies[0] == source[0]);
  EXPECT_TRUE(copies[1].IsNullValue());

  unsigned char image[32];
  // The filler makes bytes that the call did not write recognisable.
  std::memset(image, 0xEE, sizeof image);
  // The image takes 4 for the total, 4 + 3 for the first blob and 4 for the null one, 15 in all.
  // Loading it again returns the same count of image bytes.
  EXPECT_EQ(BlobTranslate(image, 1, sizeof image, source, 8, 0, 2), 15u);
  ZrBlob loaded[2];
  EXPECT_EQ(BlobTranslate(loaded, 8, 0, image, 1, 15, 2), 15u);
  EXPECT_TRUE(loaded[0] == source[0]);
  EXPECT_TRUE(loaded[1].IsNullValue());

  // A destination smaller than the image is filled and nothing past it.
  std::memset(image, 0xEE, sizeof image);
  EXPECT_EQ(BlobTranslate(image, 1, 6, source, 8, 0, 2), 6u);
  EXPECT_EQ(image[6], 0xEE);

  const Bytes stored = Image({source[0]}, 2);
  unsigned char wide[16];
  std::memset(wide, 0xEE, sizeof wide);
  EXPECT_EQ(BlobTranslate(wide, 1, sizeof wide, stored.data(), 2, 11, 1), 11u);
  EXPECT_EQ(Bytes(wide, wide + 11), stored);  // no change of byte order
  // The 11 image bytes are followed by zeros to the end of the 16-byte destination, which replace
  // the filler.
  EXPECT_EQ(wide[15], 0);
  unsigned char narrow[5];
  EXPECT_EQ(BlobTranslate(narrow, 1, sizeof narrow, stored.data(), 2, 11, 1), 5u);
}

TEST(Blob, BoundedLoadRefusesImagesThatClaimMore) {
  const Bytes image{7, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3};
  ZrBlob blob = Blob({9});
  EXPECT_EQ(BlobLoadBounded(&blob, image.data(), 11, 1, 1), 11);
  EXPECT_EQ(Content(blob), (Bytes{1, 2, 3}));
  // The image claims 7 + 4 = 11 bytes, so a bound of 10 refuses it. The target is set to null and
  // does not keep its earlier content.
  EXPECT_EQ(BlobLoadBounded(&blob, image.data(), 10, 1, 1), -7103);
  EXPECT_TRUE(blob.IsNullValue());
  struct Case { Bytes image; uint32_t count; } bad[] = {
      {{4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 1},          // length -2
      {{4, 0, 0, 0, 5, 0, 0, 0}, 1},                      // length beyond T
      {{0xFF, 0xFF, 0xFF, 0xFF}, 1},                      // negative T
      {{4, 0, 0}, 1},                                     // no T
      {{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},             // second length outside T
      {{4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 2},          // count beyond T
  };
  for (const Case& c : bad) {
    // There is room for as many values as the image is said to hold, so a wrong count is tested
    // against the image and not against the target array.
    std::vector<ZrBlob> blobs(c.count);
    EXPECT_EQ(BlobLoadBounded(blobs.data(), c.image.data(), static_cast<uint32_t>(c.image.size()),
                              1, c.count),
              -7103);
  }
}

TEST(Blob, ConversionsOfTheTypeManager) {
  // Numbers and texts become decimal or plain text with the terminator counted as content, so -42
  // takes four bytes.
  EXPECT_EQ(Content(ZrBlobConversions::FromInt(-42)), (Bytes{'-', '4', '2', 0}));
  EXPECT_EQ(Content(ZrBlobConversions::FromShort(7)), (Bytes{'7', 0}));
  // Ten digits and the terminator.
  EXPECT_EQ(Content(ZrBlobConversions::FromUnsignedLong(4000000000ul)).size(), 11u);
  EXPECT_EQ(Content(ZrBlobConversions::FromDouble(1.5)),
            (Bytes{'1', '.', '5', '0', '0', '0', '0', '0', 0}));
  EXPECT_EQ(Content(ZrBlobConversions::FromText("ab")), (Bytes{'a', 'b', 0}));
  ZrString text("xy");
  EXPECT_EQ(Content(ZrBlobConversions::FromString(text)), (Bytes{'x', 'y', 0}));
  ZrString null;
  null.SetNullValue();
  EXPECT_TRUE(ZrBlobConversions::FromString(null).IsNullValue());

  ZrBlob blob;
  // This image has no leading total: a four-byte length, low byte first, is followed directly by
  // the content. Length -1 again means null.
  const char image[] = {2, 0, 0, 0, 'h', 'i'};
  ZrBlobConversions::SetFromImage(blob, image);
  EXPECT_EQ(Content(blob), (Bytes{'h', 'i'}));
  const char negative[] = {'\xFF', '\xFF', '\xFF', '\xFF'};
  ZrBlobConversions::SetFromImage(blob, negative);
  EXPECT_TRUE(blob.IsNullValue());

  // The bytes need no terminator to be read as a number.
  const ZrBlob number = Blob({'1', '2', '5'});
  EXPECT_EQ(ZrBlobConversions::ToInt(number), 125);
  EXPECT_EQ(ZrBlobConversions::ToShort(number), 125);
  EXPECT_EQ(ZrBlobConversions::ToLong(number), 125L);
  EXPECT_DOUBLE_EQ(ZrBlobConversions::ToDouble(Blob({'2', '.', '5'})), 2.5);
  EXPECT_EQ(ZrBlobConversions::ToInt(Null()), 0);
}

}  // namespace
