// Block files as a whole: creation with its store header byte by byte, the
// parameter-block protocol, version and mode rules, opening checks, status,
// extended status and the parameters for a copy.
#include <cstdio>
#include <filesystem>

#include "blkscan.h"
#include "blktest.h"
#include "port/bksport.h"
#include "tbinternal.h"
#include "testconfig.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

TEST_F(BlockFile, DefaultCreationLaysOutTheStoreHeader) {
  BlkCreateParam* param = nullptr;
  blkh_t* none = nullptr;
  // A null parameter block makes the call hand out one with defaults instead of creating anything.
  // The second call, with the block given, does the work.
  ASSERT_EQ(BlkGen(none, Path().c_str(), param, nullptr), BLK_DEFAULT_PARAM);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(param->GetID(), 1);
  param->version = 2;  // becomes 7
  ASSERT_EQ(BlkGen(blkh_, Path().c_str(), param, nullptr), 0);
  EXPECT_EQ(BlkFreeParam(blkh_, param), 0);
  EXPECT_EQ(param, nullptr);

  // The store header takes 512 bytes, which is eight blocks of 64.
  EXPECT_EQ(blkh_->headerBlocks, 8);
  EXPECT_EQ(blkh_->dataBlocks, 71u);
  EXPECT_EQ(BlkGetVersion(blkh_), 7u);
  EXPECT_EQ(BlkRecHdSize(blkh_), 14u);
  BlkStateParam* state = nullptr;
  // Same protocol as for creation: the first call supplies the block, the second fills it in.
  ASSERT_EQ(BlkStatus(blkh_, state, nullptr), BLK_DEFAULT_PARAM);
  ASSERT_EQ(BlkStatus(blkh_, state, nullptr), 0);
  // 512 bytes of physical header, then 8 header blocks and 71 data blocks of 64 bytes: 512 + 79 *
  // 64 = 5568.
  EXPECT_EQ(state->fileSize, 5568u);
  EXPECT_EQ(state->fileSizeHigh, 0u);
  EXPECT_EQ(state->blockSize, 64);
  EXPECT_EQ(state->growthStep, 10);
  EXPECT_EQ(state->fspKind, BLK_FSP_MERGING);
  EXPECT_EQ(state->checksums, 1);
  EXPECT_EQ(state->headerVersion, 3u);
  BlkFreeParam(blkh_, state);

  uint32_t id = New(Data(10));
  EXPECT_EQ(id, 1u);
  // The header is checked on disk, so the file is closed first to have the pending one written.
  Close();
  std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 512u + 79u * 64u);  // the physical header area, S + 71 blocks
  // The store header follows the 512 bytes of the physical layer; the offsets in the table count
  // from there.
  const size_t h = 512;
  struct Field { size_t offset; int size; uint32_t value; } fields[] = {
      {BLK_SH_FORMAT, 1, 1},           {BLK_SH_INTERRUPTED, 1, 0},  {BLK_SH_GROWTH, 2, 10},
      {BLK_SH_VERSION, 4, 7},          {BLK_SH_FORMAT_NUMBER, 4, 500}, {BLK_SH_DATA_BLOCKS, 4, 71},
      {BLK_SH_HIGHEST, 4, 1},          {BLK_SH_FREE_BLOCKS, 4, 0},  {BLK_SH_NODE_LENGTH, 4, 512 - 14},
      {BLK_SH_FREE_AREAS, 4, 0},       {BLK_SH_FSP_KIND, 4, 104},   {BLK_SH_RECODED, 4, 0},
      {BLK_SH_FLAGS, 4, 0},
  };
  for (const Field& f : fields) {
    uint32_t value = 0;
    if (f.size == 1) value = static_cast<unsigned char>(bytes[h + f.offset]);
    // Low byte first. The casts to unsigned char keep bytes from 0x80 on from being sign-extended
    // into the upper bits.
    if (f.size == 2) value = static_cast<unsigned char>(bytes[h + f.offset]) | static_cast<unsigned char>(bytes[h + f.offset + 1]) << 8;
    if (f.size == 4) value = Word(bytes, h + f.offset);
    EXPECT_EQ(value, f.value) << "offset " << f.offset;
  }
  // Block id 1 starts at byte 1024 with its own id.
  EXPECT_EQ(Word(bytes, 1024), 1u);
  // The stored length is that of the payload alone, without the 14 header bytes.
  EXPECT_EQ(Word(bytes, 1024 + BLK_RH_LENGTH), 10u);
  uint32_t flags = 0;
  EXPECT_EQ(BlkIsZARNFile(Path().c_str(), flags), 0);
  EXPECT_EQ(flags & TB_FLAG_BLOCK_FILE, TB_FLAG_BLOCK_FILE);
}

TEST_F(BlockFile, VersionsDecideKindChecksumsAndLayout) {
  // Version 0 becomes 1, while 2 and 9 become 7; the others stay as asked. Checksums begin with
  // version 5, and version 1 alone has the lower fixedLimit of 58.
  struct Case { uint32_t asked, version, kind; uint8_t checksums; uint16_t fixedLimit; } cases[] = {
      {0, 1, BLK_FSP_V1, 0, 58},  {1, 1, BLK_FSP_V1, 0, 58},     {2, 7, BLK_FSP_MERGING, 1, 63},
      {3, 3, BLK_FSP_PLAIN, 0, 63}, {4, 4, BLK_FSP_MERGING, 0, 63}, {5, 5, BLK_FSP_MERGING, 1, 63},
      {6, 6, BLK_FSP_MERGING, 1, 63}, {9, 7, BLK_FSP_MERGING, 1, 63},
  };
  for (const Case& c : cases) {
    BlkCreateParam param;
    param.version = c.asked;
    Create(&param);
    ASSERT_NE(blkh_, nullptr);
    // After reopening, the values come from the file and not from what creation left in the
    // handle.
    Reopen();
    EXPECT_EQ(BlkGetVersion(blkh_), c.version) << c.asked;
    EXPECT_EQ(blkh_->fspKind, c.kind) << c.asked;
    EXPECT_EQ(blkh_->checksums, c.checksums) << c.asked;
    EXPECT_EQ(blkh_->fixedLimit, c.fixedLimit) << c.asked;
    Close();
    std::string bytes = Bytes();
    // The kind is compared on disk from version 4 on; for the earlier ones the handle's value
    // above has to do.
    if (c.version >= 4) {
      EXPECT_EQ(Word(bytes, 512 + BLK_SH_FSP_KIND), c.kind);
    }
    std::filesystem::remove(Path());
  }
}

TEST_F(BlockFile, EncryptedVersionSevenSetsTheStoreFlag) {
  // The stubs do nothing because no record is written here: the flag has to come from creation
  // with a cipher alone.
  class Nothing : public ZrEncryption {
   public:
    int Release(ZrEncryptionBufferInterface*) override { return 0; }
    int SetKey(ZrEncryptionKeyInterface*) override { return 0; }
    int Encrypt(ZrEncryptionBufferInterface*, ZrEncryptionBuffer*&, uint32_t) override { return 0; }
    int Decrypt(ZrEncryptionBufferInterface*, ZrEncryptionBuffer*&, uint32_t) override { return 0; }
  } cipher;
  BlkCreateParam param;
  param.encryption = &cipher;
  Create(&param);
  Close();
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_FLAGS), BLK_STORE_ENCRYPTED);
}

TEST_F(BlockFile, ModesAndKindsRefusedAtCreation) {
  // A mode needs read or write access and must not contain 0x0004 or 0x0008. Raw storage is
  // accepted with format 4 and no compression; format 1, or compression with format 4, gives
  // BLK_BAD_LENGTH.
  struct Case { uint16_t mode; uint8_t format; uint8_t compression; int result; } cases[] = {
      {0, 1, 0, BKS_NO_ACCESS_MODE},
      {BLK_SHARE_ALL, 1, 0, BKS_NO_ACCESS_MODE},
      {BLK_READ | BLK_WRITE | 0x0004, 1, 0, BKS_NO_ACCESS_MODE},
      {BLK_READ | BLK_WRITE | 0x0008, 1, 0, BKS_NO_ACCESS_MODE},
      {BLK_READ | BLK_WRITE | BLK_STORE_RAW, 1, 0, BLK_BAD_LENGTH},
      {BLK_READ | BLK_WRITE | BLK_STORE_RAW, 4, 1, BLK_BAD_LENGTH},
      {BLK_READ | BLK_WRITE | BLK_STORE_RAW, 4, 0, 0},
  };
  for (const Case& c : cases) {
    BlkCreateParam param;
    // BlkGen takes the block pointer by reference, so that it can hand out a block; a block on the
    // stack therefore needs a pointer variable.
    BlkCreateParam* block = &param;
    param.mode = c.mode;
    param.storageFormat = c.format;
    param.compression = c.compression;
    EXPECT_EQ(BlkGen(blkh_, Path().c_str(), block, nullptr), c.result) << c.mode;
    if (c.result == 0) {
      EXPECT_EQ(BlkGetMode(blkh_) & BLK_STORE_KIND_MASK, BLK_STORE_RAW);
      Close();
      // The file must go before the next case, or the check that a refused creation leaves no file
      // would find this one.
      std::filesystem::remove(Path());
    } else {
      EXPECT_EQ(blkh_, nullptr);
      // The refusal comes without a trace on disk, not just without a handle.
      EXPECT_FALSE(std::filesystem::exists(Path())) << c.mode;
    }
  }
  // Block sizes: a power of two that holds the record header.
  struct Size { uint32_t blockSize; uint8_t format; int result; } sizes[] = {
      {8, 1, BLK_BAD_BLOCK_SIZE}, {48, 1, BLK_BAD_BLOCK_SIZE}, {16, 1, 0}, {16, 0, 0}, {65536, 1, BLK_BAD_BLOCK_SIZE},
      {4096, 2, 0},
  };
  // 8 is smaller than the record header and 48 is no power of two. 65536 meets both conditions and
  // is refused all the same, so there is an upper limit too.
  for (const Size& s : sizes) {
    BlkCreateParam param;
    BlkCreateParam* block = &param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = s.blockSize;
    param.storageFormat = s.format;
    ASSERT_EQ(BlkGen(blkh_, Path().c_str(), block, nullptr), s.result) << s.blockSize;
    if (s.result == 0) {
      // The header takes at least 512 bytes in whole blocks: 32 blocks of 16 bytes, but a single
      // block of 4096.
      EXPECT_EQ(blkh_->headerBlocks, s.blockSize >= 512 ? 1 : 512 / s.blockSize);
      Close();
      std::filesystem::remove(Path());
    }
  }
}

TEST_F(BlockFile, ReadModeCreationStillWritesTheFile) {
  // The default mode of the parameter block is read only; the file is
  // nevertheless created with its store header.
  BlkCreateParam param;
  BlkCreateParam* block = &param;
  ASSERT_EQ(BlkGen(blkh_, Path().c_str(), block, nullptr), 0);
  // The handle has write access although the parameter block did not ask for it.
  EXPECT_NE(BlkGetMode(blkh_) & BLK_WRITE, 0);
  Close();
  ASSERT_EQ(Open(BLK_READ), 0);
  EXPECT_EQ(blkh_->dataBlocks, 71u);
}

TEST_F(BlockFile, SharingDefaultsOfTheModeTable) {
  // Without sharing bits a writer gets exclusive access and a reader shares reading.
  // BLK_SHARED_ACCESS widens each by one step, to shared reading and to sharing everything;
  // sharing asked for explicitly is kept.
  struct Case { uint16_t mode; uint16_t share; } cases[] = {
      {BLK_READ | BLK_WRITE, BLK_SHARE_EXCLUSIVE},
      {BLK_READ | BLK_WRITE | BLK_SHARED_ACCESS, BLK_SHARE_READ},
      {BLK_READ, BLK_SHARE_READ},
      {BLK_READ | BLK_SHARED_ACCESS, BLK_SHARE_ALL},
      {BLK_READ | BLK_SHARE_ALL, BLK_SHARE_ALL},
  };
  Create();
  Close();
  for (const Case& c : cases) {
    ASSERT_EQ(Open(c.mode), 0) << c.mode;
    EXPECT_EQ(BlkGetMode(blkh_) & BLK_SHARE_MASK, c.share) << c.mode;
    // No store kind was given in any of these modes, so the standard one is filled in.
    EXPECT_EQ(BlkGetMode(blkh_) & BLK_STORE_KIND_MASK, BLK_STORE_STANDARD);
    Close();
  }
  // A writer with shared access lets a reader in; an exclusive one does not.
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE | BLK_SHARED_ACCESS), 0);
  // A second handle on the same file, kept apart from blkh_ and therefore closed by hand.
  blkh_t* reader = nullptr;
  ASSERT_EQ(Open(BLK_READ | BLK_SHARED_ACCESS, nullptr, &reader), 0);
  BlkClose(reader);
  Close();
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE), 0);
  // The exclusive writer in blkh_ is still open at this point, which is what turns the reader
  // away.
  EXPECT_EQ(Open(BLK_READ, nullptr, &reader), BKS_ACCESS_DENIED);
}

TEST_F(BlockFile, TemporaryNamesFromATemplate) {
  BlkCreateParam param;
  BlkCreateParam* block = &param;
  param.mode = BLK_READ | BLK_WRITE | BLK_STORE_TEMPORARY;
  // The six X at the end are the part that is replaced; everything before them has to survive in
  // the name made.
  std::string pattern = dir_ / "BFXXXXXX";
  ASSERT_EQ(BlkGen(blkh_, pattern.c_str(), block, nullptr), 0);
  std::string made = blkh_->tbh->name;
  EXPECT_NE(made, pattern);
  EXPECT_EQ(made.substr(0, made.size() - 6), pattern.substr(0, pattern.size() - 6));
  EXPECT_TRUE(std::filesystem::exists(made));
  Close();
  // One X too few, nothing in front of the six, and a last character that is no X.
  for (const char* bad : {"BFXXXXX", "XXXXXX", "BFXXXXXY"}) {
    std::string name = dir_ / bad;
    // Names under eight characters are passed without the directory. With a path in front, XXXXXX
    // would end in six X after other characters, just like the valid pattern above.
    EXPECT_EQ(BlkGen(blkh_, (std::string(bad).size() < 8 ? std::string(bad) : name).c_str(), block, nullptr),
              BKS_NOT_FOUND) << bad;
  }
}

TEST_F(BlockFile, FailedCreationRemovesTheFile) {
  // The store header write fails: nothing of the file stays.
  bksport::FailCall(bksport::Call::kWrite, 2, EIO);
  BlkCreateParam param;
  BlkCreateParam* block = &param;
  param.mode = BLK_READ | BLK_WRITE;
  EXPECT_LT(BlkGen(blkh_, Path().c_str(), block, nullptr), 0);
  // The fault is withdrawn before the checks, so that the later calls run undisturbed.
  bksport::ClearFaults();
  EXPECT_EQ(blkh_, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path()));
  // Without memory for the handle.
  zrport::FailNextAllocations(1);
  // The parameter block lies on the stack, so the allocation that fails is one made inside BlkGen.
  EXPECT_EQ(BlkGen(blkh_, Path().c_str(), block, nullptr), BKS_NO_MEMORY);
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(BlockFile, FastPreallocationLeavesTheGrowthUnfilled) {
  // With the growth-fill switch on, growth is filled with 'X' unless the
  // fast pre-allocation switch turns full initialisation off.
  int32_t before = bksSetGrowthFill(1);
  for (uint32_t fast : {0u, 1u}) {
    BlkCreateParam param;
    param.fastPreallocation = fast;
    Create(&param);
    Close();
    std::string bytes = Bytes();
    // No record was written, so the last byte of the file belongs to the grown area and shows
    // whether it was filled.
    EXPECT_EQ(bytes[bytes.size() - 1], fast ? '\0' : 'X') << fast;
    std::filesystem::remove(Path());
  }
  // The switch outlives this test, so the value found at the start is put back for those that
  // follow.
  bksSetGrowthFill(before);
}

// Rewrites one byte range of the store header on disk.
void Patch(const std::string& path, size_t at, const std::string& bytes) {
  // Bytes are exchanged one for one, so a patch inside the file leaves its size alone. A position
  // beyond the end makes replace throw.
  std::string all = ReadFile(path);
  all.replace(at, bytes.size(), bytes);
  WriteFile(path, all);
}

// The four bytes of a value as a native-format store header holds them, ready for Patch.
std::string Le(uint32_t value) {
  std::string bytes(4, '\0');
  LongStore(&bytes[0], &value, kZrFormatNative, 1);
  return bytes;
}

TEST_F(BlockFile, OpeningChecksTheStoreHeader) {
  Create();
  Close();
  const std::string good = Bytes();
  // Each case spoils a single field of a sound header. Format number 500 is accepted, but neither
  // 499 nor 501; the versions 0 and 8 lie just outside 1 to 7; the node length has to be 498, not
  // the full 512.
  struct Case { size_t offset; std::string bytes; int result; } cases[] = {
      {BLK_SH_FORMAT_NUMBER, Le(499), BKS_VERSION_TOO_OLD},
      {BLK_SH_FORMAT_NUMBER, Le(501), BLK_TOO_NEW},
      {BLK_SH_VERSION, Le(0), BKS_VERSION_TOO_OLD},
      {BLK_SH_VERSION, Le(8), BLK_TOO_NEW},
      {BLK_SH_FORMAT, std::string(1, '\x03'), BLK_HEADER_UNREADABLE},
      {BLK_SH_FSP_KIND, Le(105), BLK_HEADER_UNREADABLE},
      {BLK_SH_NODE_LENGTH, Le(512), BLK_HEADER_UNREADABLE},
      {BLK_SH_INTERRUPTED, std::string(1, '\x01'), BLK_INTERRUPTED},
  };
  // The case with the interruption mark has to stay last: the file it leaves behind is the one
  // opened below with BLK_TOLERATE_INTERRUPTION.
  for (const Case& c : cases) {
    // Starts from the sound file again, so that the damage of one case does not decide the result
    // of the next.
    WriteFile(Path(), good);
    Patch(Path(), 512 + c.offset, c.bytes);
    EXPECT_EQ(Open(), c.result) << c.offset;
    EXPECT_EQ(blkh_, nullptr);
  }
  // The interruption mark is tolerated with 0x0100 and remembered; a reader
  // keeps it, a writer's open repairs the file and clears it.
  ASSERT_EQ(Open(BLK_READ | BLK_TOLERATE_INTERRUPTION), 0);
  EXPECT_NE(BlkGetMode(blkh_) & BLK_HANDLE_INTERRUPTED, 0);
  EXPECT_NE(BlkGetMode(blkh_) & BLK_HANDLE_TOLERANT, 0);
  Close();
  // Reading the bytes after the close shows that the reader did not write the header back.
  EXPECT_EQ(Bytes()[512 + BLK_SH_INTERRUPTED], 1);
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE | BLK_TOLERATE_INTERRUPTION), 0);
  EXPECT_EQ(BlkGetMode(blkh_) & BLK_HANDLE_INTERRUPTED, 0);
  // The handle is still open, so the mark was cleared on disk by the opening itself and not by the
  // close.
  EXPECT_EQ(Bytes()[512 + BLK_SH_INTERRUPTED], 0);
  Close();
  // Modes refused at opening.
  WriteFile(Path(), good);
  // The file is sound again, so the mode alone causes these refusals. Raw storage is refused
  // because the file was created as a standard one.
  for (uint16_t mode : {uint16_t{0}, uint16_t{BLK_READ | 0x0004}, uint16_t{BLK_READ | 0x0008},
                        uint16_t{BLK_READ | BLK_STORE_RAW}})
    EXPECT_EQ(Open(mode), BKS_NO_ACCESS_MODE) << mode;
  BlkOpenParam* param = nullptr;
  EXPECT_EQ(BlkOpen(blkh_, Path().c_str(), param, nullptr), BLK_DEFAULT_PARAM);
  // Opening has a parameter block of its own kind, told from that of creation, with ID 1, by this
  // number.
  EXPECT_EQ(param->GetID(), 2);
  // No file was opened, so the block is released without a handle.
  BlkFreeParam(nullptr, param);
}

// A version 1 store left marked interrupted whose header claims ids far
// beyond the file's end opens with its counts cut to the file's blocks, so
// that a walk from the first record stops at the file's end instead of
// trying every claimed id.
TEST_F(BlockFile, AnInterruptedVersion1StoreClaimingIdsBeyondItsEndIsBoundToTheFile) {
  BlkCreateParam param;
  param.version = 1;
  Create(&param);
  const uint32_t id = New(Data(20));
  Close();
  Patch(Path(), 512 + BLK_SH_INTERRUPTED, std::string(1, '\x01'));
  for (size_t field : {size_t{BLK_SH_HIGHEST}, size_t{BLK_SH_DATA_BLOCKS}}) Patch(Path(), 512 + field, Le(0xF0000000u));
  ASSERT_GE(Open(BLK_READ | BLK_WRITE | BLK_TOLERATE_INTERRUPTION), 0);
  const uint32_t total = tb::RecomputeTotal(blkh_->tbh);
  const uint32_t physical = total > blkh_->headerBlocks ? total - blkh_->headerBlocks : 0;
  EXPECT_LE(blkh_->highest, physical);
  EXPECT_LE(blkh_->dataBlocks, physical);
  unsigned char buffer[64];
  uint32_t length = 0, position = 0;
  uint8_t kind = 0;
  EXPECT_GE(BlkFirst(blkh_, sizeof buffer, buffer, length, kind, position, nullptr), 0);
  EXPECT_EQ(position, id);
  int32_t steps = 1;
  uint32_t last = 0;
  EXPECT_EQ(BlkStep(blkh_, steps, sizeof buffer, buffer, length, kind, position, last, nullptr), BKS_END_OF_FILE);
}

// A store header whose read fails answers as one whose bytes are not of
// the format (-321); the read's own code goes to the parameters, so that a
// caller can tell a failure of the device from a file to be given up.
TEST_F(BlockFile, AFailedReadOfTheStoreHeaderHandsOutTheReadsOwnCode) {
  Create();
  Close();
  const std::string good = Bytes();
  struct Case {
    const char* what;
    bool badFormat;  // the format byte of the store header is 3
    int error;       // of the failed read, 0 for none
    int result;
    int32_t failure;
  } cases[] = {{"sound", false, 0, 0, 0},
               {"device", false, EIO, BLK_HEADER_UNREADABLE, BKS_DEVICE_FAILURE},
               {"memory", false, ENOMEM, BLK_HEADER_UNREADABLE, BKS_NO_MEMORY},
               {"format", true, 0, BLK_HEADER_UNREADABLE, 0}};
  for (const Case& c : cases) {
    WriteFile(Path(), good);
    if (c.badFormat) Patch(Path(), 512 + BLK_SH_FORMAT, std::string(1, '\x03'));
    BlkOpenParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.headerReadFailure = -1;  // left from an earlier open
    BlkOpenParam* block = &param;
    if (c.error != 0) bksport::FailCall(bksport::Call::kRead, 2, c.error);
    const int result = BlkOpen(blkh_, Path().c_str(), block, nullptr);
    bksport::ClearFaults();
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(param.headerReadFailure, c.failure) << c.what;
    if (result == 0) Close();
  }
}

TEST_F(BlockFile, OpeningHandsOutFlagsAndFormatAndRefusesOtherBlockFiles) {
  BlkCreateParam param;
  param.storageFormat = BLK_FORMAT_SWAPPED;
  param.headerFlags = 0x40;  // the signature
  Create(&param);
  Close();
  BlkOpenParam open;
  BlkOpenParam* block = &open;
  open.mode = BLK_READ;
  ASSERT_EQ(BlkOpen(blkh_, Path().c_str(), block, nullptr), 0);
  // The caller did not set the format; opening writes it into the block along with the header
  // flags.
  EXPECT_EQ(open.storageFormat, BLK_FORMAT_SWAPPED);
  // 0x40 was asked for at creation; 0x08 is there in addition without having been asked for.
  EXPECT_EQ(open.headerFlags & 0x48, 0x48u);
  EXPECT_EQ(blkh_->dataBlocks, 71u);  // read through the swapped format
  Close();
  // A block file of the physical layer that the block store did not make.
  tbh_t* tbh = nullptr;
  // Made with the calls of the physical layer alone, so the file has valid blocks but no store
  // header.
  ASSERT_EQ(TbCreate(Path("plain.dat").c_str(), BKS_READ | BKS_WRITE, 64, 0, -1, 3, TbStamp{}, nullptr, tbh), 0);
  uint32_t position = 1;
  ASSERT_EQ(_TbGrow(tbh, position, 16), 0);
  TbClose(tbh);
  block = &open;
  EXPECT_EQ(BlkOpen(blkh_, Path("plain.dat").c_str(), block, nullptr), BKS_NOT_BLOCK_FILE);
  EXPECT_EQ(BlkOpen(blkh_, Path("missing.dat").c_str(), block, nullptr), BKS_NOT_FOUND);
}

TEST_F(BlockFile, ChecksumsFollowTheOpenBlockAndTheDebugKey) {
  Create();
  Close();
  BlkOpenParam open;
  BlkOpenParam* block = &open;
  open.mode = BLK_READ;
  // The file itself has checksums, as it was created with the defaults; the handle goes without
  // them because the opener says so.
  open.checksums = 0;
  ASSERT_EQ(BlkOpen(blkh_, Path().c_str(), block, nullptr), 0);
  EXPECT_EQ(blkh_->checksums, 0);
  Close();
  TestConfig config;
  config.Set("debug", "disableBlkChecksums", "true");
  PublishedConfig published(&config);
  // The block now asks for checksums, so the 0 below can only come from the configuration key,
  // which takes precedence.
  open.checksums = 1;
  ASSERT_EQ(BlkOpen(blkh_, Path().c_str(), block, nullptr), 0);
  EXPECT_EQ(blkh_->checksums, 0);
}

TEST_F(BlockFile, ReadOnlyHandleRereadsTheStoreHeader) {
  Create(nullptr, BLK_READ | BLK_WRITE | BLK_SHARED_ACCESS);
  blkh_t* reader = nullptr;
  ASSERT_EQ(Open(BLK_READ | BLK_SHARED_ACCESS, nullptr, &reader), 0);
  // The writer trusts its copy of the header because it alone changes it. The reader must not,
  // since its file can grow behind its back.
  EXPECT_EQ(reader->headerCached, 0);
  EXPECT_EQ(blkh_->headerCached, 1);
  New(Data(100));
  New(Data(100));
  // The writer keeps header changes in memory, so they have to reach the disk before the reader
  // can see them.
  FlushHeader();
  BlkStateParam state;
  BlkStateParam* block = &state;
  ASSERT_EQ(BlkStatus(reader, block, nullptr), 0);
  // Each record takes 14 + 100 = 114 bytes and so two blocks: the first has id 1, the second id 3,
  // and the highest block is 4. The reader was opened before either existed.
  EXPECT_EQ(state.highest, 4u);
  std::string data;
  MemFile file;
  uint32_t length = 0;
  EXPECT_EQ(BlkMfRead(reader, 3, length, &file, 0, nullptr, nullptr, nullptr), 0);
  // The length includes the record header, 14 + 100.
  EXPECT_EQ(length, 114u);
  // Writing needs write access.
  uint32_t id = 0;
  Put(file, Data(5));
  // 19 is the header plus the five bytes of data; the refusal is also kept in the handle for
  // BlkErr.
  EXPECT_EQ(BlkMfNew(reader, id, 19, &file, 0, nullptr), BKS_ACCESS_DENIED);
  EXPECT_EQ(BlkErr(reader), BKS_ACCESS_DENIED);
  BlkClose(reader);
}

TEST_F(BlockFile, CloseWritesThePendingHeaderOnlyOnce) {
  Create();
  New(Data(50));
  // A new record changes the header in memory and marks it as pending; the close then brings it to
  // disk.
  EXPECT_NE(BlkGetMode(blkh_) & BLK_HANDLE_HEADER_PENDING, 0);
  Close();
  // 14 + 50 bytes fill one block of 64 exactly, so a single block is in use.
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 1u);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(BlkGetMode(blkh_) & BLK_HANDLE_HEADER_PENDING, 0);
  EXPECT_EQ(BlkErr(blkh_), 0);
  EXPECT_EQ(BlkSync(blkh_), 0);
  EXPECT_EQ(BlkFlush(blkh_), 0);
  EXPECT_EQ(BlkShrinkMemory(blkh_, 0), 0);
  // Both calls return 0, but the unknown value 5 is not taken over, as the getter shows; 1 is.
  EXPECT_EQ(BlkSetCompress(blkh_, 5), 0);
  EXPECT_EQ(BlkGetCompress(blkh_), 0);
  EXPECT_EQ(BlkSetCompress(blkh_, 1), 0);
  EXPECT_EQ(BlkGetCompress(blkh_), 1);
  // The position is simply remembered: 9 is accepted although the file has one record.
  BlkSetSeqPos(blkh_, 9);
  EXPECT_EQ(BlkGetSeqPos(blkh_), 9u);
  blkh_t* none = nullptr;
  EXPECT_EQ(BlkClose(none), BKS_NOT_FOUND);
}

TEST(BlkComputeParamFromStatus, UsedSizeInUnitsClamped) {
  // Sizes are in units of 512 bytes. The used units plus one are divided by 16, rounded up to an
  // even number and held between 512 and 0x400000. For 16 * 1025 blocks that is 16401 / 16 = 1025,
  // which becomes 1026.
  struct Case { uint32_t version, blockSize, highest, freeBlocks, initial; } cases[] = {
      {7, 64, 100, 10, 512},                 // small files get the lower bound
      {7, 512, 200000, 0, 12500},            // 200000 units + 1, / 16
      {7, 512, 200000, 100000, 6250},        // free blocks count off from version 3
      {2, 512, 200000, 100000, 12500},       // but not below it
      {7, 4096, 100000, 0, 50000},           // 800000 units
      {7, 512, 2000000000u, 0, 0x400000},    // the upper bound
      {7, 512, 16 * 1025, 0, 1026},          // rounded up to an even number
  };
  for (const Case& c : cases) {
    BlkStateParam state;
    state.version = c.version;
    state.blockSize = static_cast<uint16_t>(c.blockSize);
    state.highest = c.highest;
    state.freeBlocks = c.freeBlocks;
    state.growthStep = 12;
    BlkCreateParam* param = nullptr;
    // The block handed out by the first call already holds the computed values. The second call
    // finds a block and therefore returns 0.
    ASSERT_EQ(BlkComputeParamFromStatus(&state, param, 0), BLK_DEFAULT_PARAM);
    EXPECT_EQ(param->initialSize, c.initial) << c.highest;
    EXPECT_EQ(param->blockSize, c.blockSize);
    EXPECT_EQ(param->growthStep, 12u);
    EXPECT_EQ(BlkComputeParamFromStatus(&state, param, 0), 0);
    BlkFreeParam(nullptr, param);
  }
}

// Records every report before deciding, so the one that cancels is in the list as well. A negative
// cancelAt lets the walk run to its end.
class CountingCallback : public ZrIOCallback {
 public:
  int Progress(int64_t percent) override {
    reports.push_back(percent);
    return cancelAt >= 0 && percent >= cancelAt ? 1 : 0;
  }
  std::vector<int64_t> reports;
  int64_t cancelAt = -1;
};

TEST_F(BlockFile, ExtendedStatusWalksEveryBlock) {
  Create();
  uint32_t a = New(Data(10));            // 1 block
  // 14 + 200 = 214 bytes need four blocks, which lie next to each other.
  uint32_t b = New(Data(200));           // 4 blocks, compact
  uint32_t c = New(Data(10));            // 1 block
  uint32_t d = New(Data(10));            // 1 block, freed below
  uint32_t e = New(Data(10));
  uint32_t f = New(Data(10));
  uint32_t g = New(Data(10));            // keeps the others from the end
  // 14 + 300 = 314 bytes need five blocks. The block behind this record is taken by the next one,
  // so it cannot grow where it stands.
  ASSERT_EQ(Update(c, Data(300)), 0);    // grows: distributed, its tail at the end
  // The two deleted records have a live one between them, so they remain two free areas of one
  // block each instead of merging into one.
  ASSERT_EQ(BlkDelet(blkh_, d, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(BlkDelet(blkh_, f, nullptr, nullptr, nullptr), 0);
  (void)a; (void)b; (void)e; (void)g;
  CountingCallback progress;
  BlkSetIOCallback(blkh_, &progress);
  BlkStateExtParam state;
  state.options = 1;
  BlkStateExtParam* block = &state;
  ASSERT_EQ(BlkStatusExtended(blkh_, block, nullptr), 0);
  EXPECT_EQ(state.userRecords, 5u);
  // In the order of creation: four blocks for the 200 bytes, five for the grown record and one for
  // each of the three small ones still there.
  EXPECT_EQ(state.userBlocks, 1u + 4u + 5u + 1u + 1u);
  EXPECT_EQ(state.distributedRecords, 1u);
  EXPECT_EQ(state.freeAreas, 2u);
  EXPECT_EQ(state.freeBlocks, 2u);
  EXPECT_EQ(state.unlistedFreeAreas, 0u);
  EXPECT_EQ(state.nodes, 10u);           // the ten nodes of the first batch
  // Each node occupies 512 bytes, eight blocks of 64, and ten of them were made at once.
  EXPECT_EQ(state.nodeBlocks, 80u);
  EXPECT_EQ(state.distributedWithRoom, 0u);
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), 100);
  // A nonzero answer cancels.
  progress.cancelAt = 50;
  EXPECT_EQ(BlkStatusExtended(blkh_, block, nullptr), BLK_CANCELLED);
  // The callback is a local of this test while the handle belongs to the fixture and lives longer,
  // so it is detached before it goes away.
  BlkSetIOCallback(blkh_, nullptr);
  BlkStateExtParam* fresh = nullptr;
  EXPECT_EQ(BlkStatusExtended(blkh_, fresh, nullptr), BLK_DEFAULT_PARAM);
  BlkFreeParam(blkh_, fresh);
}

TEST_F(BlockFile, ExtendedStatusStopsWhenTheServiceStops) {
  // Stopping the service would affect the tests that follow, so it happens in a child whose result
  // is compared here.
  EXPECT_EQ(InChild([&]() {
              Create();
              New(Data(10));
              // The record is written first, while the service still runs, so the stop meets the
              // status walk and not the preparation.
              StopZARN_Service();
              BlkStateExtParam state;
              BlkStateExtParam* block = &state;
              return BlkStatusExtended(blkh_, block, nullptr);
            }),
            BLK_CANCELLED);
}

}  // namespace
