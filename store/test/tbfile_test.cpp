// The physical-file layer: header bytes and checks, block placement, growth
// over size-limited parts with their names, the chain checks at opening,
// renaming and copying with rollback, header maintenance and the manager seam.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tbfile.h"
#include "tbinternal.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrimage.h"
#include "zrmemfile.h"

namespace {

// The two stamps in these tests come from here at creation: the header test expects 2024, 5 and 59
// in the first, 2024 and 59 in the second.
const TbStamp kStamp{2024, 5, 17, 13, 45, 59};
const uint32_t kKind = TB_FLAG_BLOCK_FILE | TB_FLAG_SIGNATURE;

// Reads through the same store routine that `with32` below uses to write, so both directions share
// one byte order. There is no bounds check: `at` must leave four bytes in the string.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  LongStore(&value, bytes.data() + at, kZrFormatNative, 1);
  return value;
}

uint16_t Le16(const std::string& bytes, size_t at) {
  uint16_t value = 0;
  ShortStore(&value, bytes.data() + at, kZrFormatNative, 1);
  return value;
}

// Rewrites the header of a part through `change`, with a correct checksum.
template <typename Change>
void PatchHeader(const std::string& path, Change change) {
  // The ASSERTs leave just this helper, not the test that called it. After a failed decode or
  // encode the part keeps its old bytes and the calling test goes on.
  std::string bytes = ReadFile(path);
  TbHeader header;
  ASSERT_EQ(TbDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
  change(header);
  std::vector<unsigned char> area(TB_HEADER_AREA);
  ASSERT_EQ(TbEncodeHeader(header, area.data(), TB_HEADER_AREA), 0);
  // Replaces exactly the header area and leaves the blocks behind it alone, so a patched part
  // still has its data and its length.
  bytes.replace(0, TB_HEADER_AREA, reinterpret_cast<const char*>(area.data()), TB_HEADER_AREA);
  WriteFile(path, bytes);
}

// Each test gets its own directory, so fixed names such as "objects.dat" never meet between tests.
// The fixture holds no handles: a test has to end each one itself, through Close or a call that
// gives the handle up, such as TbRename, TbCopy or TbDelete.
class TbFile : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "objects.dat") const { return dir_ / name; }
  // A failed creation is recorded with EXPECT, so the test runs on with whatever handle came back.
  // Tests that would then dereference it check for null first. A limit of -1 means one part
  // without a size limit.
  tbh_t* Create(uint32_t blockSize = 512, int32_t limitMB = -1, uint32_t version = 3,
                const std::string& name = "objects.dat", uint32_t flags = kKind) {
    tbh_t* tbh = nullptr;
    int result = TbCreate(Path(name).c_str(), BKS_READ | BKS_WRITE, blockSize, flags, limitMB, version, kStamp,
                          nullptr, tbh);
    EXPECT_EQ(result, 0);
    return tbh;
  }
  // Returns the raw code because many tests expect a refusal, and a manager can make a successful
  // open return a positive number. The block size and flags that TbOpen reports are dropped here.
  int Open(tbh_t*& tbh, const std::string& name = "objects.dat", FileTransactionManager* manager = nullptr) {
    uint32_t blockSize = 0, flags = 0;
    return TbOpen(Path(name).c_str(), BKS_READ | BKS_WRITE, blockSize, flags, manager, tbh);
  }
  void Grow(tbh_t* tbh, uint32_t count) {
    // Growth must start right behind the last block. Blocks count from 1, so a file of 3 blocks
    // grows from position 4, and an empty one from 1.
    uint32_t position = tbh->totalBlocks + 1;
    ASSERT_EQ(_TbGrow(tbh, position, count), 0);
  }
  void Close(tbh_t*& tbh) { ASSERT_EQ(TbClose(tbh), 0); }

  TempDir dir_;
};

TEST_F(TbFile, HeaderBytesFieldByField) {
  tbh_t* tbh = Create(256);
  Close(tbh);
  std::string bytes = ReadFile(Path());
  ASSERT_EQ(bytes.size(), 512u);  // the header area of block size 256
  // The fixed fields take 34 bytes and each name has a two-byte length in front, which makes 38.
  // With 12 bytes for the own name and 1 for the empty next name, the stamps start at 51. Each
  // stamp takes 7 bytes, so the second starts at 58, the checksum at 65 and the zero filling at
  // 69.
  const uint32_t p = 38 + 12 + 1;   // "objects.dat" and its zero, an empty next name
  struct Field { size_t offset; int size; uint32_t value; } fields[] = {
      {0, 2, 0},                         {2, 4, 3},
      {6, 4, 0xA049},                    {10, 4, 0},
      {14, 4, 256},                      {18, 4, 256},
      {22, 4, 0xD8CFCDDC},               {26, 4, 1},
      {30, 4, 0xFFFFFFFF},               {34, 2, 12},
      {48, 2, 1},                        {50, 1, 0},
      {p, 2, 2024},                      {p + 2, 1, 5},
      {p + 6, 1, 59},                    {p + 7, 2, 2024},
      {p + 13, 1, 59},
  };
  for (const Field& f : fields) {
    uint32_t value = f.size == 4 ? Le32(bytes, f.offset)
                     : f.size == 2 ? Le16(bytes, f.offset)
                                   : static_cast<unsigned char>(bytes[f.offset]);
    EXPECT_EQ(value, f.value) << "offset " << f.offset;
  }
  // The explicit length keeps the zero in the expected string. Built from the literal alone it
  // would end after 11 characters and miss the stored terminator.
  EXPECT_EQ(bytes.substr(36, 12), std::string("objects.dat\0", 12));
  // The sum covers all bytes in front of its own field, here 0 to 64, so names and stamps are
  // protected too.
  EXPECT_EQ(Le32(bytes, p + 14),
            CalcCheckSum(reinterpret_cast<const unsigned char*>(bytes.data()), p + 14, nullptr));
  EXPECT_EQ(bytes.substr(p + 18), std::string(512 - p - 18, '\0'));
}

TEST_F(TbFile, DataBlocksFollowTheHeaderArea) {
  // The header area is one block but at least 512 bytes: two blocks of 256, one of 512 or 4096,
  // and 256 blocks of 2 bytes.
  struct Case { uint32_t blockSize; uint32_t headerBlocks; } cases[] = {{256, 2}, {512, 1}, {4096, 1}, {2, 256}};
  for (const Case& c : cases) {
    std::string name = "b" + std::to_string(c.blockSize) + ".dat";
    tbh_t* tbh = Create(c.blockSize, -1, 3, name);
    ASSERT_NE(tbh, nullptr);
    EXPECT_EQ(tb::HeaderBlocks(tbh), c.headerBlocks);
    Grow(tbh, 2);
    std::string block(c.blockSize, 'a');
    block += std::string(c.blockSize, 'b');
    EXPECT_EQ(TbWrite(tbh, 1, 2, block.data(), nullptr), 0);
    // A write leaves the position behind its last block: starting at 1 with two blocks gives 3.
    EXPECT_EQ(tbh->position, 3u);
    Close(tbh);
    std::string bytes = ReadFile(Path(name));
    uint32_t area = c.blockSize > 512 ? c.blockSize : 512;
    ASSERT_EQ(bytes.size(), area + 2 * c.blockSize) << c.blockSize;
    EXPECT_EQ(bytes.substr(area), block) << c.blockSize;
  }
}

TEST_F(TbFile, RangesAtAndBeyondTheEnd) {
  tbh_t* tbh = Create(512);
  Grow(tbh, 3);
  char buffer[4 * 512];
  EXPECT_EQ(TbRead(tbh, 4, 1, buffer, nullptr), BKS_END_OF_FILE);  // total + 1: not -398
  // Block 3 exists but block 4 does not. A run that starts inside the file and ends beyond it is
  // refused like one that starts beyond it.
  EXPECT_EQ(TbRead(tbh, 3, 2, buffer, nullptr), BKS_END_OF_FILE);
  EXPECT_EQ(TbRead(tbh, 0, 1, buffer, nullptr), BKS_BLOCK_ZERO);
  EXPECT_EQ(TbRead(tbh, 1, 3, buffer, nullptr), 0);

  TestConfig config;
  config.Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  // Static because the callback is a plain function pointer, so its lambda cannot capture a local
  // variable.
  static std::string asserted;
  SetFatalErrorCallback([](const char* expression, const char* file, int line) {
    asserted = std::string(expression) + "|" + file + "|" + std::to_string(line);
  });
  // Positioning on the block behind the end is reported through the fatal error callback and also
  // returned as a code. The call does come back here, which lets the test compare both.
  EXPECT_EQ(__tbpos(tbh, 4, 1), BKS_AT_END);
  EXPECT_EQ(asserted,
            "0 && \"__tbpos to end of file no longer supported. Use _TbGrow before writing.\"|src\\_trbblk|858");
  EXPECT_EQ(__tbpos(tbh, 2, 1), 1);
  EXPECT_EQ(tbh->position, 2u);
  // The callback is process-wide, so it is removed before the next test can run into it.
  SetFatalErrorCallback(nullptr);

  uint32_t position = 2;
  // Growing from the middle is refused, but the position is still corrected to the one that would
  // work: 3 blocks, so 4.
  EXPECT_EQ(_TbGrow(tbh, position, 1), BKS_NOT_AT_END);
  EXPECT_EQ(position, 4u);
  Close(tbh);
}

TEST_F(TbFile, NamesTooLongForTheHeaderAreRefusedBeforeAnythingIsWritten) {
  // Both names share 256 bytes, terminators included. An empty next name still costs one byte,
  // which leaves 254 characters for the own name.
  std::string fits(254, 'n');  // L1 255 + L2 1 = 256
  tbh_t* tbh = Create(512, -1, 3, fits);
  ASSERT_NE(tbh, nullptr);
  Close(tbh);
  std::string tooLong(255, 'n');  // 257
  tbh = nullptr;
  EXPECT_EQ(TbCreate(Path(tooLong).c_str(), BKS_READ | BKS_WRITE, 512, kKind, -1, 3, kStamp, nullptr, tbh),
            BKS_NAME_TOO_LONG);
  EXPECT_EQ(tbh, nullptr);
  EXPECT_NE(bksaccess(Path(tooLong).c_str(), 0), 0);  // no file was made

  TbHeader header{};
  header.version = 3;
  header.blockSize = 512;
  std::memset(header.name, 'a', 200);
  std::memset(header.nextName, 'b', 56);  // 201 + 57 = 258
  // The pattern shows whether the encoder touched its output. The length check has to come before
  // the first store, so a refused header leaves the caller's buffer as it was.
  unsigned char area[512];
  std::memset(area, 0x77, sizeof area);
  EXPECT_EQ(TbEncodeHeader(header, area, sizeof area), BKS_NAME_TOO_LONG);
  EXPECT_EQ(area[0], 0x77);
}

TEST_F(TbFile, FlippedNameOrStampBytesFailTheChecksum) {
  tbh_t* tbh = Create(512);
  Close(tbh);
  const std::string good = ReadFile(Path());
  const size_t p = 51;
  // The first and last letter of the name, then the first and last byte of each stamp. None of
  // these is a length or a terminator, so the header stays well formed and the checksum alone has
  // to catch the change.
  for (size_t offset : {size_t(36), size_t(46), p, p + 6, p + 7, p + 13}) {
    std::string bad = good;
    bad[offset] ^= 0x01;
    WriteFile(Path(), bad);
    EXPECT_EQ(Open(tbh), BKS_HEADER_CHECKSUM) << offset;
    EXPECT_EQ(tbh, nullptr);
  }
  WriteFile(Path(), good);
  ASSERT_EQ(Open(tbh), 0);
  Close(tbh);
}

TEST_F(TbFile, MalformedHeadersAreNoBlockFiles) {
  tbh_t* tbh = Create(512);
  Close(tbh);
  const std::string good = ReadFile(Path());
  // These edits leave the old checksum in place, yet the expected code is BKS_NOT_BLOCK_FILE and
  // not BKS_HEADER_CHECKSUM. The structure is therefore judged before the checksum, and swapping
  // the two checks would break this test.
  auto with16 = [&](size_t offset, uint16_t value) {
    std::string bytes = good;
    ShortStore(&bytes[offset], &value, kZrFormatNative, 1);
    return bytes;
  };
  auto with32 = [&](size_t offset, uint32_t value) {
    std::string bytes = good;
    LongStore(&bytes[offset], &value, kZrFormatNative, 1);
    return bytes;
  };
  std::string noTerminator = good;
  noTerminator[47] = 'x';  // where the own name's zero is
  // Offset 40 lies inside "objects", so the name would end after 4 characters while its stored
  // length still says 12.
  std::string earlyZero = good;
  earlyZero[40] = 0;
  // A length counts the terminator, so 0 is invalid even for an empty name. 300 exceeds the 256
  // bytes by itself, while 250 does so together with the 12 of the own name.
  const std::string cases[] = {
      with16(34, 0),   with16(34, 300),  with16(48, 0),  with16(48, 250),  // lengths
      noTerminator,    earlyZero,                                         // terminators
      with32(14, 0),   with32(14, 768),  with32(14, 65536), with32(2, 7),  // block size, version
  };
  for (const std::string& bytes : cases) {
    WriteFile(Path(), bytes);
    EXPECT_EQ(Open(tbh), BKS_NOT_BLOCK_FILE);
  }
}

TEST_F(TbFile, LimitedFilesGrowOverNamedParts) {
  tbh_t* tbh = Create(512, 1);
  // 1 MB holds 2048 blocks of 512 bytes, and the header area takes one of them.
  EXPECT_EQ(tbh->blocksPerPart, 2047);
  EXPECT_EQ(tbh->limitMB, 1);
  // Ten full parts and one more block, which forces an eleventh part and takes the names past the
  // step from one digit to two.
  Grow(tbh, 2047 * 10 + 1);
  ASSERT_EQ(tbh->partCount, 11);
  const char* names[] = {"objects.dat", "objects.da1", "objects.da2", "objects.da3", "objects.da4", "objects.da5",
                         "objects.da6", "objects.da7", "objects.da8", "objects.da9", "objects.d10"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(tbh->parts[i]->path, Path(names[i]));
    EXPECT_EQ(tbh->parts[i]->firstBlock, 1u + 2047u * i);
    // The last block is the part's capacity, not its fill: part 10 holds one block, number 20471,
    // but its range runs to 22517.
    EXPECT_EQ(tbh->parts[i]->lastBlock, 2047u * (i + 1));
  }
  // A run across a part border lands in both files.
  std::string run(512, 'L');
  run += std::string(512, 'R');
  // Block 2047 is the last of part 0 and 2048 the first of part 1, so this single call has to be
  // split into two physical writes.
  EXPECT_EQ(TbWrite(tbh, 2047, 2, run.data(), nullptr), 0);
  Close(tbh);
  EXPECT_EQ(ReadFile(Path("objects.dat")).size(), 2048u * 512);
  EXPECT_EQ(ReadFile(Path("objects.dat")).substr(2047 * 512), std::string(512, 'L'));
  EXPECT_EQ(ReadFile(Path("objects.da1")).substr(512, 512), std::string(512, 'R'));
  std::string part5 = ReadFile(Path("objects.da5"));
  // A later part carries the continuation bit and not the first-part bit. Opening relies on this
  // to refuse such a part as a file of its own.
  EXPECT_EQ(Le32(part5, 6) & (TB_FLAG_CONTINUATION | TB_FLAG_FIRST_PART), TB_FLAG_CONTINUATION);
  EXPECT_EQ(part5.substr(36, 12), std::string("objects.da5\0", 12));
  EXPECT_EQ(part5.substr(50, 12), std::string("objects.da6\0", 12));

  ASSERT_EQ(Open(tbh), 0);
  EXPECT_EQ(tbh->partCount, 11);
  char back[1024];
  EXPECT_EQ(TbRead(tbh, 2047, 2, back, nullptr), 0);
  EXPECT_EQ(std::string(back, 1024), run);
  TbStatusInfo status;
  EXPECT_EQ(TbStatus(tbh, status), 0);
  EXPECT_EQ(status.totalBlocks, 20471u);
  EXPECT_EQ(status.partCount, 11);
  EXPECT_EQ(status.headerSize, 512u);
  EXPECT_TRUE(status.created == kStamp);
  EXPECT_EQ(TbDelete(tbh), 0);
  for (const char* name : names) EXPECT_NE(bksaccess(Path(name).c_str(), 0), 0) << name;
}

TEST_F(TbFile, AnUnlimitedFileStaysOnePart) {
  tbh_t* tbh = Create(512);
  Grow(tbh, 5000);
  Grow(tbh, 5000);
  EXPECT_EQ(tbh->partCount, 1);
  // The 10000 blocks plus one block of header area.
  EXPECT_EQ(ReadFile(Path()).size(), 10001u * 512);
  Close(tbh);
}

TEST_F(TbFile, TheNamingRule) {
  // The number grows from the right and takes over letters of the extension as it needs digits:
  // da9 becomes d10, and d99 becomes 100. An extension shorter than three characters is filled
  // with underscores, so "x" becomes "x_1" and a missing one "__1".
  struct Case { const char* path; const char* next; } cases[] = {
      {"objects.dat", "objects.da1"}, {"objects.da9", "objects.d10"}, {"objects.d99", "objects.100"},
      {"objects.d10", "objects.d11"}, {"objects", "objects.__1"},      {"objects.x", "objects.x_1"},
  };
  for (const Case& c : cases) {
    char out[BKS_MAX_PATH];
    EXPECT_EQ(tb::NextPartPath(Path(c.path).c_str(), out), 0);
    EXPECT_EQ(std::string(out), Path(c.next));
    EXPECT_TRUE(tb::IsNextPartName(Path(c.path).c_str(), c.next));
  }
  char out[BKS_MAX_PATH];
  // After 999 no three-character extension is left, so the parts cannot go on.
  EXPECT_EQ(tb::NextPartPath(Path("objects.999").c_str(), out), BKS_LIMIT_TOO_SMALL);
  WriteFile(Path("objects.da1"), "");
  EXPECT_EQ(tb::NextPartPath(Path("objects.dat").c_str(), out), 0);
  EXPECT_EQ(std::string(out), Path("objects.da2"));  // an existing name is skipped

  // A stored next name has to keep the stem and carry a higher number, though gaps are fine.
  // Refusing equal and lower numbers means that a chain can never lead back to an earlier part;
  // refusing separators keeps it in the same directory.
  const std::string current = Path("objects.da3");
  struct Name { const char* name; bool allowed; } names[] = {
      {"objects.da4", true}, {"objects.da9", true}, {"objects.d42", true}, {"objects.999", true},
      {"objects.da3", false}, {"objects.da1", false}, {"objects.xyz", false}, {"other.da4", false},
      {"../x", false}, {"a/objects.da4", false}, {"objects.da4\\", false}, {".", false}, {"..", false},
      {"objects.da4x", false}, {"objects.1000", false},
  };
  for (const Name& n : names) EXPECT_EQ(tb::IsNextPartName(current.c_str(), n.name), n.allowed) << n.name;
}

TEST_F(TbFile, CraftedNextNamesAreRefused) {
  tbh_t* tbh = Create(512, 1);
  Grow(tbh, 2048);
  Close(tbh);
  WriteFile(Path("x"), "outside");
  for (const char* name : {"../x", "objects.xyz", "x", "..", "/etc/passwd"}) {
    // PatchHeader stores a matching checksum, so the refusal must come from the check of the name
    // itself.
    PatchHeader(Path(), [&](TbHeader& h) { std::snprintf(h.nextName, sizeof h.nextName, "%s", name); });
    EXPECT_EQ(Open(tbh), BKS_NOT_BLOCK_FILE) << name;
  }
  // Skipped numbers are allowed.
  ASSERT_EQ(bksrename(Path("objects.da1").c_str(), Path("objects.da7").c_str()), 0);
  // The renamed part still has "objects.da1" as its own name inside its header. That the file
  // opens shows that this stored name is not compared with the name on disk.
  PatchHeader(Path(), [](TbHeader& h) { std::strcpy(h.nextName, "objects.da7"); });
  ASSERT_EQ(Open(tbh), 0);
  EXPECT_EQ(tbh->partCount, 2);
  Close(tbh);
  EXPECT_EQ(ReadFile(Path("x")), "outside");
}

TEST_F(TbFile, ChainedPartsMustContinueTheFile) {
  tbh_t* tbh = Create(512, 1);
  Grow(tbh, 2048);
  Close(tbh);
  const std::string part1 = ReadFile(Path("objects.da1"));
  // Part 0 ends at block 2047 and holds 2047 blocks, so part 1 has to start at 2048 with room for
  // at least as many. Starting at 2049 leaves a gap, ending at 2053 gives 6 blocks, and ending at
  // 2047 gives none.
  struct Case { void (*change)(TbHeader&); int error; } cases[] = {
      {[](TbHeader& h) { h.firstBlock = 2049; }, BKS_PART_NUMBERING},
      {[](TbHeader& h) { h.lastBlock = 2048 + 5; }, BKS_PART_NUMBERING},  // fewer blocks than part 0
      {[](TbHeader& h) { h.lastBlock = TB_NO_LIMIT; }, BKS_PART_NUMBERING},
      {[](TbHeader& h) { h.lastBlock = 2047; }, BKS_PART_NUMBERING},
      {[](TbHeader& h) { h.flags |= 0x4; }, BKS_PART_FLAGS},
      {[](TbHeader& h) { h.flags &= ~TB_FLAG_CONTINUATION; }, BKS_NOT_BLOCK_FILE},
      {[](TbHeader& h) { h.blockSize = 1024; h.headerExtra = 0; }, BKS_PART_BLOCK_SIZE},
      {[](TbHeader& h) { h.flags |= TB_FLAG_RECOVERY | TB_FLAG_FIRST_PART; }, 0},  // hidden bits may differ
  };
  for (const auto& c : cases) {
    // Restores the untouched part first, so that one case cannot leave its change behind for the
    // next.
    WriteFile(Path("objects.da1"), part1);
    PatchHeader(Path("objects.da1"), c.change);
    EXPECT_EQ(Open(tbh), c.error);
    if (tbh != nullptr) Close(tbh);
  }
  // A continuation part is no file of its own.
  WriteFile(Path("objects.da1"), part1);
  ASSERT_EQ(bksrename(Path("objects.da1").c_str(), Path("alone.dat").c_str()), 0);
  EXPECT_EQ(Open(tbh, "alone.dat"), BKS_NOT_BLOCK_FILE);
}

// Part 0 holds the blocks from 1 on. A header numbered otherwise made every
// read split its run into pieces of no blocks, for ever.
TEST_F(TbFile, PartZeroMustStartTheNumbering) {
  tbh_t* tbh = Create(512);
  Grow(tbh, 4);
  Close(tbh);
  const std::string good = ReadFile(Path());
  // Refused are a start other than 1 and the range 1 to 0, which holds no blocks. The range 1 to 1
  // is accepted although four blocks were written, and block 1 must then be readable.
  struct Case { uint32_t first, last; int error; } cases[] = {
      {525, 0, BKS_PART_NUMBERING}, {1, 0, BKS_PART_NUMBERING}, {2, TB_NO_LIMIT, BKS_PART_NUMBERING},
      {0, TB_NO_LIMIT, BKS_PART_NUMBERING}, {3, 10, BKS_PART_NUMBERING},
      {1, 1, 0}, {1, TB_NO_LIMIT, 0},
  };
  for (const Case& c : cases) {
    WriteFile(Path(), good);
    PatchHeader(Path(), [&](TbHeader& h) { h.firstBlock = c.first; h.lastBlock = c.last; });
    EXPECT_EQ(Open(tbh), c.error) << c.first << " " << c.last;
    if (tbh == nullptr) continue;
    char block[512];
    if (c.error == 0) {
      EXPECT_EQ(TbRead(tbh, 1, 1, block, nullptr), 0);
    }
    Close(tbh);
  }
}

TEST_F(TbFile, RenameMovesEveryPartAndRollsBackAFailedOne) {
  tbh_t* tbh = Create(512, 1);
  Grow(tbh, 2048);
  Close(tbh);
  ASSERT_EQ(Open(tbh), 0);
  bksport::FailCall(bksport::Call::kWrite, 1, EIO);  // part 0's header, after its move
  EXPECT_EQ(TbRename(tbh, Path("moved.dat").c_str()), BKS_DEVICE_FAILURE);
  // A failed rename also closes the file and clears the handle, so the test has to open it again.
  // That open also proves that the moved-back part 0 and its link to part 1 still work.
  EXPECT_EQ(tbh, nullptr);
  EXPECT_EQ(bksaccess(Path("objects.dat").c_str(), 0), 0);  // moved back
  EXPECT_NE(bksaccess(Path("moved.dat").c_str(), 0), 0);
  EXPECT_EQ(bksaccess(Path("objects.da1").c_str(), 0), 0);

  ASSERT_EQ(Open(tbh), 0);
  EXPECT_EQ(TbRename(tbh, Path("moved.dat").c_str()), 0);
  EXPECT_NE(bksaccess(Path("objects.dat").c_str(), 0), 0);
  EXPECT_NE(bksaccess(Path("objects.da1").c_str(), 0), 0);
  std::string head = ReadFile(Path("moved.dat"));
  EXPECT_EQ(head.substr(36, 10), std::string("moved.dat\0", 10));
  // Names are packed without gaps, so the shorter own name moves the next one: 36 + 10 + 2 bytes
  // of length gives 48, where "objects.dat" gave 50.
  EXPECT_EQ(head.substr(48, 10), std::string("moved.da1\0", 10));
  ASSERT_EQ(Open(tbh, "moved.dat"), 0);
  EXPECT_EQ(tbh->partCount, 2);

  // Copying ends the handle just as renaming does, which is why the next Open needs no Close. The
  // source files stay usable under their old names.
  EXPECT_EQ(TbCopy(tbh, Path("copy.dat").c_str()), 0);
  ASSERT_EQ(Open(tbh, "copy.dat"), 0);
  EXPECT_EQ(tbh->partCount, 2);
  Close(tbh);
  ASSERT_EQ(Open(tbh, "moved.dat"), 0);
  Close(tbh);

  ASSERT_EQ(Open(tbh, "moved.dat"), 0);
  // Writes: part 0 copied, its header, part 1 copied, its header.
  bksport::FailCall(bksport::Call::kWrite, 4, EIO);
  EXPECT_EQ(TbCopy(tbh, Path("second.dat").c_str()), BKS_DEVICE_FAILURE);
  EXPECT_EQ(bksaccess(Path("second.dat").c_str(), 0), 0);  // part 0 stays copied
  EXPECT_NE(bksaccess(Path("second.da1").c_str(), 0), 0);  // the failed copy is deleted
}

TEST_F(TbFile, CreationRefusalsAndMappedCodes) {
  tbh_t* tbh = nullptr;
  // Each row has one wrong argument. A limit of -1 means none, so -2 and 0 test both sides of it
  // and get different codes.
  struct Case { const char* name; int32_t mode; uint32_t blockSize; int32_t limit; int error; } cases[] = {
      {"missing/objects.dat", BKS_READ | BKS_WRITE, 512, -1, BKS_NOT_DIRECTORY},
      {"a.dat", 0, 512, -1, BKS_NO_ACCESS_MODE},
      {"a.dat", BKS_READ | BKS_WRITE, 512, -2, BKS_NOT_AT_END},
      {"a.dat", BKS_READ | BKS_WRITE, 0, -1, BKS_NOT_BLOCK_FILE},
      {"a.dat", BKS_READ | BKS_WRITE, 100, -1, BKS_NOT_BLOCK_FILE},
      {"a.dat", BKS_READ | BKS_WRITE, 512, 0, BKS_LIMIT_TOO_SMALL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TbCreate(Path(c.name).c_str(), c.mode, c.blockSize, kKind, c.limit, 3, kStamp, nullptr, tbh), c.error)
        << c.name << " " << c.blockSize;
    EXPECT_EQ(tbh, nullptr);
  }
  tbh = Create();
  Close(tbh);
  EXPECT_EQ(TbCreate(Path().c_str(), BKS_READ | BKS_WRITE, 512, kKind, -1, 3, kStamp, nullptr, tbh), BKS_FILE_EXISTS);
  // No file is open at this point, and both calls have to answer that with a code.
  EXPECT_EQ(TbClose(tbh), BKS_NOT_FOUND);
  EXPECT_EQ(TbDelete(tbh), BKS_NOT_FOUND);
  uint32_t size = 0, flags = 0;
  // A sharing mode alone asks for neither reading nor writing, so it does not count as an access
  // mode.
  EXPECT_EQ(TbOpen(Path().c_str(), BKS_DENY_NONE, size, flags, nullptr, tbh), BKS_NO_ACCESS_MODE);
}

TEST_F(TbFile, OldVersionsAndTheKindTest) {
  tbh_t* tbh = Create(512, -1, 0, "old.dat", kKind | 0x50);
  Close(tbh);
  std::string old = ReadFile(Path("old.dat"));
  // Version 0 has its own layout: 16 bits of flags at 0, the block size at 2 and the signature at
  // 10. The written bit is stored in the file but kept out of the flags that TbOpen reports below.
  EXPECT_EQ(Le16(old, 0), kKind | 0x50 | TB_FLAG_WRITTEN);
  EXPECT_EQ(Le32(old, 2), 512u);
  EXPECT_EQ(Le32(old, 6), 0u);
  EXPECT_EQ(Le32(old, 10), TB_SIGNATURE);
  uint32_t size = 0, flags = 0;
  ASSERT_EQ(TbOpen(Path("old.dat").c_str(), BKS_READ, size, flags, nullptr, tbh), 0);
  EXPECT_EQ(tbh->version, 0u);
  EXPECT_EQ(tbh->blocksPerPart, -1);
  EXPECT_EQ(flags, kKind | 0x50u);
  Close(tbh);

  tbh = Create(512, -1, 2, "two.dat");
  Close(tbh);
  std::string two = ReadFile(Path("two.dat"));
  // The names end at 38 + 8 + 1 = 47, and a version 2 header has nothing behind them. Its stamps
  // therefore read as empty, and no checksum guards it.
  EXPECT_EQ(two.substr(38 + 8 + 1), std::string(512 - 47, '\0'));  // no stamps, no checksum
  ASSERT_EQ(Open(tbh, "two.dat"), 0);
  EXPECT_TRUE(tbh->created.IsEmpty());
  EXPECT_TRUE(TbGetModificationStamp(tbh).IsEmpty());
  Close(tbh);

  struct Case { std::string name; int result; } cases[] = {
      {"old.dat", 0}, {"two.dat", 0}, {"missing", BKS_NOT_FOUND}, {"plain", BKS_NOT_BLOCK_FILE},
      {"badsig.dat", BKS_NOT_BLOCK_FILE}, {"nokind.dat", BKS_NOT_BLOCK_FILE},
  };
  // Longer than a 512-byte header area, so the refusal comes from the content and not from a short
  // read.
  WriteFile(Path("plain"), std::string(600, 'p'));
  WriteFile(Path("badsig.dat"), two);
  PatchHeader(Path("badsig.dat"), [](TbHeader& h) { h.signature = 1; });
  WriteFile(Path("nokind.dat"), two);
  PatchHeader(Path("nokind.dat"), [](TbHeader& h) { h.flags &= ~TB_FLAG_BLOCK_FILE; });
  for (const Case& c : cases) {
    EXPECT_EQ(TbTestHeader(Path(c.name).c_str(), flags), c.result) << c.name;
    // The flags double as an answer: they are nonzero exactly when the test of the header
    // succeeded, and cleared on failure.
    EXPECT_EQ(flags != 0, c.result == 0) << c.name;
  }
}

TEST_F(TbFile, HeaderMaintenance) {
  tbh_t* tbh = Create(512, -1, 2);
  Grow(tbh, 10);
  EXPECT_EQ(TbEnableRecovery(tbh, 0), BKS_VERSION_TOO_OLD);
  EXPECT_EQ(TbSetFileSizeLimit(tbh, 0), BKS_LIMIT_TOO_SMALL);
  // Setting a limit also lifts the version 2 header to version 3. This is why converting it
  // afterwards reports that it is already done, and why recovery can now be enabled.
  EXPECT_EQ(TbSetFileSizeLimit(tbh, 1), 0);
  EXPECT_EQ(tbh->version, 3u);
  EXPECT_EQ(tbh->blocksPerPart, 2047);
  EXPECT_EQ(TbConvertHeader(tbh, kStamp), BKS_ALREADY_CONVERTED);
  // The argument works the other way round from what the name suggests: 0 sets the bit and 1
  // clears it. TbControlCompleteMarker below does the same.
  EXPECT_EQ(TbEnableRecovery(tbh, 0), 0);
  // Read from disk while the handle is still open, so the header has to be written by the call
  // itself and not at closing.
  EXPECT_EQ(Le32(ReadFile(Path()), 6) & TB_FLAG_RECOVERY, TB_FLAG_RECOVERY);
  EXPECT_EQ(TbEnableRecovery(tbh, 1), 0);
  EXPECT_EQ(Le32(ReadFile(Path()), 6) & TB_FLAG_RECOVERY, 0u);
  // 10 + 2047 = 2057 blocks, 10 more than one part holds. From here on a new limit and a
  // truncation are refused, since both work on a single part.
  Grow(tbh, 2047);
  EXPECT_EQ(tbh->partCount, 2);
  EXPECT_EQ(TbSetFileSizeLimit(tbh, 4), BKS_SINGLE_PART);
  EXPECT_EQ(TbTruncate(tbh, 3), BKS_SINGLE_PART);
  const TbStamp later{2025, 1, 2, 3, 4, 5};
  EXPECT_EQ(TbSetModificationStamp(tbh, later), 0);
  EXPECT_EQ(TbControlCompleteMarker(tbh, 0), 0);
  // The stamp and the complete marker have to reach the header of each part, not just that of part
  // 0.
  for (const char* name : {"objects.dat", "objects.da1"}) {
    std::string bytes = ReadFile(Path(name));
    TbHeader header;
    ASSERT_EQ(TbDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
    EXPECT_TRUE(header.modified == later) << name;
    EXPECT_EQ(header.flags & TB_FLAG_COMPLETE, TB_FLAG_COMPLETE) << name;
  }
  EXPECT_EQ(TbControlCompleteMarker(tbh, 1), 0);
  EXPECT_EQ(Le32(ReadFile(Path("objects.da1")), 6) & TB_FLAG_COMPLETE, 0u);
  Close(tbh);

  // Conversion of an old file: stamps, the one-file bit for low byte 0x59.
  tbh = Create(512, -1, 0, "conv.dat", 0x58);
  Grow(tbh, 4);
  // Reports success but stores nothing, as old headers have no place for a stamp. The check at the
  // end finds the stamp of the conversion and not `later`.
  EXPECT_EQ(TbSetModificationStamp(tbh, later), 0);  // nothing below version 3
  EXPECT_EQ(TbConvertHeader(tbh, kStamp), 0);
  EXPECT_EQ(tbh->version, 3u);
  EXPECT_TRUE(tbh->created == kStamp);
  EXPECT_EQ(TbTruncate(tbh, 2), 0);
  Close(tbh);
  std::string bytes = ReadFile(Path("conv.dat"));
  // Two blocks left by the truncation and the header area.
  EXPECT_EQ(bytes.size(), 3u * 512);
  TbHeader header;
  ASSERT_EQ(TbDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
  EXPECT_EQ(header.flags, 0x59u | TB_FLAG_SINGLE_FILE | TB_FLAG_VERSION2 | TB_FLAG_FIRST_PART);
  EXPECT_STREQ(header.name, "conv.dat");
  EXPECT_TRUE(header.modified == kStamp);
}

// Records what reaches the transaction and does no file access of its own. Reading does not move
// the position, so any change of it during a read comes from the block-file layer.
class FakeTransaction : public FileTransaction {
 public:
  int Read(uint32_t first, uint32_t count, void*, ZrTransactionContext*) override {
    // Packs a run into one number: 2 blocks from block 3 become 3002.
    reads.push_back(first * 1000 + count);
    return 0;
  }
  int Write(uint32_t, uint32_t, const void*, ZrTransactionContext*) override { return -2612; }
  int CheckRange(uint32_t, uint32_t) override { return 0; }
  int Grow(uint32_t& position, uint32_t count) override {
    // The parameter hides the member of the same name, so growing moves the caller's position and
    // leaves the one of the transaction alone.
    position += count;
    return 0;
  }
  uint32_t GetPosition() override { return position; }
  void SetPosition(uint32_t p) override { position = p; }
  void SetCallback(TransactionCallback*) override {}
  FileTransactionManager* Manager() override { return manager; }

  std::vector<uint32_t> reads;
  uint32_t position = 7;
  FileTransactionManager* manager = nullptr;
};

class FakeManager : public FileTransactionManager {
 public:
  int Open(tbh_t* tbh, int granularity) override {
    granularities.push_back(granularity);
    // The handle just borrows the transaction, which is a member of the manager, so the manager
    // has to outlive the file. A negative answer attaches nothing.
    if (answer >= 0) tbh->transaction = &file;
    return answer;
  }
  int Close(tbh_t* tbh) override {
    ++closes;
    tbh->transaction = nullptr;
    return 0;
  }
  FakeManager() { file.manager = this; }
  FakeTransaction file;
  int answer = 0;
  int closes = 0;
  std::vector<int> granularities;
};

TEST_F(TbFile, AManagerTakesTheBlocksOfItsFiles) {
  FakeManager manager;
  tbh_t* tbh = nullptr;
  ASSERT_EQ(TbCreate(Path().c_str(), BKS_READ | BKS_WRITE, 512, kKind, -1, 3, kStamp, &manager, tbh), 0);
  EXPECT_EQ(tbh->openCount, 1u);
  char block[512];
  EXPECT_EQ(TbRead(tbh, 3, 2, block, nullptr), 0);  // no range check on the physical file
  EXPECT_EQ(manager.file.reads, std::vector<uint32_t>{3002});
  // The read moves the position behind the run, 3 + 2 = 5. The failed write below sets it to 0 and
  // passes its code on unchanged.
  EXPECT_EQ(manager.file.position, 5u);
  EXPECT_EQ(TbWrite(tbh, 1, 1, block, nullptr), -2612);
  EXPECT_EQ(manager.file.position, 0u);
  uint32_t position = 1;
  EXPECT_EQ(_TbGrow(tbh, position, 4), 0);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(TbClose(tbh), 0);
  EXPECT_EQ(manager.closes, 1);

  manager.answer = 2252;  // a recovery ran
  // A positive answer from the manager still means an open file, and the caller receives the
  // number. A negative one, as below, fails the open and leaves no handle.
  ASSERT_EQ(Open(tbh, "objects.dat", &manager), 2252);
  EXPECT_EQ(manager.granularities, (std::vector<int>{100, 100}));
  Close(tbh);
  manager.answer = -2262;
  EXPECT_EQ(Open(tbh, "objects.dat", &manager), -2262);
  EXPECT_EQ(tbh, nullptr);
  ASSERT_EQ(Open(tbh), 0);  // the failed open closed the file again
  Close(tbh);
}

TEST_F(TbFile, OpeningReadsTheFillSwitchAndTheReadOnlyKey) {
  // The growth fill is a setting of the whole process, and opening a file changes it, so this test
  // must not share a process with the others.
  IN_OWN_PROCESS();
  tbh_t* tbh = Create();
  Close(tbh);
  TestConfig config;
  config.Set("debug", "readOnly", "1");
  PublishedConfig published(&config);
  ASSERT_EQ(Open(tbh), 0);
  EXPECT_EQ(bksGetGrowthFill(), 1);  // "initializeFile" defaults to 1
  // Open asked for reading and writing. The key takes the write bit away without failing the open,
  // so the refusal comes later, when the file is to grow.
  EXPECT_EQ(tbh->lowMode & BKS_WRITE, 0);
  uint32_t position = 1;
  EXPECT_NE(_TbGrow(tbh, position, 1), 0);  // opened for reading only
  Close(tbh);
  config.Set("", "initializeFile", "0");
  ASSERT_EQ(Open(tbh), 0);
  EXPECT_EQ(bksGetGrowthFill(), 0);
  Close(tbh);
}

TEST_F(TbFile, OperationsOnEveryPart) {
  tbh_t* tbh = Create(512, 1);
  Grow(tbh, 2048);
  long opens = bksport::CallCount(bksport::Call::kOpen);
  EXPECT_EQ(TbFlush(tbh), 0);  // "flush" of "debug" is on by default
  // Flushing opens each part once more, so two parts add two calls.
  EXPECT_EQ(bksport::CallCount(bksport::Call::kOpen), opens + 2);
  EXPECT_EQ(TbSyncBuffers(tbh), 0);
  // Filling has a process-wide switch and one per file. With the first on, the count of writes
  // shows that TbSetFullInit alone turns filling off and on for this file.
  bksSetGrowthFill(1);
  EXPECT_EQ(TbSetFullInit(tbh, 0), 0);
  long writes = bksport::CallCount(bksport::Call::kWrite);
  Grow(tbh, 3);
  EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite), writes);  // no fill
  EXPECT_EQ(TbSetFullInit(tbh, 1), 0);
  Grow(tbh, 1);
  EXPECT_GT(bksport::CallCount(bksport::Call::kWrite), writes);
  EXPECT_EQ(TbBackup(tbh, 1, BKS_READ | BKS_DENY_NONE), 0);
  char block[512] = {};
  // Block 2049 lies in the second part, so this shows that the switch to read-only, and the way
  // back below, reach beyond part 0.
  EXPECT_NE(TbWrite(tbh, 2049, 1, block, nullptr), 0);  // read only while backed up
  EXPECT_EQ(TbBackup(tbh, 0, 0), 0);
  EXPECT_EQ(TbWrite(tbh, 2049, 1, block, nullptr), 0);
  Close(tbh);
}

TEST_F(TbFile, FlushingCanBeSwitchedOff) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "flush", "0");
  PublishedConfig published(&config);
  tbh_t* tbh = Create(512);
  // Counted after the creation, whose own opens would otherwise spoil the comparison.
  long opens = bksport::CallCount(bksport::Call::kOpen);
  EXPECT_EQ(TbFlush(tbh), 0);
  EXPECT_EQ(bksport::CallCount(bksport::Call::kOpen), opens);
  Close(tbh);
}

}  // namespace
