// The password transform (DES of the published standard over chained
// eight-character blocks, bit arrays most significant first, the crypt(3)
// alphabet) and the salted PBKDF2 form that user records keep.
#include "zrpwhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

namespace {

// Initial and final permutation.
const unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                               62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                               57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                               61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Undoes kIP: there output 1 takes bit 58, and here output 58 takes bit 1. The bit tables count
// from 1, hence the "- 1" wherever they index an array.
const unsigned char kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                               38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                               36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                               34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Permuted choice 1 into the halves C and D, permuted choice 2.
const unsigned char kPC1C[28] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36};
// Positions 8, 16 and so on to 64 appear in neither half. Unpack leaves just those positions at
// zero, so no character bit is lost here.
const unsigned char kPC1D[28] = {63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The shifts add up to 28, the length of a half, so C and D are back at their start after the last
// round.
const unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const unsigned char kPC2C[24] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
                                 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2};
// These positions count through C and D joined, 29 to 56, so SetKey takes off 28 before it indexes
// D alone.
const unsigned char kPC2D[24] = {41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Expansion E and permutation P.
const unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                              12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                              22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The eight S-boxes, row-major (row = first and sixth bit).
const unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The fixed key block of every password's first block.
const char kFirstKey[] = "wuto";
// Begins with '!', which is neither a crypt character nor '$', so an old stored transform can
// never be taken for this form; Matches decides by that first character.
const char kStoredPrefix[] = "!pbkdf2-sha256$";
const unsigned kSaltBytes = 16;
const unsigned kKeyBytes = 32;
const unsigned kKeyChars = 43;  // ceil(32 * 8 / 6); the salt takes 22

// The value of a crypt character, -1 for any other.
int CryptValue(char c) {
  // Works on ASCII codes: '.' to '9' give 0 to 11, 'A' to 'Z' 12 to 37, 'a' to 'z' 38 to 63. It
  // must stay the exact reverse of ZrCryptChar, or stored salts and keys no longer decode.
  if (c >= '.' && c <= '9') return c - 46;
  if (c >= 'A' && c <= 'Z') return c - 53;
  if (c >= 'a' && c <= 'z') return c - 59;
  return -1;
}

// Bytes as six-bit groups, most significant first, the last group padded
// with zero bits.
std::string ToCryptText(const unsigned char* bytes, unsigned count) {
  std::string text;
  unsigned bits = 0, held = 0;
  for (unsigned i = 0; i < count; ++i) {
    // Bits already written are pushed out at the top of held, which is harmless in unsigned
    // arithmetic; the mask picks out the six that are wanted.
    held = (held << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += ZrCryptChar((held >> bits) & 0x3F);
    }
  }
  // The byte 0xFF first gives 63, 'z'; the two bits left over become 110000, which is 48, 'k', so
  // the text is "zk". Sixteen bytes leave two bits over in the same way, and 32 bytes leave four.
  if (bits > 0) text += ZrCryptChar((held << (6 - bits)) & 0x3F);
  return text;
}

// The reverse of ToCryptText for exactly `count` bytes: 0, or -1 for a
// text of another length, a foreign character or non-zero padding.
int FromCryptText(const std::string& text, unsigned char* bytes, unsigned count) {
  // Rounds up to whole characters: 16 bytes need 133 / 6 = 22 and 32 bytes need 261 / 6 = 43. With
  // the length fixed, the loop yields exactly count bytes.
  if (text.size() != (count * 8 + 5) / 6) return -1;
  unsigned bits = 0, held = 0, out = 0;
  for (char c : text) {
    const int value = CryptValue(c);
    if (value < 0) return -1;
    // At most 12 bits wait at any time, so sixteen are enough to keep.
    held = ((held << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out < count) bytes[out++] = static_cast<unsigned char>(held >> bits);
    }
  }
  // The padding must be zero, so each byte string has exactly one accepted text and altered last
  // characters are not read as the same key.
  if ((held & ((1u << bits) - 1)) != 0) return -1;
  return out == count ? 0 : -1;
}

// The PBKDF2-HMAC-SHA256 key of a transform value.
int DeriveKey(const std::string& transformed, const unsigned char* salt, unsigned iterations,
              unsigned char key[kKeyBytes]) {
  // The input is the transform, not the clear password. An old stored transform can therefore be
  // passed to Make as it is, and the new record matches the same password.
  return PKCS5_PBKDF2_HMAC(transformed.data(), static_cast<int>(transformed.size()), salt, kSaltBytes,
                           static_cast<int>(iterations), EVP_sha256(), kKeyBytes, key) == 1
             ? 0
             : -1;
}

// Constant-time equality of two texts of public length.
int SameText(const std::string& a, const std::string& b) {
  // Two empty texts do not count as equal, so the empty result with which Transform refuses a
  // password can never match.
  if (a.size() != b.size() || a.empty()) return 0;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0 ? 1 : 0;
}

}  // namespace

// Only the low six bits count, so the result is always in the alphabet: 11 gives '9', 12 'A', 37
// 'Z' and 38 'a'.
char ZrCryptChar(unsigned value) {
  value &= 0x3F;
  if (value < 12) return static_cast<char>(value + 46);
  if (value < 38) return static_cast<char>(value + 53);
  return static_cast<char>(value + 59);
}

// ---- The transform

void ZrPasswordHash::Unpack(const char* block, char bits[66]) {
  // The array has 66 places because Encode reads eleven groups of six; the last two stay zero.
  // Each character puts its low seven bits, highest first, into places 8i to 8i + 6 and leaves the
  // eighth at zero: 'A', 65 or 1000001, sets the first and the seventh. A short block leaves the
  // rest zero.
  std::memset(bits, 0, 66);
  for (int i = 0; i < 8 && block[i] != 0; ++i) {
    const unsigned c = static_cast<unsigned char>(block[i]);
    for (int j = 0; j < 7; ++j) bits[8 * i + j] = static_cast<char>((c >> (6 - j)) & 1);
  }
}

// Fills all sixteen subkeys, which Des reads, so it must run before Des and again for each new
// key.
void ZrPasswordHash::SetKey(const char key[64]) {
  char c[28], d[28];
  for (int i = 0; i < 28; ++i) {
    c[i] = key[kPC1C[i] - 1];
    d[i] = key[kPC1D[i] - 1];
  }
  for (int round = 0; round < 16; ++round) {
    for (int k = 0; k < kShifts[round]; ++k) {
      // One pass turns each half left by one place, saving the first bit before memmove overwrites
      // it; a shift of 2 is two passes. The turns add up from round to round, so the rounds cannot
      // be computed out of order.
      const char c0 = c[0], d0 = d[0];
      std::memmove(c, c + 1, 27);
      std::memmove(d, d + 1, 27);
      c[27] = c0;
      d[27] = d0;
    }
    for (int j = 0; j < 24; ++j) {
      subkeys_[round][j] = c[kPC2C[j] - 1];
      subkeys_[round][j + 24] = d[kPC2D[j] - 28 - 1];
    }
  }
}

// Works in place on the first 64 entries, one bit in each. It needs the subkeys of SetKey and a
// filled expansion_, which EncipherBlock sets before the call.
void ZrPasswordHash::Des(char data[64], int decrypt) {
  char lr[64];  // the left half, then the right half
  for (int j = 0; j < 64; ++j) lr[j] = data[kIP[j] - 1];
  char* left = lr;
  char* right = lr + 32;
  for (int step = 0; step < 16; ++step) {
    // Deciphering is the same path with the subkeys taken from last to first.
    const int round = decrypt != 0 ? 15 - step : step;
    char saved[32], pre[48], f[32];
    // The old right half becomes the next left half, but right is overwritten before that, so it
    // has to be saved.
    std::memcpy(saved, right, 32);
    for (int j = 0; j < 48; ++j) pre[j] = static_cast<char>(right[expansion_[j] - 1] ^ subkeys_[round][j]);
    for (int box = 0; box < 8; ++box) {
      const char* six = pre + 6 * box;
      // Brings the outer two bits to the front as the row and keeps the inner four as the column,
      // to fit the row-major tables. Six bits 011011 give row 1 and column 13, index 29; the first
      // box holds 5 there, written out as 0101.
      const int index = (six[0] << 5) | (six[5] << 4) | (six[1] << 3) | (six[2] << 2) | (six[3] << 1) | six[4];
      const int k = kS[box][index];
      for (int b = 0; b < 4; ++b) f[4 * box + b] = static_cast<char>((k >> (3 - b)) & 1);
    }
    for (int j = 0; j < 32; ++j) right[j] = static_cast<char>(left[j] ^ f[kP[j] - 1]);
    std::memcpy(left, saved, 32);
  }
  // The final exchange of the halves, then the final permutation.
  for (int j = 0; j < 32; ++j) {
    const char t = left[j];
    left[j] = right[j];
    right[j] = t;
  }
  for (int j = 0; j < 64; ++j) data[j] = lr[kFP[j] - 1];
}

// Eleven groups of six take 66 bits, so the last character carries four cipher bits and the two
// zero places behind them. The twelfth byte of out is the closing zero.
void ZrPasswordHash::Encode(const char bits[66], char out[12]) {
  for (int group = 0; group < 11; ++group) {
    unsigned value = 0;
    for (int b = 0; b < 6; ++b) value = (value << 1) | static_cast<unsigned>(bits[6 * group + b]);
    out[group] = ZrCryptChar(value);
  }
  out[11] = 0;
}

std::string ZrPasswordHash::EncipherBlock(const char* keyBlock, const char* dataBlock) {
  char key[66], data[66], out[12];
  Unpack(keyBlock, key);
  SetKey(key);
  std::memcpy(expansion_, kE, sizeof kE);  // no salt alters the expansion
  Unpack(dataBlock, data);
  Des(data, 0);
  data[64] = data[65] = 0;
  Encode(data, out);
  return std::string(out, 11);
}

// Each block is enciphered under the clear text of the block before it, the first under kFirstKey.
// Ten characters make blocks of 8 and 2, and each gives eleven characters and a '$', 24 in all.
// Null, empty and overlong passwords give an empty text.
std::string ZrPasswordHash::Transform(const char* password) {
  std::string result;
  if (password == nullptr) return result;
  const size_t length = std::strlen(password);
  if (length > ZR_PASSWORD_MAX) return result;
  char key[9] = {0};
  std::memcpy(key, kFirstKey, 4);
  for (size_t at = 0; at < length; at += 8) {
    char block[9] = {0};
    // The last block may be short; the zeros already in block fill it up, and Unpack stops at the
    // first of them.
    std::memcpy(block, password + at, length - at < 8 ? length - at : 8);
    result += EncipherBlock(key, block);
    result += '$';
    // The clear block, not its cipher text, is the key of the next one, so this copy must follow
    // EncipherBlock.
    std::memcpy(key, block, sizeof block);
  }
  return result;
}

// ---- The stored form

std::string ZrPasswordStore::Make(const std::string& transformed) {
  // Returns an empty text when the random salt or the key cannot be made; callers must test for
  // it, as an empty record matches nothing. A fresh salt makes two records of one password differ.
  unsigned char salt[kSaltBytes], key[kKeyBytes];
  if (RAND_bytes(salt, kSaltBytes) != 1) return std::string();
  if (DeriveKey(transformed, salt, kIterations, key) != 0) return std::string();
  std::string stored(kStoredPrefix);
  stored += std::to_string(kIterations);
  stored += '$';
  stored += ToCryptText(salt, kSaltBytes);
  stored += '$';
  stored += ToCryptText(key, kKeyBytes);
  // Used instead of memset, which an optimizer may drop for an array that is not read again.
  OPENSSL_cleanse(key, sizeof key);
  return stored;
}

int ZrPasswordStore::IsOldForm(const std::string& stored) {
  if (stored.empty()) return 0;
  for (char c : stored)
    if (c != '$' && CryptValue(c) < 0) return 0;
  return 1;
}

// Takes apart what Make puts together. The outputs are filled as the parts are read, so after a -1
// they may be partly written and must not be used.
int ZrPasswordStore::Parse(const std::string& stored, unsigned& iterations, unsigned char salt[kSaltBytes],
                           unsigned char key[kKeyBytes]) {
  const size_t prefix = sizeof kStoredPrefix - 1;
  // compare stops at the end of a shorter text and then reports a difference, so a short record
  // needs no length test of its own.
  if (stored.compare(0, prefix, kStoredPrefix) != 0) return -1;
  const size_t countEnd = stored.find('$', prefix);
  // At most nine digits are accepted, so the sum below stays at or under 999999999 and cannot
  // overflow a 32-bit unsigned.
  if (countEnd == std::string::npos || countEnd == prefix || countEnd - prefix > 9) return -1;
  iterations = 0;
  for (size_t i = prefix; i < countEnd; ++i) {
    if (stored[i] < '0' || stored[i] > '9') return -1;
    iterations = iterations * 10 + static_cast<unsigned>(stored[i] - '0');
  }
  // Bounds the work that one record can ask of DeriveKey; a count of 0 is no valid record.
  if (iterations == 0 || iterations > kMaxIterations) return -1;
  const size_t saltEnd = stored.find('$', countEnd + 1);
  if (saltEnd == std::string::npos) return -1;
  if (FromCryptText(stored.substr(countEnd + 1, saltEnd - countEnd - 1), salt, kSaltBytes) != 0) return -1;
  const std::string storedKey = stored.substr(saltEnd + 1);
  // Everything after the last '$' looked for counts as the key, so the length test also refuses
  // extra text at the end.
  if (storedKey.size() != kKeyChars || FromCryptText(storedKey, key, kKeyBytes) != 0) return -1;
  return 0;
}

int ZrPasswordStore::Matches(const std::string& stored, const std::string& transformed) {
  if (stored.empty()) return 0;
  // Without the '!' the record is an old one and holds the transform itself, so it is compared
  // directly, with no salt or derivation.
  if (stored[0] != '!') return IsOldForm(stored) != 0 ? SameText(stored, transformed) : 0;
  unsigned iterations = 0;
  unsigned char salt[kSaltBytes], storedKey[kKeyBytes], key[kKeyBytes];
  if (Parse(stored, iterations, salt, storedKey) != 0) return 0;
  // Uses the iteration count and salt read from the record, not kIterations, so records made with
  // another count keep matching after that constant changes.
  if (DeriveKey(transformed, salt, iterations, key) != 0) return 0;
  // CRYPTO_memcmp takes the same time wherever the keys differ, so the duration does not tell how
  // many leading bytes were right.
  const int same = CRYPTO_memcmp(storedKey, key, kKeyBytes) == 0 ? 1 : 0;
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(storedKey, sizeof storedKey);
  return same;
}
