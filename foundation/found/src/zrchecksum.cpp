// The CRC-32 of ISO 3309 / ITU-T V.42 / IEEE 802.3 over a byte range, with
// the reflected polynomial 0xEDB88320: eight bytes per step through eight
// 256-entry tables built at compile time (table k gives the CRC of a byte
// followed by k zero bytes), the rest byte by byte through the first; runs
// of 16 bytes and more by carry-less multiplication where the processor
// has it, two lanes per instruction from 256 bytes on where it multiplies
// 256-bit registers. A run can continue an earlier one. Several runs are
// summed side by side, four lanes of one each, or eight where the processor
// multiplies 512-bit registers (one lane of each run, four runs a register;
// runs of one length reduced four at a time as well).
#include <array>
#include <atomic>
#include <cstddef>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "zrmemfile.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // 0x04C11DB7 reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (std::size_t k = 1; k < 8; ++k) tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Step(uint32_t crc, unsigned char byte) {
  return kTables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Four bytes as the little-endian word the reflected CRC consumes.
inline uint32_t Word(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The tables over eight bytes a step, then byte by byte: the running
// (inverted) CRC after the bytes.
inline uint32_t TableCrc(uint32_t crc, const unsigned char* bytes, uint32_t length) {
  for (; length >= 8; length -= 8, bytes += 8) {
    const uint32_t low = crc ^ Word(bytes);
    const uint32_t high = Word(bytes + 4);
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; length != 0; --length) crc = Step(crc, *bytes++);
  return crc;
}

#if defined(__x86_64__)

// Runs of 16 bytes and more fold with carry-less multiplication (the
// processor's PCLMULQDQ), the same CRC as the tables give: four 128-bit
// lanes folded forward by x^(512±32) over 64 bytes a step, then into one
// lane by x^(128±32), which takes the rest 16 bytes a step and the last
// few as one step more; to 64 and 32 bits, and a Barrett reduction to the
// remainder. The constants
// are those powers of x modulo the polynomial, bit-reflected.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A lane moved forward by the power of x that `k` holds, onto the next one.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Byte shuffles of a lane: loaded at kShift + r they move the lane's
// bytes up by 16 - r places (zeros below), at kShift + 16 + r down by r
// places (zeros above); the high bit of each control byte marks a zero.
alignas(16) const unsigned char kShift[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The last `r` bytes (1 to 15) of a run that ends at `end`, after the
// lane holding the 16 bytes before them: the lane's first r bytes are
// moved forward by x^(128±32) onto its other 16 - r bytes followed by the
// r last ones (read as the run's last 16 bytes, which the run has).
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i FoldTail(__m128i lane, __m128i k3k4, const unsigned char* end,
                                                                 uint32_t r) {
  const __m128i up = Load(kShift + r);
  const __m128i down = Load(kShift + 16 + r);
  const __m128i head = _mm_shuffle_epi8(lane, up);
  const __m128i rest = _mm_blendv_epi8(Load(end - 16), _mm_shuffle_epi8(lane, down), up);
  return Fold(head, k3k4, rest);
}

// A run of at least 16 bytes: four lanes over 64 bytes a step where the
// run has them, else one; 16 bytes a step, the last few bytes folded in
// as one more step.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                             const unsigned char* bytes, uint32_t length);
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRest(__m128i x1, const unsigned char* bytes, uint32_t length);

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc(uint32_t crc, const unsigned char* bytes,
                                                           uint32_t length) {
  __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  if (length >= 64)
    return FoldLanes(x1, Load(bytes + 16), Load(bytes + 32), Load(bytes + 48), bytes + 64, length - 64);
  bytes += 16;
  length -= 16;
  return FoldRest(x1, bytes, length);
}

// Four lanes over the run's next 64 bytes a step, folded into one by
// x^(128±32), then the rest of the run.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                             const unsigned char* bytes, uint32_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x00000001c6e41596LL, 0x0000000154442bd4LL);
  for (; length >= 64; length -= 64, bytes += 64) {
    x1 = Fold(x1, k1k2, Load(bytes));
    x2 = Fold(x2, k1k2, Load(bytes + 16));
    x3 = Fold(x3, k1k2, Load(bytes + 32));
    x4 = Fold(x4, k1k2, Load(bytes + 48));
  }
  const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  return FoldRest(x1, bytes, length);
}

// One lane meets the run's last bytes, 16 a step and the last few as one
// step more, and is reduced to the CRC.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t RestOf(__m128i x1, const unsigned char* bytes,
                                                                              uint32_t length) {
  const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0000000163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x00000001F7011641LL, 0x00000001DB710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  for (; length >= 16; length -= 16, bytes += 16) x1 = Fold(x1, k3k4, Load(bytes));
  if (length != 0) x1 = FoldTail(x1, k3k4, bytes + length, length);
  // 128 to 64 bits, then to 32.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k3k4, x1, 0x01), _mm_srli_si128(x1, 8));
  __m128i x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), x2b);
  // Barrett reduction.
  __m128i kept = x1;
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, kept);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRest(__m128i x1, const unsigned char* bytes, uint32_t length) {
  return RestOf(x1, bytes, length);
}

// Where the processor multiplies two lanes at once (VPCLMULQDQ on 256-bit
// registers), runs of 256 bytes and more fold eight lanes over 128 bytes a
// step by x^(1024±32); the eight are folded into four by x^(512±32), which
// the run's next bytes meet as in FoldCrc: the same CRC.
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) inline __m256i Fold256(__m256i lanes, __m256i k,
                                                                               __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lanes, k, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lanes, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) uint32_t WideFoldCrc(uint32_t crc,
                                                                               const unsigned char* bytes,
                                                                               uint32_t length) {
  const __m256i k1024 = _mm256_set_epi64x(0x000000014a7fe880LL, 0x00000001e88ef372LL, 0x000000014a7fe880LL,
                                          0x00000001e88ef372LL);
  const __m256i k512 = _mm256_set_epi64x(0x00000001c6e41596LL, 0x0000000154442bd4LL, 0x00000001c6e41596LL,
                                         0x0000000154442bd4LL);
  __m256i y1 = _mm256_xor_si256(Load256(bytes), _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
  __m256i y2 = Load256(bytes + 32);
  __m256i y3 = Load256(bytes + 64);
  __m256i y4 = Load256(bytes + 96);
  bytes += 128;
  length -= 128;
  for (; length >= 128; length -= 128, bytes += 128) {
    y1 = Fold256(y1, k1024, Load256(bytes));
    y2 = Fold256(y2, k1024, Load256(bytes + 32));
    y3 = Fold256(y3, k1024, Load256(bytes + 64));
    y4 = Fold256(y4, k1024, Load256(bytes + 96));
  }
  // Lanes 0-3 (y1, y2) onto lanes 4-7 (y3, y4): four lanes as FoldCrc's
  // step leaves them, for the rest of the run.
  const __m256i a = Fold256(y1, k512, y3);
  const __m256i b = Fold256(y2, k512, y4);
  __m128i x1 = _mm256_castsi256_si128(a);
  __m128i x2 = _mm256_extracti128_si256(a, 1);
  __m128i x3 = _mm256_castsi256_si128(b);
  __m128i x4 = _mm256_extracti128_si256(b, 1);
  // The upper halves cleared, so that the 128-bit code that follows (and
  // the caller's) pays no switch between the two encodings.
  _mm256_zeroupper();
  return FoldLanes(x1, x2, x3, x4, bytes, length);
}

// The whole sum where the processor folds two lanes at once, runs under
// 256 bytes as below.
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) uint32_t WideFoldedSum(const unsigned char* bytes,
                                                                                 uint32_t length,
                                                                                 const uint32_t* previous) {
  const uint32_t start = previous != nullptr ? *previous : 0;
  if (bytes == nullptr || length == 0) return start;
  const uint32_t crc = ~start;
  return ~(length >= 256 ? WideFoldCrc(crc, bytes, length)
                         : length >= 16 ? FoldCrc(crc, bytes, length) : TableCrc(crc, bytes, length));
}

// The sum of a run whose lane has met its bytes up to `rest`, `left`
// bytes before its end: four lanes again where 80 bytes and more are left.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t SumFrom(__m128i lane, const unsigned char* rest,
                                                                               uint32_t left) {
  const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
  return ~(left >= 80 ? FoldLanes(Fold(lane, k3k4, Load(rest)), Load(rest + 16), Load(rest + 32), Load(rest + 48),
                                  rest + 64, left - 64)
                      : RestOf(lane, rest, left));
}

// Four runs of at least 16 bytes each, sums[k] as FoldedSum gives it for
// runs[k]: one lane each, folded by x^(128±32) side by side over the bytes
// all four have, so that the processor multiplies for the four at once
// instead of waiting on each fold of one run; each run's rest in line (as
// FoldCrc's, four lanes again where 80 bytes and more are left), the four
// reductions apart from each other. Made twice: with the plain encoding,
// and with the three-operand one where the processor has it, which takes
// an unaligned load within the xor and needs no copy of a lane for its two
// products.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline void SumsOf4(const unsigned char* const* bytes,
                                                                           const uint32_t* lengths, uint32_t* sums) {
  const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
  const __m128i start = _mm_cvtsi32_si128(-1);
  __m128i x0 = _mm_xor_si128(Load(bytes[0]), start);
  __m128i x1 = _mm_xor_si128(Load(bytes[1]), start);
  __m128i x2 = _mm_xor_si128(Load(bytes[2]), start);
  __m128i x3 = _mm_xor_si128(Load(bytes[3]), start);
  uint32_t common = lengths[0];
  for (int k = 1; k < 4; ++k) common = lengths[k] < common ? lengths[k] : common;
  uint32_t at = 16;
  for (; at + 16 <= common; at += 16) {
    x0 = Fold(x0, k3k4, Load(bytes[0] + at));
    x1 = Fold(x1, k3k4, Load(bytes[1] + at));
    x2 = Fold(x2, k3k4, Load(bytes[2] + at));
    x3 = Fold(x3, k3k4, Load(bytes[3] + at));
  }
  const __m128i lanes[4] = {x0, x1, x2, x3};
  for (int k = 0; k < 4; ++k) sums[k] = SumFrom(lanes[k], bytes[k] + at, lengths[k] - at);
}

__attribute__((target("pclmul,sse4.1"))) void FoldedSums4(const unsigned char* const* bytes, const uint32_t* lengths,
                                                           uint32_t* sums) {
  SumsOf4(bytes, lengths, sums);
}

__attribute__((target("avx,pclmul,sse4.1"))) void VexFoldedSums4(const unsigned char* const* bytes,
                                                                  const uint32_t* lengths, uint32_t* sums) {
  SumsOf4(bytes, lengths, sums);
}

// Eight runs of at least 16 bytes each where the processor multiplies
// four lanes at once (VPCLMULQDQ on 512-bit registers): the runs' lanes
// two registers of four, folded by x^(128±32) side by side over the bytes
// all eight have, each step's 16 bytes of four runs gathered into one
// register; each lane's rest then as SumsOf4 takes it, in the 128-bit
// encodings once the upper halves are cleared.
__attribute__((target("vpclmulqdq,avx512bw,avx512f,avx2,avx,pclmul,sse4.1"), always_inline)) inline __m512i Gather4(
    const unsigned char* const* bytes, uint32_t at) {
  const __m512i lanes = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[0] + at)));
  const __m512i two = _mm512_inserti32x4(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[1] + at)), 1);
  const __m512i three = _mm512_inserti32x4(two, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[2] + at)), 2);
  return _mm512_inserti32x4(three, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[3] + at)), 3);
}

__attribute__((target("vpclmulqdq,avx512bw,avx512f,avx2,avx,pclmul,sse4.1"), always_inline)) inline __m512i Fold512(
    __m512i lanes, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);
}

// One lane in each of a register's four.
__attribute__((target("vpclmulqdq,avx512bw,avx512f,avx2,avx,pclmul,sse4.1"), always_inline)) inline __m512i Broadcast(
    __m128i lane) {
  return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), lane);
}

// Four lanes in one register as RestOf takes each, the runs' last
// `left` bytes (under 16, the same for the four) after the `at` bytes
// their lanes have met: each lane's second word its run's remainder.
__attribute__((target("vpclmulqdq,avx512bw,avx512f,avx2,avx,pclmul,sse4.1"), always_inline)) inline __m512i
Finish4(__m512i lanes, const unsigned char* const* bytes, uint32_t at, uint32_t left) {
  const __m512i k3k4 = Broadcast(_mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL));
  if (left != 0) {
    const __m512i up = Broadcast(Load(kShift + left));
    const __m512i down = Broadcast(Load(kShift + 16 + left));
    const __m512i head = _mm512_shuffle_epi8(lanes, up);
    const __m512i rest = _mm512_mask_blend_epi8(_mm512_movepi8_mask(up), Gather4(bytes, at + left - 16),
                                                _mm512_shuffle_epi8(lanes, down));
    lanes = Fold512(head, k3k4, rest);
  }
  const __m512i k5 = Broadcast(_mm_set_epi64x(0, 0x0000000163cd6124LL));
  const __m512i poly = Broadcast(_mm_set_epi64x(0x00000001F7011641LL, 0x00000001DB710641LL));
  const __m512i mask32 = Broadcast(_mm_set_epi32(0, 0, 0, -1));
  // 128 to 64 bits, then to 32.
  lanes = _mm512_xor_si512(_mm512_clmulepi64_epi128(k3k4, lanes, 0x01), _mm512_bsrli_epi128(lanes, 8));
  const __m512i shifted = _mm512_bsrli_epi128(lanes, 4);
  lanes = _mm512_xor_si512(_mm512_clmulepi64_epi128(_mm512_and_si512(lanes, mask32), k5, 0x00), shifted);
  // Barrett reduction.
  const __m512i kept = lanes;
  lanes = _mm512_clmulepi64_epi128(_mm512_and_si512(lanes, mask32), poly, 0x10);
  lanes = _mm512_clmulepi64_epi128(_mm512_and_si512(lanes, mask32), poly, 0x00);
  return _mm512_xor_si512(lanes, kept);
}

__attribute__((target("vpclmulqdq,avx512bw,avx512f,avx2,avx,pclmul,sse4.1"))) void WideFoldedSums8(
    const unsigned char* const* bytes, const uint32_t* lengths, uint32_t* sums) {
  const __m512i k3k4 = _mm512_set4_epi64(0x00000000ccaa009eLL, 0x00000001751997d0LL, 0x00000000ccaa009eLL,
                                          0x00000001751997d0LL);
  const __m512i start = _mm512_set4_epi32(0, 0, 0, -1);
  __m512i y0 = _mm512_xor_si512(Gather4(bytes, 0), start);
  __m512i y1 = _mm512_xor_si512(Gather4(bytes + 4, 0), start);
  uint32_t common = lengths[0];
  for (int k = 1; k < 8; ++k) common = lengths[k] < common ? lengths[k] : common;
  uint32_t at = 16;
  for (; at + 16 <= common; at += 16) {
    y0 = Fold512(y0, k3k4, Gather4(bytes, at));
    y1 = Fold512(y1, k3k4, Gather4(bytes + 4, at));
  }
  // Runs of one length (the records of a class of fixed size) end
  // together: their last few bytes and reductions four at a time too.
  bool same = true;
  for (int k = 1; k < 8; ++k) same = same && lengths[k] == common;
  if (same) {
    const __m512i low = Finish4(y0, bytes, at, common - at);
    const __m512i high = Finish4(y1, bytes + 4, at, common - at);
    // The sums are each lane's second word.
    const __m512i picks = _mm512_setr_epi32(1, 5, 9, 13, 17, 21, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i found = _mm512_permutex2var_epi32(low, picks, high);
    _mm512_mask_storeu_epi32(sums, static_cast<__mmask16>(0xFF), _mm512_xor_si512(found, _mm512_set1_epi32(-1)));
    _mm256_zeroupper();
    return;
  }
  alignas(64) __m128i lanes[8];
  _mm512_store_si512(lanes, y0);
  _mm512_store_si512(lanes + 4, y1);
  _mm256_zeroupper();
  for (int k = 0; k < 8; ++k) sums[k] = SumFrom(lanes[k], bytes[k] + at, lengths[k] - at);
}

// The whole sum where the processor folds, the runs under 16 bytes
// through the tables.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedSum(const unsigned char* bytes, uint32_t length,
                                                             const uint32_t* previous) {
  const uint32_t start = previous != nullptr ? *previous : 0;
  if (bytes == nullptr || length == 0) return start;
  const uint32_t crc = ~start;
  return ~(length >= 16 ? FoldCrc(crc, bytes, length) : TableCrc(crc, bytes, length));
}

#endif

uint32_t TableSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous) {
  const uint32_t start = previous != nullptr ? *previous : 0;
  if (bytes == nullptr || length == 0) return start;
  return ~TableCrc(~start, bytes, length);
}

// The sum this processor takes, chosen at the first call and called
// straight from then on.
using Sum = uint32_t (*)(const unsigned char*, uint32_t, const uint32_t*);
uint32_t FirstSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous);
std::atomic<Sum> chosenSum{FirstSum};

// The sum of four runs of 16 bytes and more where the processor folds
// (null where it does not), chosen with the sum.
using Sums4 = void (*)(const unsigned char* const*, const uint32_t*, uint32_t*);
std::atomic<Sums4> chosenSums4{nullptr};
// Eight runs at once where the processor multiplies four lanes at once
// (null where it does not), chosen with the sum.
std::atomic<Sums4> chosenSums8{nullptr};

Sum ChooseSum() {
  Sum sum = TableSum;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) sum = FoldedSum;
  if (sum == FoldedSum)
    chosenSums4.store(__builtin_cpu_supports("avx") ? VexFoldedSums4 : FoldedSums4, std::memory_order_relaxed);
  if (sum == FoldedSum && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx"))
    chosenSums8.store(WideFoldedSums8, std::memory_order_relaxed);
  if (sum == FoldedSum && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2")) sum = WideFoldedSum;
#endif
  chosenSum.store(sum, std::memory_order_relaxed);
  return sum;
}

uint32_t FirstSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous) {
  return ChooseSum()(bytes, length, previous);
}

}  // namespace

uint32_t CalcCheckSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous) {
  return chosenSum.load(std::memory_order_relaxed)(bytes, length, previous);
}

void CalcCheckSums(const unsigned char* const* bytes, const uint32_t* lengths, uint32_t count, uint32_t* sums) {
  Sum sum = chosenSum.load(std::memory_order_relaxed);
  if (sum == FirstSum) sum = ChooseSum();
  const Sums4 sums4 = chosenSums4.load(std::memory_order_relaxed);
  const Sums4 sums8 = chosenSums8.load(std::memory_order_relaxed);
  // Runs k .. k + n - 1 each of at least 16 bytes.
  const auto folding = [&](uint32_t k, uint32_t n) {
    bool fit = true;
    for (uint32_t j = k; j < k + n; ++j) fit = fit && lengths[j] >= 16 && bytes[j] != nullptr;
    return fit;
  };
  // Four runs at a time where the processor folds and each has 16 bytes,
  // eight where it folds four lanes at once.
  const auto four = [&](uint32_t k) {
    if (folding(k, 4))
      sums4(bytes + k, lengths + k, sums + k);
    else
      for (uint32_t j = k; j < k + 4; ++j) sums[j] = sum(bytes[j], lengths[j], nullptr);
  };
  // The last few runs (more than `least` of them, fewer than `width`)
  // side by side too, the room after them taken by the first of them
  // again, whose sum is not kept: one fold of several runs costs the time
  // of one alone.
  const auto padded = [&](uint32_t k, uint32_t width, uint32_t least, Sums4 sumsOf) {
    if (count - k <= least || count - k >= width || !folding(k, count - k)) return k;
    const unsigned char* runs[8];
    uint32_t sizes[8], found[8];
    for (uint32_t j = 0; j < width; ++j) {
      runs[j] = bytes[k + j < count ? k + j : k];
      sizes[j] = lengths[k + j < count ? k + j : k];
    }
    sumsOf(runs, sizes, found);
    for (uint32_t j = k; j < count; ++j) sums[j] = found[j - k];
    return count;
  };
  uint32_t k = 0;
  if (sums4 != nullptr) {
    for (; sums8 != nullptr && k + 8 <= count; k += 8) {
      if (folding(k, 8)) {
        sums8(bytes + k, lengths + k, sums + k);
      } else {
        four(k);
        four(k + 4);
      }
    }
    if (sums8 != nullptr) k = padded(k, 8, 4, sums8);
    for (; k + 4 <= count; k += 4) four(k);
    k = padded(k, 4, 1, sums4);
  }
  for (; k < count; ++k) sums[k] = sum(bytes[k], lengths[k], nullptr);
}
