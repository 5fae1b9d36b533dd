// Records of a file with an encryption object: a test cipher that works in
// place, returns a longer buffer of its own, changes the length in the same
// buffer or stands for the two members of a re-encryption, and records the
// mode words it is handed.
#include <filesystem>

#include "blktest.h"
#include "zrencbuffer.h"

namespace {

class TestCipher : public ZrEncryption {
 public:
  // kByMember: in place, each member bit of the mode word with a byte of
  // its own, so that a record read under another member than it was
  // written with comes back changed.
  enum Behaviour { kInPlace, kLonger, kGrowsInPlace, kFails, kByMember };
  explicit TestCipher(Behaviour behaviour) : behaviour_(behaviour) {
    // Of the four behaviours only kInPlace announces itself in the flag word. kGrowsInPlace also
    // works in the input buffer but leaves the flag unset.
    if (behaviour == kInPlace) flags_ = ZR_ENCRYPTION_IN_PLACE;
  }
  ~TestCipher() override { EXPECT_EQ(outstanding, 0) << "buffers not given back"; }

  int Release(ZrEncryptionBufferInterface* buffer) override {
    --outstanding;
    delete buffer;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface*) override { return 0; }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t mode) override {
    encryptModes.push_back(mode);
    return Transform(input, output, true, mode);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t mode) override {
    decryptModes.push_back(mode);
    return Transform(input, output, false, mode);
  }

  std::vector<uint32_t> encryptModes, decryptModes;
  int outstanding = 0;
  int secondFails = 0;  // kByMember: encrypting with the second member answers it

 private:
  int Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, bool encrypt, uint32_t mode) {
    ZrEncryptionBuffer* in = static_cast<ZrEncryptionBuffer*>(input);
    unsigned char* data = static_cast<unsigned char*>(in->GetBuf());
    uint32_t length = data == nullptr ? 0
                                      : static_cast<uint32_t>(static_cast<unsigned char*>(in->GetReserveBuf()) - data);
    switch (behaviour_) {
      case kFails:
        return -2642;
      case kInPlace:
        for (uint32_t i = 0; i < length; ++i) data[i] ^= 0x5A;
        return 0;
      case kByMember: {
        if (encrypt && (mode & ZR_ENCRYPTION_SECOND) != 0 && secondFails != 0) return secondFails;
        const unsigned char byte = ((mode & ZR_ENCRYPTION_FIRST) != 0 ? 0x11 : 0) ^
                                   ((mode & ZR_ENCRYPTION_SECOND) != 0 ? 0x22 : 0);
        for (uint32_t i = 0; i < length; ++i) data[i] ^= byte;
        return 0;
      }
      case kGrowsInPlace:
        if (encrypt && in->EnsureReserve(4) == 0) in->SetReserveLen(4);
        return 0;
      case kLonger: {
        std::string bytes(reinterpret_cast<char*>(data), length);
        if (!encrypt) {
          if (bytes.compare(0, 4, "ENC:") != 0) return -2642;
          bytes = bytes.substr(4);
        }
        for (char& c : bytes) c ^= 0x33;
        if (encrypt) bytes = "ENC:" + bytes;
        output = new ZrEncryptionBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, ZrRawBufferCopy);
        ++outstanding;
        return 0;
      }
    }
    return 0;
  }

  Behaviour behaviour_;
};

class Encrypted : public BlockFile {
 protected:
  // The cipher remains the test's own object; the store gets a plain pointer to it through the
  // parameter block.
  void CreateWith(ZrEncryption* cipher) {
    BlkCreateParam param;
    param.encryption = cipher;
    Create(&param);
  }
};

TEST_F(Encrypted, InPlaceCipherStoresCiphertextAndReadsBackPlain) {
  TestCipher cipher(TestCipher::kInPlace);
  CreateWith(&cipher);
  const std::string data = Data(100);
  uint32_t id = New(data);
  EXPECT_EQ(ReadBack(id), data);
  EXPECT_EQ(cipher.encryptModes, std::vector<uint32_t>{0});
  EXPECT_EQ(cipher.decryptModes, std::vector<uint32_t>{ZR_ENCRYPTION_IN_PLACE | ZR_ENCRYPTION_ACCEPT_INPUT});
  Close();
  std::string bytes = Bytes();
  // Record 1 starts at byte 1024 and its payload follows the 14 bytes of the record header.
  std::string stored = bytes.substr(1024 + 14, 100);
  for (char& c : stored) c ^= 0x5A;
  EXPECT_EQ(stored, data);  // the stored bytes are the ciphertext
  // The checksum covers what is stored.
  EXPECT_EQ(static_cast<uint8_t>(bytes[1024 + BLK_RH_CHECK]),
            ZrChecksum(reinterpret_cast<const unsigned char*>(bytes.data()) + 1024 + 14, 100));
  EXPECT_EQ(Word(bytes, 512 + BLK_SH_FLAGS), BLK_STORE_ENCRYPTED);
}

TEST_F(Encrypted, ALongerBufferOfTheCipherIsStoredWithItsLength) {
  TestCipher cipher(TestCipher::kLonger);
  CreateWith(&cipher);
  const std::string data = Data(100);
  uint32_t id = New(data);
  EXPECT_EQ(ReadBack(id), data);
  // 14 header bytes and 104 ciphertext bytes make 118, which takes two blocks of 64.
  EXPECT_EQ(blkh_->highest, 2u);
  BlkRecordProperties properties;
  ASSERT_EQ(BlkRecordInfo(blkh_, id, properties, nullptr), 0);
  // The record's length is that of the ciphertext, 100 + 4, without the record header.
  EXPECT_EQ(properties.length, 104u);
  // Updates and plain buffers go the same way.
  ASSERT_EQ(Update(id, Data(150, 'u')), 0);
  EXPECT_EQ(ReadBack(id), Data(150, 'u'));
  // The C-style calls take one buffer with the record header in front, so the payload goes in at
  // byte 14 and the length passed is 14 + 30 = 44.
  std::vector<unsigned char> buffer(BlkCRecSize(blkh_, 30));
  std::memcpy(buffer.data() + 14, Data(30, 'c').data(), 30);
  uint32_t plain = 0;
  ASSERT_EQ(BlkCNew(blkh_, plain, 44, buffer.data(), 0, nullptr), 0);
  // The vector started out zeroed, so this byte shows that BlkCNew filled in the header in the
  // caller's buffer.
  EXPECT_EQ(buffer[BLK_RH_KIND], 0x44);
  std::vector<unsigned char> into(200);
  uint32_t length = 0;
  // The reported length is header plus plaintext, 44, not the 48 that the ciphertext would give.
  EXPECT_EQ(BlkCRead(blkh_, plain, 200, into.data(), length, 0, nullptr), BLK_BUFFER_LONGER);
  EXPECT_EQ(length, 44u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(into.data()) + 14, 30), Data(30, 'c'));
  std::memcpy(buffer.data() + 14, Data(30, 'd').data(), 30);
  ASSERT_EQ(BlkCUpd(blkh_, plain, 44, buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(ReadBack(plain), Data(30, 'd'));
}

TEST_F(Encrypted, ALengthChangedInTheSameBufferIsRefused) {
  TestCipher cipher(TestCipher::kGrowsInPlace);
  CreateWith(&cipher);
  New(Data(100), 0, BLK_ENCRYPTION_LENGTH);
  EXPECT_EQ(BlkErr(blkh_), BLK_ENCRYPTION_LENGTH);
  EXPECT_EQ(blkh_->highest, 0u);  // nothing was stored
  // Without the cipher a plain record can be stored, which gives the update below something to
  // work on. The cipher is put back afterwards.
  blkh_->encryption = nullptr;
  uint32_t id = New(Data(10));
  blkh_->encryption = &cipher;
  EXPECT_EQ(Update(id, Data(20)), BLK_ENCRYPTION_LENGTH);
  TestCipher failing(TestCipher::kFails);
  blkh_->encryption = &failing;
  EXPECT_EQ(Update(id, Data(20)), -2642);
  std::string data;
  // Reading goes through the handle's present cipher, although this record was stored without one.
  EXPECT_EQ(Read(id, data), -2642);
}

TEST_F(Encrypted, ModeWordsFollowARunningReEncryption) {
  TestCipher cipher(TestCipher::kInPlace);
  CreateWith(&cipher);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(New(Data(10)));
  ASSERT_EQ(ids.front(), 1u);
  const int32_t running = static_cast<int32_t>(0x80000000u | ZR_ENCRYPTION_IN_PLACE);
  cipher.SetFlags(running);
  blkh_->lastRecoded = 3;
  cipher.encryptModes.clear();
  cipher.decryptModes.clear();
  const uint32_t flags = static_cast<uint32_t>(running);
  const uint32_t accept = ZR_ENCRYPTION_ACCEPT_INPUT;
  // An update is written under the member its id is read with.
  ASSERT_EQ(Update(1, Data(10)), 0);
  ASSERT_EQ(Update(5, Data(10)), 0);
  EXPECT_EQ(cipher.encryptModes,
            (std::vector<uint32_t>{flags | ZR_ENCRYPTION_SECOND | ZR_ENCRYPTION_FIRST, flags | ZR_ENCRYPTION_FIRST}));
  for (uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_EQ(ReadBack(id), Data(10));
  EXPECT_EQ(cipher.decryptModes,
            (std::vector<uint32_t>{flags | ZR_ENCRYPTION_SECOND | ZR_ENCRYPTION_FIRST | accept,
                                   flags | ZR_ENCRYPTION_SECOND | accept, flags | ZR_ENCRYPTION_SECOND | accept,
                                   flags | ZR_ENCRYPTION_FIRST | accept}));
  // Outside a re-encryption the flag word alone; new records use mode 0.
  cipher.SetFlags(0);
  cipher.encryptModes.clear();
  cipher.decryptModes.clear();
  New(Data(10));
  ASSERT_EQ(Update(2, Data(10)), 0);
  std::string data;
  EXPECT_EQ(Read(3, data), 0);
  EXPECT_EQ(cipher.encryptModes, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(cipher.decryptModes, std::vector<uint32_t>{0});
}

// While a re-encryption runs, whatever is written is read back as it was
// written, on either side of the last re-encoded id: updates, and new
// records through both forms, whose id is known only once stored (one at
// or below the last re-encoded id is written again under the second
// member).
TEST_F(Encrypted, WritesDuringAReEncryptionReadBackOnEitherSide) {
  TestCipher cipher(TestCipher::kByMember);
  CreateWith(&cipher);
  for (int i = 0; i < 4; ++i) New(Data(10));
  const int32_t running = static_cast<int32_t>(0x80000000u);
  cipher.SetFlags(running);
  const uint32_t flags = static_cast<uint32_t>(running);
  const uint32_t first = flags | ZR_ENCRYPTION_FIRST, second = flags | ZR_ENCRYPTION_SECOND;
  struct Case {
    uint32_t lastRecoded;
    bool buffer;                  // BlkCNew, else BlkMfNew
    std::vector<uint32_t> modes;  // the new record's
  } cases[] = {
      {2, false, {first}},
      {2, true, {first}},
      {100, false, {first, second}},
      {100, true, {first, second}},
  };
  char seed = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lastRecoded) + (c.buffer ? " buffer" : " file"));
    blkh_->lastRecoded = c.lastRecoded;
    for (uint32_t id = 1; id <= 4; ++id) {
      ASSERT_EQ(Update(id, Data(12, seed)), 0);
      EXPECT_EQ(ReadBack(id), Data(12, seed)) << id;
    }
    cipher.encryptModes.clear();
    uint32_t id = 0;
    if (c.buffer) {
      std::vector<unsigned char> buffer(BlkCRecSize(blkh_, 30));
      std::memcpy(buffer.data() + 14, Data(30, seed).data(), 30);
      ASSERT_EQ(BlkCNew(blkh_, id, 44, buffer.data(), 0, nullptr), 0);
      // The caller's buffer holds the checksum of what was stored.
      std::vector<unsigned char> raw(44);
      uint32_t length = 0;
      ASSERT_GE(_BlkCRead(blkh_, id, 44, raw.data(), length, 0, nullptr), 0);
      EXPECT_EQ(buffer[BLK_RH_CHECK], raw[BLK_RH_CHECK]);
      EXPECT_EQ(ReadBack(id), Data(30, seed));
    } else {
      id = New(Data(20, seed));
      EXPECT_EQ(ReadBack(id), Data(20, seed));
    }
    EXPECT_EQ(cipher.encryptModes, c.modes);
    ++seed;
  }
  // A new record that cannot be written again under the second member is
  // taken away again: the failure leaves no record.
  cipher.secondFails = -2642;
  const uint32_t highest = blkh_->highest;
  uint32_t id = 0;
  MemFile file;
  Put(file, Data(20));
  EXPECT_EQ(BlkMfNew(blkh_, id, 20 + BlkRecHdSize(blkh_), &file, 0, nullptr), -2642);
  EXPECT_EQ(id, 0u);
  std::string data;
  EXPECT_LT(Read(highest + 1, data), 0);
}

// Asks for the first six bytes of a record and keeps a copy of what it is shown; returning 0 lets
// the operation go on.
class Seen : public BlkAppChecker {
 public:
  uint32_t WantedLength() override { return 6; }
  int Check(const unsigned char* data, uint32_t length) override {
    seen.push_back(std::string(reinterpret_cast<const char*>(data), length));
    return 0;
  }
  std::vector<std::string> seen;
};

TEST_F(Encrypted, CheckersSeeDecipheredBytes) {
  for (TestCipher::Behaviour behaviour : {TestCipher::kInPlace, TestCipher::kLonger}) {
    TestCipher cipher(behaviour);
    CreateWith(&cipher);
    uint32_t id = New(Data(40));
    Seen checker;
    std::string data;
    ASSERT_EQ(Read(id, data, 0, &checker), 0);
    MemFile file;
    Put(file, Data(12, 'n'));
    ASSERT_EQ(BlkMfUpd(blkh_, id, 26, &file, 0, &checker, nullptr, nullptr), 0);
    ASSERT_EQ(BlkDelet(blkh_, id, &checker, nullptr, nullptr), 0);
    // Each operation shows the content before its own change: the read and the update see the
    // original 40 bytes, the deletion sees the 12 that the update wrote.
    EXPECT_EQ(checker.seen, (std::vector<std::string>{Data(40).substr(0, 6), Data(40).substr(0, 6),
                                                      Data(12, 'n').substr(0, 6)}));
    Close();
    // The next cipher creates its file under the same path.
    std::filesystem::remove(Path());
  }
}

}  // namespace
