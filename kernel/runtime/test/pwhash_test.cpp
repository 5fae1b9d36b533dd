// The password transform against OpenSSL's single DES, block by block, and
// the salted stored form: its layout, that it hides the transform value,
// and that both it and the older form are checked.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zradmin.h"
#include "zrpwhash.h"

namespace {

// The 11 characters of one block from OpenSSL's DES-ECB: data bytes
// (c AND 0x7F) << 1 under the key bytes of the previous block.
std::string OpenSslBlock(const std::string& keyBlock, const std::string& dataBlock) {
  DES_cblock key = {0}, data = {0}, out;
  // Input past eight characters is ignored and a shorter block stays zero-padded, so "wuto" fills
  // four key bytes and leaves four zero. The shift puts the seven kept bits at the top of the
  // byte.
  for (size_t i = 0; i < keyBlock.size() && i < 8; ++i) key[i] = static_cast<unsigned char>((keyBlock[i] & 0x7F) << 1);
  for (size_t i = 0; i < dataBlock.size() && i < 8; ++i) data[i] = static_cast<unsigned char>((dataBlock[i] & 0x7F) << 1);
  DES_key_schedule schedule;
  // The shifted bytes have a zero low bit, so they seldom carry the odd parity that the checked
  // call demands. DES ignores that bit of the key.
  DES_set_key_unchecked(&key, &schedule);
  DES_ecb_encrypt(&data, &out, &schedule, DES_ENCRYPT);
  std::string text;
  unsigned long long bits = 0;
  // The first output byte ends up in the top bits, so groups are cut from the left.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | out[i];
  // 64 bits and two zero bits as 11 groups of six.
  for (int group = 0; group < 11; ++group) {
    // The shift runs 58, 52, ... 4 and then -2 for group 10: the last four bits move up by two, so
    // 1111 becomes 111100, or 60.
    const int shift = 64 - 6 * (group + 1);
    const unsigned value = shift >= 0 ? static_cast<unsigned>((bits >> shift) & 0x3F)
                                      : static_cast<unsigned>((bits << -shift) & 0x3F);
    text += ZrCryptChar(value);
  }
  return text;
}

std::string Crypt(const std::string& password) {
  ZrString text(password.c_str());
  ZrString result = ZrAdmin::Crypt(text);
  // A null result becomes an empty string here, because std::string can't be built from a null
  // pointer.
  return result.StrGet() != nullptr ? std::string(result.StrGet()) : std::string();
}

std::string Password(size_t length, unsigned seed) {
  std::string text;
  // Codes stay within 33 to 122, so there is no terminator or high bit. As 17 and 90 share no
  // factor, no character repeats within 80 positions, and a block enciphered under the wrong key
  // shows up.
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(33 + (seed * 31 + i * 17) % 90);
  return text;
}

TEST(PasswordHash, LengthsOfTheResult) {
  const struct {
    size_t length;
    size_t expected;
  } cases[] = {{0, 0}, {1, 12}, {7, 12}, {8, 12}, {9, 24}, {16, 24}, {17, 36}, {79, 120}, {80, 120}};
  for (const auto& c : cases) {
    const std::string result = Crypt(Password(c.length, 3));
    EXPECT_EQ(result.size(), c.expected) << c.length;
    // Each block gives 11 characters and a closing '$', at index 11, 23 and so on; nine characters
    // need two blocks, hence 24.
    for (size_t at = 11; at < result.size(); at += 12) EXPECT_EQ(result[at], '$') << c.length;
  }
  EXPECT_EQ(Crypt(""), "");
  EXPECT_EQ(Crypt(Password(81, 3)), "");  // over 80 characters: no form
}

TEST(PasswordHash, EveryBlockIsOpenSslDesUnderThePreviousBlock) {
  for (size_t length = 1; length <= ZR_PASSWORD_MAX; ++length) {
    const std::string password = Password(length, static_cast<unsigned>(length));
    const std::string result = Crypt(password);
    ASSERT_EQ(result.size(), 12 * ((length + 7) / 8)) << length;
    std::string key = "wuto";
    for (size_t block = 0; block * 8 < length; ++block) {
      const std::string data = password.substr(block * 8, 8);
      EXPECT_EQ(result.substr(block * 12, 11), OpenSslBlock(key, data)) << length << " block " << block;
      // The next key is the plain text of this block, not its enciphered form.
      key = data;
    }
  }
}

TEST(PasswordHash, OnlyTheLowSevenBitsCount) {
  std::string high = "secret12x";
  // The changed character is in the first of two blocks, which is also the key of the second, so
  // the high bit must be dropped in both roles.
  high[3] = static_cast<char>(high[3] | 0x80);
  EXPECT_EQ(Crypt(high), Crypt("secret12x"));
  EXPECT_NE(Crypt("Secret"), Crypt("secret"));  // case counts
  EXPECT_EQ(Crypt("abc"), Crypt("abc"));        // no salt in the login form
}

TEST(PasswordHash, ABlockChangesItselfAndTheNextBlock) {
  const std::string a = Crypt("aaaaaaaabbbbbbbbcccccccc");
  const std::string last = Crypt("aaaaaaaabbbbbbbbccccccc0");
  EXPECT_EQ(a.substr(0, 24), last.substr(0, 24));
  EXPECT_NE(a.substr(24), last.substr(24));
  // The change is in block two: block one keeps its output, while block three differs only because
  // its key did.
  const std::string middle = Crypt("aaaaaaaabbbbbbb0cccccccc");
  EXPECT_EQ(a.substr(0, 12), middle.substr(0, 12));
  EXPECT_NE(a.substr(12, 12), middle.substr(12, 12));
  EXPECT_NE(a.substr(24, 12), middle.substr(24, 12));
}

TEST(PasswordHash, StepsOfOneBlock) {
  char bits[66];
  // Each character gives seven bits, highest first, and then a zero; only the first 16 entries are
  // compared.
  ZrPasswordHash::Unpack("A\x80", bits);  // 'A' = 1000001; 0x80 gives nothing
  const char expected[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bits, expected, 16), 0);
  char all[66] = {0};
  for (int i = 0; i < 66; ++i) all[i] = 1;
  char out[12];
  // Eleven groups of six ones are each 63, or 'z'; with the terminator they fill the 12 bytes of
  // `out`.
  ZrPasswordHash::Encode(all, out);
  EXPECT_STREQ(out, "zzzzzzzzzzz");
  const struct {
    unsigned value;
    char c;
  } alphabet[] = {{0, '.'}, {1, '/'}, {2, '0'}, {11, '9'}, {12, 'A'}, {37, 'Z'}, {38, 'a'}, {63, 'z'}};
  for (const auto& a : alphabet) EXPECT_EQ(ZrCryptChar(a.value), a.c);
  // One block on its own is the first block of the transform.
  ZrPasswordHash hash;
  // The single-block call returns no '$', so the twelfth character is cut off before comparing.
  EXPECT_EQ(hash.EncipherBlock("wuto", "abcdefgh"), Crypt("abcdefgh").substr(0, 11));
}

TEST(PasswordStore, NewFormLayoutAndSalt) {
  const std::string value = Crypt("pw");
  const std::string first = ZrPasswordStore::Make(value);
  const std::string second = ZrPasswordStore::Make(value);
  const std::string prefix = "!pbkdf2-sha256$100000$";
  ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
  // The prefix has 22 characters, followed by a 22-character salt, '$' and a 43-character key: 88
  // in all.
  ASSERT_EQ(first.size(), prefix.size() + 22 + 1 + 43);
  EXPECT_EQ(first[prefix.size() + 22], '$');
  EXPECT_EQ(first.find(value), std::string::npos);
  // Equal values give different stored strings, so a check has to go through Matches and can't
  // compare two stored forms.
  EXPECT_NE(first, second);
  EXPECT_EQ(ZrPasswordStore::Matches(first, value), 1);
  EXPECT_EQ(ZrPasswordStore::Matches(second, value), 1);
  EXPECT_EQ(ZrPasswordStore::Matches(first, Crypt("px")), 0);
  EXPECT_EQ(ZrPasswordStore::IsOldForm(first), 0);
}

TEST(PasswordStore, StoredValuesThatNeverMatch) {
  const std::string value = Crypt("pw");
  std::string good = ZrPasswordStore::Make(value);
  std::string flipped = good;
  // The replacement differs from whatever character was there, so the case can't pass by chance.
  flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
  // Offset 22 skips the prefix and keeps salt and key; offset 45 keeps the key alone. Each altered
  // string therefore spoils one field and leaves the others valid.
  const std::string cases[] = {
      "",
      flipped,
      good.substr(0, good.size() - 1),                     // short key
      "!pbkdf2-sha256$0$" + good.substr(22),               // count zero
      "!pbkdf2-sha256$99999999999$" + good.substr(22),     // count too long
      "!pbkdf2-sha1$100000$" + good.substr(22),            // other scheme
      "!pbkdf2-sha256$100000$short$" + good.substr(45),    // bad salt
  };
  for (const auto& stored : cases) EXPECT_EQ(ZrPasswordStore::Matches(stored, value), 0) << stored;
  // Crypt yields an empty string for an empty or overlong password, and that must not match a
  // valid stored form.
  EXPECT_EQ(ZrPasswordStore::Matches(good, ""), 0);
}

TEST(PasswordStore, OldFormIsComparedWithTheTransform) {
  const std::string value = Crypt("oldpass");
  EXPECT_EQ(ZrPasswordStore::IsOldForm(value), 1);
  EXPECT_EQ(ZrPasswordStore::Matches(value, value), 1);
  EXPECT_EQ(ZrPasswordStore::Matches(value, Crypt("oldpasx")), 0);
  EXPECT_EQ(ZrPasswordStore::IsOldForm("abc def"), 0);
  // Even identical strings fail when the stored one isn't a recognised form: equality counts only
  // after the form check.
  EXPECT_EQ(ZrPasswordStore::Matches("abc def", "abc def"), 0);
}

}  // namespace
