// The kernel's one-way password transform and the stored password form.
// ZrPasswordHash is the login form: DES over the password in chained blocks
// of eight characters, each block keyed by the previous one (the first by
// "wuto"), 11 characters of the crypt(3) alphabet and "$" per block. It is
// what a client sends and a server checks, so it stays bit-exact. A user
// record never keeps that form: ZrPasswordStore derives a salted
// PBKDF2-HMAC-SHA256 key from it, which cannot be turned back.
#ifndef ZRPWHASH_H
#define ZRPWHASH_H

#include <string>

// The longest password the transform takes (ten blocks, 120 characters).
const unsigned ZR_PASSWORD_MAX = 80;

// One password transform. The working state lives in the object, so calls
// on separate objects are independent; ZrAdmin::Crypt still runs it under
// critical section 3.
class ZrPasswordHash {
 public:
  // The transform of `password` (up to its first zero character): 12
  // characters per block of eight, "" for the empty password and for one
  // longer than ZR_PASSWORD_MAX characters.
  std::string Transform(const char* password);

  // Steps of one block, public for their own tests.
  // Clears `bits` (66 entries) and sets entries 8i..8i+6 to bits 6..0 of
  // character i, stopping at a zero character and after eight characters.
  static void Unpack(const char* block, char bits[66]);
  // The 16 subkeys of the standard key schedule from a 64-entry key array.
  void SetKey(const char key[64]);
  // One DES encryption (decrypt nonzero: subkeys 16 to 1) of 64 entries.
  void Des(char data[64], int decrypt);
  // 66 bits as 11 six-bit groups in the crypt alphabet, plus a zero.
  static void Encode(const char bits[66], char out[12]);
  // Steps 2.2 to 2.6 for one key block and one data block: 11 characters.
  std::string EncipherBlock(const char* keyBlock, const char* dataBlock);

 private:
  char subkeys_[16][48];
  char expansion_[48];
};

// The crypt alphabet's character for a six-bit value.
char ZrCryptChar(unsigned value);

// The stored form of a password: "!pbkdf2-sha256$", the iteration count,
// "$", 16 salt bytes (22 characters), "$", the 32-byte key (43 characters),
// salt and key six bits per character in the crypt alphabet, most
// significant first. The key is derived from the transform's value.
class ZrPasswordStore {
 public:
  // The iteration count every new stored value carries.
  static const unsigned kIterations = 100000;
  // Stored values with a larger count are refused (no match).
  static const unsigned kMaxIterations = 10000000;

  // A new stored value for a transform value, with fresh random salt; ""
  // when the random source fails.
  static std::string Make(const std::string& transformed);
  // 1 when `stored` (either form) belongs to the transform value, else 0;
  // compared in constant time. Empty values never match.
  static int Matches(const std::string& stored, const std::string& transformed);
  // 1 for a value of the older form (no "!": only crypt characters and
  // "$"), which a successful login replaces.
  static int IsOldForm(const std::string& stored);
  // The iteration count, salt and key of a value of the stored form: 0, or
  // -1 for any other text.
  static int Parse(const std::string& stored, unsigned& iterations, unsigned char salt[16], unsigned char key[32]);
};

#endif
