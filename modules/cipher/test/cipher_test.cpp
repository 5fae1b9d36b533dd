// The ciphers of the encryption module: the factory's kinds, XOR with its
// options, Blowfish against known cipher texts, and empty keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrcipher.h"
#include "zrencbuffer.h"
#include "zrparset.h"

namespace {

// Takes two digits per step, so "4ef9" gives 0x4e and 0xf9. A single digit left at the end is
// dropped, because the loop needs both characters of a pair; that check also keeps the index from
// stepping over the terminator.
std::vector<unsigned char> Hex(const char* text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(std::string(text + i, 2), nullptr, 16)));
  return bytes;
}

// Copies everything from the buffer's start to the end of its reserve. With a reserve that begins
// 30 bytes in and is 7 long, the length is 30 + 7 = 37. The result is an independent copy, so it
// stays valid after the buffer is released.
std::vector<unsigned char> BytesOf(ZrEncryptionBuffer* buffer) {
  auto* start = static_cast<unsigned char*>(buffer->GetBuf());
  if (start == nullptr) return {};
  const size_t length = static_cast<unsigned char*>(buffer->GetReserveBuf()) - start + buffer->GetReserveLen();
  return std::vector<unsigned char>(start, start + length);
}

// Runs one direction over a copy of `data` and answers the output bytes.
int Crypt(ZrEncryption* cipher, bool encrypt, std::vector<unsigned char> data, uint32_t properties,
        std::vector<unsigned char>& out, bool* inPlace = nullptr) {
  // The buffer borrows the by-value parameter, so a cipher working in place changes this
  // function's copy and not the caller's vector.
  ZrEncryptionBuffer input(data.data(), static_cast<uint32_t>(data.size()), 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  int result = encrypt ? cipher->Encrypt(&input, output, properties) : cipher->Decrypt(&input, output, properties);
  // On failure `out` and `inPlace` keep their old values, so callers must check the result before
  // they look at either.
  if (result != 0) return result;
  if (inPlace != nullptr) *inPlace = output == &input;
  // When the cipher answered with the input buffer, the result already stands in `data`. Otherwise
  // the bytes have to be copied out before the release below. The input buffer itself must not be
  // released, as it lives on this stack frame.
  out = output == &input ? data : BytesOf(output);
  if (output != &input) cipher->Release(output);
  return 0;
}

// Keeps a cipher for the length of a test and releases it at the end, also when an ASSERT leaves
// the test early. `err` starts at 1, so a test that sees 0 knows that the factory wrote it.
struct Made {
  explicit Made(const char* kind, ZrParameterSet* options = nullptr) {
    cipher = EncryptionFactory(ZrString(kind), options, err);
  }
  ~Made() {
    if (cipher != nullptr) cipher->Release(nullptr);
  }
  ZrEncryption* cipher = nullptr;
  int err = 1;
};

// The key object ends with this call, while the encryptions come later, so the cipher must not
// depend on that object once SetKey has returned.
int SetKey(ZrEncryption* cipher, const void* bytes, uint32_t length) {
  ZrEncryptionKey key(bytes, length);
  return cipher->SetKey(&key);
}

TEST(CipherFactory, KindsAndUnknownKind) {
  Made empty("");
  ASSERT_NE(empty.cipher, nullptr);
  EXPECT_EQ(empty.err, 0);
  EXPECT_NE(dynamic_cast<ZrXorEncryption*>(empty.cipher), nullptr);
  Made xorKind("XOR");
  EXPECT_NE(dynamic_cast<ZrXorEncryption*>(xorKind.cipher), nullptr);
  Made bf("BF");
  EXPECT_NE(dynamic_cast<ZrBlowfishEncryption*>(bf.cipher), nullptr);
  EXPECT_EQ(bf.cipher->GetFlags() & ZR_ENCRYPTION_IN_PLACE, ZR_ENCRYPTION_IN_PLACE);
  Made unknown("DES");
  EXPECT_EQ(unknown.cipher, nullptr);
  // A refused kind gives both a null cipher and the code; the destructor of Made skips the null.
  EXPECT_EQ(unknown.err, -2999);
}

TEST(CipherFactory, EmptyKeyRefusedByBothKinds) {
  for (const char* kind : {"XOR", "BF"}) {
    Made made(kind);
    // Either fault alone is enough for -2633: here a usable pointer with length 0, below a null
    // pointer with length 3.
    EXPECT_EQ(SetKey(made.cipher, "x", 0), -2633) << kind;
    EXPECT_EQ(SetKey(made.cipher, nullptr, 3), -2633) << kind;
  }
}

TEST(XorCipher, KeyRepeatsAndLongKeyFolds) {
  Made made("XOR");
  ASSERT_EQ(SetKey(made.cipher, "\x01\x02", 2), 0);
  std::vector<unsigned char> out;
  ASSERT_EQ(Crypt(made.cipher, true, {0x10, 0x10, 0x10, 0x10, 0x10}, 0, out), 0);
  // The two key bytes alternate: 0x10 ^ 0x01 = 0x11 and 0x10 ^ 0x02 = 0x12, and the fifth byte
  // starts the key over.
  EXPECT_EQ(out, (std::vector<unsigned char>{0x11, 0x12, 0x11, 0x12, 0x11}));
  // A key longer than the data: byte i takes every key byte of index i mod n.
  ASSERT_EQ(SetKey(made.cipher, "\x01\x02\x04\x08\x10", 5), 0);
  ASSERT_EQ(Crypt(made.cipher, true, {0x00, 0x00}, 0, out), 0);
  // Zero data makes the output equal to the folded key: 0x15 for byte 0 and 0x0a for byte 1. It
  // also shows that the second SetKey replaced the first key.
  EXPECT_EQ(out, (std::vector<unsigned char>{0x01 ^ 0x04 ^ 0x10, 0x02 ^ 0x08}));
}

TEST(XorCipher, RoundTripInPlaceAndCopied) {
  Made made("XOR");
  ASSERT_EQ(SetKey(made.cipher, "key", 3), 0);
  const std::vector<unsigned char> plain = {'H', 'e', 'l', 'l', 'o'};
  // Without properties the output is a buffer of its own; with the accepting flag it is the input.
  // Both ways must give the same bytes.
  for (uint32_t properties : {0u, ZR_ENCRYPTION_ACCEPT_INPUT}) {
    std::vector<unsigned char> cipherText, back;
    bool inPlace = false;
    ASSERT_EQ(Crypt(made.cipher, true, plain, properties, cipherText, &inPlace), 0);
    EXPECT_EQ(inPlace, properties != 0);
    // The second byte becomes 0 because data and key agree there, and the fourth takes 'k' again.
    EXPECT_EQ(cipherText, (std::vector<unsigned char>{'H' ^ 'k', 'e' ^ 'e', 'l' ^ 'y', 'l' ^ 'k', 'o' ^ 'e'}));
    ASSERT_EQ(Crypt(made.cipher, false, cipherText, properties, back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(XorCipher, DummyLeavesTheInput) {
  ZrParameterSet options;
  options.Append(ZrString("dummy"), ZrString("1"), 0);
  Made made("XOR", &options);
  ASSERT_EQ(SetKey(made.cipher, "key", 3), 0);
  std::vector<unsigned char> out;
  bool inPlace = false;
  // Properties 0 would normally lead to a separate output buffer. With "dummy" the input comes
  // back as the output, unchanged although a key is set.
  ASSERT_EQ(Crypt(made.cipher, true, {1, 2, 3}, 0, out, &inPlace), 0);
  EXPECT_TRUE(inPlace);
  EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3}));
}

TEST(XorCipher, VarSizeAddsHundredBytesAndRefusesShortInput) {
  ZrParameterSet options;
  options.Append(ZrString("varSize"), ZrString("1"), 0);
  Made made("XOR", &options);
  // The cipher text outgrows the plain text, so the input buffer has no room for it and the
  // in-place flag must be off.
  EXPECT_EQ(made.cipher->GetFlags() & ZR_ENCRYPTION_IN_PLACE, 0);
  ASSERT_EQ(SetKey(made.cipher, "abc", 3), 0);
  std::vector<unsigned char> plain(37);
  // The largest value is 36 * 7 = 252, so nothing wraps and all 37 bytes differ; a shifted or
  // swapped byte would show in the round trip.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> cipherText, back;
  ASSERT_EQ(Crypt(made.cipher, true, plain, 0, cipherText), 0);
  EXPECT_EQ(cipherText.size(), plain.size() + 100);
  ASSERT_EQ(Crypt(made.cipher, false, cipherText, 0, back), 0);
  EXPECT_EQ(back, plain);

  // 50 bytes cannot be the output of a "varSize" encryption.
  std::vector<unsigned char> fifty(50, 0x33);
  // Built by hand instead of through Crypt, which would hide the output pointer on failure and
  // work on a copy. Here both the pointer and the original bytes are checked after the refusal.
  ZrEncryptionBuffer input(fifty.data(), 50, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  EXPECT_EQ(made.cipher->Decrypt(&input, output, 0), -2002);
  EXPECT_EQ(output, &input);
  EXPECT_EQ(fifty, std::vector<unsigned char>(50, 0x33));
}

TEST(XorCipher, CannotUseSrcBufClearsInPlace) {
  ZrParameterSet options;
  options.Append(ZrString("cannotUseSrcBuf"), ZrString("1"), 0);
  Made made("XOR", &options);
  EXPECT_EQ(made.cipher->GetFlags() & ZR_ENCRYPTION_IN_PLACE, 0);
  ZrParameterSet off;
  // An option that is present with the value "0" counts as off: the flag stays set and no option
  // bit is recorded.
  off.Append(ZrString("varSize"), ZrString("0"), 0);
  Made plain("XOR", &off);
  EXPECT_EQ(plain.cipher->GetFlags() & ZR_ENCRYPTION_IN_PLACE, ZR_ENCRYPTION_IN_PLACE);
  EXPECT_EQ(static_cast<ZrXorEncryption*>(plain.cipher)->GetOptions(), 0u);
}

TEST(BlowfishCipher, KnownCipherTexts) {
  struct Case {
    std::vector<unsigned char> key;
    std::vector<unsigned char> plain;
    const char* expected;
  } cases[] = {
      {std::vector<unsigned char>(8, 0), std::vector<unsigned char>(8, 0), "4ef997456198dd78"},
      // 8 bytes CBC, then 5 bytes CFB-64.
      {{'k', 'e', 'y'}, {'H', 'e', 'l', 'l', 'o', ',', ' ', 'W', 'o', 'r', 'l', 'd', '!'},
       "8302f162d915a268b14820e026"},
  };
  // The cipher text is as long as the plain text: 13 bytes give 26 hex digits, without padding.
  // One cipher object serves all four calls of a case, so no chaining state may carry over from
  // one call to the next.
  for (const Case& c : cases) {
    Made made("BF");
    ASSERT_EQ(SetKey(made.cipher, c.key.data(), static_cast<uint32_t>(c.key.size())), 0);
    for (uint32_t properties : {0u, ZR_ENCRYPTION_ACCEPT_INPUT}) {
      std::vector<unsigned char> cipherText, back;
      ASSERT_EQ(Crypt(made.cipher, true, c.plain, properties, cipherText), 0);
      EXPECT_EQ(cipherText, Hex(c.expected)) << c.expected;
      ASSERT_EQ(Crypt(made.cipher, false, cipherText, properties, back), 0);
      EXPECT_EQ(back, c.plain);
    }
  }
}

TEST(BlowfishCipher, EmptyInputIsTheOutput) {
  Made made("BF");
  ASSERT_EQ(SetKey(made.cipher, "key", 3), 0);
  ZrEncryptionBuffer input(nullptr, 0, 0, ZrRawBufferBorrow);
  // Starts as null, unlike in Crypt, so the check below proves that the cipher itself set the
  // output to the input. No separate buffer arises, and there is nothing to release.
  ZrEncryptionBuffer* output = nullptr;
  EXPECT_EQ(made.cipher->Encrypt(&input, output, 0), 0);
  EXPECT_EQ(output, &input);
}

TEST(BlowfishCipher, LongDataKeepsItsLength) {
  Made made("BF");
  // 56 bytes (448 bits) is the longest key that Blowfish defines.
  const std::string key(56, 'q');
  ASSERT_EQ(SetKey(made.cipher, key.data(), static_cast<uint32_t>(key.size())), 0);
  // 1003 = 125 * 8 + 3, so the data ends in a partial block of 3 bytes.
  std::vector<unsigned char> plain(1003);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> cipherText, back;
  ASSERT_EQ(Crypt(made.cipher, true, plain, 0, cipherText), 0);
  EXPECT_EQ(cipherText.size(), plain.size());
  // Without this check a cipher that changed nothing would pass the round trip too.
  EXPECT_NE(cipherText, plain);
  ASSERT_EQ(Crypt(made.cipher, false, cipherText, 0, back), 0);
  EXPECT_EQ(back, plain);
}

}  // namespace
