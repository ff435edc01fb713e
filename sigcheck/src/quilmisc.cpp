// SHA-256 (FIPS 180-4) and the big-number arithmetic of the RSA public-key
// operation used by the signature check library.
#include "sigcheck/src/quilmisc.h"

#include <atomic>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#define QUIL_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define QUIL_SHA256_X86 0
#endif

namespace {

// ---------------------------------------------------------------------------
// SHA-256
// ---------------------------------------------------------------------------

constexpr std::uint32_t kSha256InitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline bool IsWordAligned(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 3u) == 0;
}

// --- portable rounds ---

constexpr std::uint32_t BigSigma0(std::uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr std::uint32_t BigSigma1(std::uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
constexpr std::uint32_t SmallSigma0(std::uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr std::uint32_t SmallSigma1(std::uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
constexpr std::uint32_t Choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return g ^ (e & (f ^ g)); }
constexpr std::uint32_t Majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a & b) | (c & (a | b));
}

// One round. T1 is added to d in place and the new a is written over h, so
// nothing moves: the caller names the eight variables in an order rotated
// by one for each following round, and after eight rounds the names are
// back where they started. kw is the round constant plus the message word.
[[gnu::always_inline]] inline void Round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                                         std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                                         std::uint32_t kw) {
    const std::uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + kw;
    d += t1;
    h = t1 + BigSigma0(a) + Majority(a, b, c);
}

// Rounds i..i+15 (i a multiple of 16): w holds the words of these rounds in
// the 16-word window, at their index mod 16; k points at constant i.
[[gnu::always_inline]] inline void SixteenRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                                 std::uint32_t& d, std::uint32_t& e, std::uint32_t& f,
                                                 std::uint32_t& g, std::uint32_t& h, const std::uint32_t* w,
                                                 const std::uint32_t* k) {
    for (unsigned half = 0; half < 16; half += 8) {
        Round(a, b, c, d, e, f, g, h, k[half + 0] + w[half + 0]);
        Round(h, a, b, c, d, e, f, g, k[half + 1] + w[half + 1]);
        Round(g, h, a, b, c, d, e, f, k[half + 2] + w[half + 2]);
        Round(f, g, h, a, b, c, d, e, k[half + 3] + w[half + 3]);
        Round(e, f, g, h, a, b, c, d, k[half + 4] + w[half + 4]);
        Round(d, e, f, g, h, a, b, c, k[half + 5] + w[half + 5]);
        Round(c, d, e, f, g, h, a, b, k[half + 6] + w[half + 6]);
        Round(b, c, d, e, f, g, h, a, k[half + 7] + w[half + 7]);
    }
}

// Replaces the 16 window words by those of the next 16 rounds: word i mod 16
// becomes σ1(W[i−2]) + W[i−7] + σ0(W[i−15]) + W[i−16].
[[gnu::always_inline]] inline void NextSixteenWords(std::uint32_t* w) {
#pragma GCC unroll 16
    for (unsigned j = 0; j < 16; ++j) {
        w[j] += SmallSigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + SmallSigma0(w[(j + 1) & 15]);
    }
}

void CompressPortable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3];
    std::uint32_t h4 = state[4], h5 = state[5], h6 = state[6], h7 = state[7];
    for (; blocks > 0; --blocks, data += SHA256_BLOCK_SIZE) {
        std::uint32_t w[16];
        for (unsigned i = 0; i < 16; ++i) {
            w[i] = LoadBigEndian32(data + 4 * i);
        }
        std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
        SixteenRounds(a, b, c, d, e, f, g, h, w, kSha256RoundConstants);
        for (unsigned i = 16; i < 64; i += 16) {
            NextSixteenWords(w);
            SixteenRounds(a, b, c, d, e, f, g, h, w, kSha256RoundConstants + i);
        }
        h0 += a;
        h1 += b;
        h2 += c;
        h3 += d;
        h4 += e;
        h5 += f;
        h6 += g;
        h7 += h;
    }
    state[0] = h0;
    state[1] = h1;
    state[2] = h2;
    state[3] = h3;
    state[4] = h4;
    state[5] = h5;
    state[6] = h6;
    state[7] = h7;
}

// --- rounds fed from a precomputed schedule (the vector engines) ---

// Σ0 and Σ1 as three rotations of a running xor: one register copy instead
// of three where a rotation overwrites its operand (no BMI2), at the price of
// a longer dependency chain.
constexpr std::uint32_t BigSigma0Nested(std::uint32_t x) { return Rotr(Rotr(Rotr(x, 9) ^ x, 11) ^ x, 2); }
constexpr std::uint32_t BigSigma1Nested(std::uint32_t x) { return Rotr(Rotr(Rotr(x, 14) ^ x, 5) ^ x, 6); }

// One round with K + W given, Maj(a, b, c) taken as b ^ ((a ^ b) & (b ^ c)):
// this round's b ^ c is the previous round's a ^ b, carried in bc, which
// saves an operation a round (c itself is not needed). kNested picks the
// nested form of Σ0 and Σ1 (for processors without BMI2).
template <bool kNested>
[[gnu::always_inline]] inline void RoundCarried(std::uint32_t a, std::uint32_t b, std::uint32_t /*c*/, std::uint32_t& d,
                                                std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                                                std::uint32_t& bc, std::uint32_t kw) {
    const std::uint32_t ab = a ^ b;
    const std::uint32_t majority = b ^ (ab & bc);
    if constexpr (kNested) {
        // The nested Σ1 is a chain of five operations: adding it last to
        // both d and h, at one add more, keeps the chain from e to the next
        // e short (the empty asm stops the compiler regrouping the sums).
        const std::uint32_t early = h + kw + Choose(e, f, g);
        const std::uint32_t sigma1 = BigSigma1Nested(e);
        h = early + BigSigma0Nested(a) + majority;
        d += early;
        __asm__("" : "+r"(d));
        d += sigma1;
        h += sigma1;
    } else {
        const std::uint32_t t1 = h + kw + Choose(e, f, g) + BigSigma1(e);
        d += t1;
        h = t1 + BigSigma0(a) + majority;
    }
    bc = ab;
}

// Four rounds on kw[0..3]; the next four take the names rotated by four.
template <bool kNested>
[[gnu::always_inline]] inline void FourRoundsCarried(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                                     std::uint32_t& d, std::uint32_t& e, std::uint32_t& f,
                                                     std::uint32_t& g, std::uint32_t& h, std::uint32_t& bc,
                                                     const std::uint32_t* kw) {
    RoundCarried<kNested>(a, b, c, d, e, f, g, h, bc, kw[0]);
    RoundCarried<kNested>(h, a, b, c, d, e, f, g, bc, kw[1]);
    RoundCarried<kNested>(g, h, a, b, c, d, e, f, bc, kw[2]);
    RoundCarried<kNested>(f, g, h, a, b, c, d, e, bc, kw[3]);
}

#if QUIL_SHA256_X86

// --- processor features ---

std::uint32_t DetectProcessorFeatures() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    std::uint32_t features = 0;
    if ((ecx & (1u << 9)) != 0) {
        features |= SHA256_CPU_SSSE3;
    }
    if ((ecx & (1u << 19)) != 0) {
        features |= SHA256_CPU_SSE41;
    }
    // AVX needs the operating system to save the YMM registers (OSXSAVE, and
    // XCR0 with the SSE and AVX state bits).
    bool ymmSaved = false;
    if ((ecx & (1u << 27)) != 0) {
        unsigned xcr0Low = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        ymmSaved = (xcr0Low & 6u) == 6u;
    }
    const bool avx = ymmSaved && (ecx & (1u << 28)) != 0;
    if (avx) {
        features |= SHA256_CPU_AVX;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        if ((ebx & (1u << 3)) != 0) {
            features |= SHA256_CPU_BMI1;
        }
        if (avx && (ebx & (1u << 5)) != 0) {
            features |= SHA256_CPU_AVX2;
        }
        if ((ebx & (1u << 8)) != 0) {
            features |= SHA256_CPU_BMI2;
        }
        if ((ebx & (1u << 29)) != 0) {
            features |= SHA256_CPU_SHA;
        }
    }
    return features;
}

// --- the message schedule with vectors (SSSE3, AVX2) ---

// Four words in a 128-bit register, or eight in a 256-bit one holding two
// blocks' words, one block per 128-bit half. Written with the compiler's
// vector types so that one body serves both widths; the instructions are
// those of the engine it is inlined into.
typedef std::uint32_t Words4 __attribute__((vector_size(16)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));
typedef std::uint64_t Pairs4 __attribute__((vector_size(16)));
typedef std::uint64_t Pairs8 __attribute__((vector_size(32)));
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));

// Vectors go to helpers by reference only: a 256-bit vector passed by value
// to a function built without AVX would change the calling convention.

// W[t..t+3] into x0, which held W[t-16..t-13], from x1 = W[t-12..t-9],
// x2 = W[t-8..t-5] and x3 = W[t-4..t-1] (in each 128-bit half): W[t] =
// σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16]. W[t+2] and W[t+3] need σ1 of
// W[t] and W[t+1], so σ1 comes in two steps, each on two words doubled into
// 64-bit lanes, where a 64-bit shift rotates them. Every shuffle stays
// within a 128-bit half, so each block keeps to its own half.
template <class W, class P>
[[gnu::always_inline]] inline void NextFourWords(W& x0, const W& x1, const W& x2, const W& x3) {
    const W zero{};
    W w15, w7, w2;  // W[t-15..t-12], W[t-7..t-4], W[t-2] and W[t-1] doubled
    if constexpr (sizeof(W) == 16) {
        w15 = __builtin_shufflevector(x0, x1, 1, 2, 3, 4);
        w7 = __builtin_shufflevector(x2, x3, 1, 2, 3, 4);
        w2 = __builtin_shufflevector(x3, x3, 2, 2, 3, 3);
    } else {
        w15 = __builtin_shufflevector(x0, x1, 1, 2, 3, 8, 5, 6, 7, 12);
        w7 = __builtin_shufflevector(x2, x3, 1, 2, 3, 8, 5, 6, 7, 12);
        w2 = __builtin_shufflevector(x3, x3, 2, 2, 3, 3, 6, 6, 7, 7);
    }
    W w = x0 + w7 + (((w15 >> 7) | (w15 << 25)) ^ ((w15 >> 18) | (w15 << 14)) ^ (w15 >> 3));
    // σ1 lands in the low word of each 64-bit lane (words 0 and 2).
    P pairs = (P)w2;
    W sigma1 = (W)((pairs >> 17) ^ (pairs >> 19)) ^ (w2 >> 10);
    W w0;  // W[t] and W[t+1] doubled, once complete
    if constexpr (sizeof(W) == 16) {
        w += __builtin_shufflevector(sigma1, zero, 0, 2, 4, 4);
        w0 = __builtin_shufflevector(w, w, 0, 0, 1, 1);
    } else {
        w += __builtin_shufflevector(sigma1, zero, 0, 2, 8, 8, 4, 6, 8, 8);
        w0 = __builtin_shufflevector(w, w, 0, 0, 1, 1, 4, 4, 5, 5);
    }
    pairs = (P)w0;
    sigma1 = (W)((pairs >> 17) ^ (pairs >> 19)) ^ (w0 >> 10);
    if constexpr (sizeof(W) == 16) {
        w += __builtin_shufflevector(sigma1, zero, 4, 4, 0, 2);
    } else {
        w += __builtin_shufflevector(sigma1, zero, 8, 8, 0, 2, 8, 8, 4, 6);
    }
    x0 = w;
}

// Stores K + W of four rounds (in each half).
template <class W>
[[gnu::always_inline]] inline void StoreRoundInputs(std::uint32_t* out, const W& x, const std::uint32_t* k) {
    W constants;
    std::memcpy(&constants, k, sizeof(constants));
    const W sum = x + constants;
    std::memcpy(out, &sum, sizeof(sum));
    // The rounds then read these words from memory, one load each, rather
    // than the compiler taking them out of the vector (two operations each).
    __asm__ volatile("" : : "r"(out) : "memory");
}

// The round constants, each group of four twice: the constants of both
// halves of a 256-bit schedule register.
struct DoubledConstants {
    std::uint32_t k[128];
};
constexpr DoubledConstants MakeDoubledConstants() {
    DoubledConstants d{};
    for (unsigned i = 0; i < 64; ++i) {
        d.k[(i / 4) * 8 + i % 4] = kSha256RoundConstants[i];
        d.k[(i / 4) * 8 + 4 + i % 4] = kSha256RoundConstants[i];
    }
    return d;
}
alignas(32) constexpr DoubledConstants kSha256DoubledConstants = MakeDoubledConstants();

// Rounds 0-63 of the block whose words x[0..3] hold (W[0..15], per 128-bit
// half), while the vector unit schedules W[16..63] four words at a time.
// K + W of every round goes to kw, group of four g at kw + g * stride
// (stride: the words of a vector); with two blocks in the halves the second
// block's groups are at kw + g * stride + 4, ready for RoundsFromSchedule.
// k holds the constants laid out like kw.
template <class W, class P, bool kNested>
[[gnu::always_inline]] inline void RoundsWithSchedule(std::uint32_t* hash, W (&x)[4], std::uint32_t* kw,
                                                      const std::uint32_t* k) {
    constexpr unsigned stride = sizeof(W) / 4;
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    std::uint32_t bc = b ^ c;
#pragma GCC unroll 3
    for (unsigned group = 0; group < 12; group += 4) {
        std::uint32_t* out = kw + group * stride;
        const std::uint32_t* kg = k + group * stride;
        StoreRoundInputs(out, x[0], kg);
        NextFourWords<W, P>(x[0], x[1], x[2], x[3]);
        FourRoundsCarried<kNested>(a, b, c, d, e, f, g, h, bc, out);
        StoreRoundInputs(out + stride, x[1], kg + stride);
        NextFourWords<W, P>(x[1], x[2], x[3], x[0]);
        FourRoundsCarried<kNested>(e, f, g, h, a, b, c, d, bc, out + stride);
        StoreRoundInputs(out + 2 * stride, x[2], kg + 2 * stride);
        NextFourWords<W, P>(x[2], x[3], x[0], x[1]);
        FourRoundsCarried<kNested>(a, b, c, d, e, f, g, h, bc, out + 2 * stride);
        StoreRoundInputs(out + 3 * stride, x[3], kg + 3 * stride);
        NextFourWords<W, P>(x[3], x[0], x[1], x[2]);
        FourRoundsCarried<kNested>(e, f, g, h, a, b, c, d, bc, out + 3 * stride);
    }
    std::uint32_t* out = kw + 12 * stride;
    const std::uint32_t* kg = k + 12 * stride;
    for (unsigned i = 0; i < 4; ++i) {
        StoreRoundInputs(out + i * stride, x[i], kg + i * stride);
    }
    FourRoundsCarried<kNested>(a, b, c, d, e, f, g, h, bc, out);
    FourRoundsCarried<kNested>(e, f, g, h, a, b, c, d, bc, out + stride);
    FourRoundsCarried<kNested>(a, b, c, d, e, f, g, h, bc, out + 2 * stride);
    FourRoundsCarried<kNested>(e, f, g, h, a, b, c, d, bc, out + 3 * stride);
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

// Rounds 0-63 of a block whose K + W are already scheduled, group of four g
// at kw + g * stride.
template <bool kNested>
[[gnu::always_inline]] inline void RoundsFromSchedule(std::uint32_t* hash, const std::uint32_t* kw, unsigned stride) {
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    std::uint32_t bc = b ^ c;
#pragma GCC unroll 8
    for (unsigned group = 0; group < 16; group += 2) {
        FourRoundsCarried<kNested>(a, b, c, d, e, f, g, h, bc, kw + group * stride);
        FourRoundsCarried<kNested>(e, f, g, h, a, b, c, d, bc, kw + (group + 1) * stride);
    }
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

__attribute__((target("ssse3"))) void CompressSsse3(std::uint32_t* state, const std::uint8_t* data,
                                                     std::size_t blocks) {
    alignas(16) std::uint32_t kw[64];
    for (; blocks > 0; --blocks, data += SHA256_BLOCK_SIZE) {
        Words4 x[4];
        for (unsigned i = 0; i < 4; ++i) {
            Bytes16 bytes;
            std::memcpy(&bytes, data + 16 * i, sizeof(bytes));
            x[i] = (Words4)__builtin_shufflevector(bytes, bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        }
        RoundsWithSchedule<Words4, Pairs4, true>(state, x, kw, kSha256RoundConstants);
    }
}

// Two blocks at a time: the schedule of both in one pass of 256-bit
// registers during the first block's rounds; the second block's rounds then
// need no schedule work. An odd last block fills both halves.
__attribute__((target("avx2,bmi,bmi2"))) void CompressAvx2(std::uint32_t* state, const std::uint8_t* data,
                                                            std::size_t blocks) {
    alignas(32) std::uint32_t kw[128];
    while (blocks > 0) {
        const std::uint8_t* second = blocks > 1 ? data + SHA256_BLOCK_SIZE : data;
        Words8 x[4];
        for (unsigned i = 0; i < 4; ++i) {
            Bytes16 low, high;
            std::memcpy(&low, data + 16 * i, sizeof(low));
            std::memcpy(&high, second + 16 * i, sizeof(high));
            const Bytes32 both = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                         14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                                         28, 29, 30, 31);
            x[i] = (Words8)__builtin_shufflevector(both, both, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                                   19, 18, 17, 16, 23, 22, 21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
        }
        RoundsWithSchedule<Words8, Pairs8, false>(state, x, kw, kSha256DoubledConstants.k);
        if (blocks == 1) {
            break;
        }
        RoundsFromSchedule<false>(state, kw + 4, 8);
        blocks -= 2;
        data += 2 * SHA256_BLOCK_SIZE;
    }
}

// --- the processor's SHA instructions ---

#define QUIL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds: two rounds on the low half of message + constants, two on the
// high half.
[[gnu::always_inline]] QUIL_SHA_TARGET inline void FourRounds(__m128i& abef, __m128i& cdgh, const __m128i& message,
                                                              const std::uint32_t* k) {
    const __m128i mk = _mm_add_epi32(message, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, mk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(mk, 0x0E));
}

// Completes the next four schedule words: next (already through msg1) gets
// W[i−7] from previous:current and then σ1 of current.
[[gnu::always_inline]] QUIL_SHA_TARGET inline void CompleteWords(__m128i& next, const __m128i& previous,
                                                                 const __m128i& current) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
    next = _mm_sha256msg2_epu32(next, current);
}

QUIL_SHA_TARGET void CompressShaExtensions(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    // Message words are big-endian within each 32-bit lane.
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const std::uint32_t* k = kSha256RoundConstants;

    // The instructions keep the state as ABEF and CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += SHA256_BLOCK_SIZE) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        const auto* in = reinterpret_cast<const __m128i*>(data);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

        // Rounds 0-15 on the message; the schedule of rounds 16-31 starts.
        FourRounds(abef, cdgh, m0, k + 0);
        FourRounds(abef, cdgh, m1, k + 4);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        FourRounds(abef, cdgh, m2, k + 8);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        FourRounds(abef, cdgh, m3, k + 12);
        CompleteWords(m0, m2, m3);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        // Rounds 16-47.
        for (unsigned i = 16; i < 48; i += 16) {
            FourRounds(abef, cdgh, m0, k + i);
            CompleteWords(m1, m3, m0);
            m3 = _mm_sha256msg1_epu32(m3, m0);
            FourRounds(abef, cdgh, m1, k + i + 4);
            CompleteWords(m2, m0, m1);
            m0 = _mm_sha256msg1_epu32(m0, m1);
            FourRounds(abef, cdgh, m2, k + i + 8);
            CompleteWords(m3, m1, m2);
            m1 = _mm_sha256msg1_epu32(m1, m2);
            FourRounds(abef, cdgh, m3, k + i + 12);
            CompleteWords(m0, m2, m3);
            m2 = _mm_sha256msg1_epu32(m2, m3);
        }
        // Rounds 48-63: the last schedule words.
        FourRounds(abef, cdgh, m0, k + 48);
        CompleteWords(m1, m3, m0);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        FourRounds(abef, cdgh, m1, k + 52);
        CompleteWords(m2, m0, m1);
        FourRounds(abef, cdgh, m2, k + 56);
        CompleteWords(m3, m1, m2);
        FourRounds(abef, cdgh, m3, k + 60);

        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef QUIL_SHA_TARGET

#endif  // QUIL_SHA256_X86

// --- the engines and the choice among them ---

using CompressRoutine = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

struct Sha256EngineEntry {
    const char* name;
    std::uint32_t requirements;  // SHA256_CPU_* bits the engine needs
    CompressRoutine compress;
};

// A requirement no processor meets: the engine is not built here.
constexpr std::uint32_t kNotBuilt = 1u << 31;
constexpr std::uint32_t kKnownFeatures = SHA256_CPU_SSSE3 | SHA256_CPU_SSE41 | SHA256_CPU_SHA | SHA256_CPU_AVX |
                                         SHA256_CPU_AVX2 | SHA256_CPU_BMI1 | SHA256_CPU_BMI2;

// Indexed by engine number.
constexpr Sha256EngineEntry kSha256Engines[SHA256_ENGINE_COUNT] = {
    {"portable", 0, CompressPortable},
#if QUIL_SHA256_X86
    {"sha_instructions", SHA256_CPU_SHA | SHA256_CPU_SSE41 | SHA256_CPU_SSSE3, CompressShaExtensions},
    {"ssse3", SHA256_CPU_SSSE3, CompressSsse3},
    {"avx2", SHA256_CPU_AVX | SHA256_CPU_AVX2 | SHA256_CPU_BMI1 | SHA256_CPU_BMI2, CompressAvx2},
#else
    {"sha_instructions", kNotBuilt, nullptr},
    {"ssse3", kNotBuilt, nullptr},
    {"avx2", kNotBuilt, nullptr},
#endif
};

// Fastest first.
constexpr std::uint32_t kSha256Preference[] = {SHA256_ENGINE_SHA_EXTENSIONS, SHA256_ENGINE_AVX2, SHA256_ENGINE_SSSE3,
                                               SHA256_ENGINE_PORTABLE};

std::uint32_t ProcessorFeatures() {
#if QUIL_SHA256_X86
    static const std::uint32_t features = DetectProcessorFeatures();
    return features;
#else
    return 0;
#endif
}

bool EngineRunsOn(std::uint32_t engine, std::uint32_t features) {
    return engine < SHA256_ENGINE_COUNT && (kSha256Engines[engine].requirements & ~(features & kKnownFeatures)) == 0;
}

// The engine in use; kEngineUnchosen until the first call picks one.
constexpr std::uint32_t kEngineUnchosen = ~0u;
std::atomic<std::uint32_t> g_sha256Engine{kEngineUnchosen};

}  // namespace

std::uint32_t _Sha256ProcessorFeatures() { return ProcessorFeatures(); }

std::uint32_t _Sha256ChooseEngine(std::uint32_t features) {
    for (const std::uint32_t engine : kSha256Preference) {
        if (EngineRunsOn(engine, features)) {
            return engine;
        }
    }
    return SHA256_ENGINE_PORTABLE;
}

std::uint32_t _Sha256EngineRequirements(std::uint32_t engine) {
    return engine < SHA256_ENGINE_COUNT ? kSha256Engines[engine].requirements : kNotBuilt;
}

const char* _Sha256EngineName(std::uint32_t engine) {
    return engine < SHA256_ENGINE_COUNT ? kSha256Engines[engine].name : "unknown";
}

std::uint32_t _Sha256GetEngine() {
    std::uint32_t engine = g_sha256Engine.load(std::memory_order_relaxed);
    if (engine == kEngineUnchosen) {
        engine = _Sha256ChooseEngine(ProcessorFeatures());
        g_sha256Engine.store(engine, std::memory_order_relaxed);
    }
    return engine;
}

std::uint32_t _Sha256AllowProcessorExtensions(bool allow) {
    g_sha256Engine.store(allow ? _Sha256ChooseEngine(ProcessorFeatures()) : SHA256_ENGINE_PORTABLE,
                         std::memory_order_relaxed);
    return _Sha256GetEngine();
}

std::uint32_t _Sha256UseEngine(std::uint32_t engine) {
    if (EngineRunsOn(engine, ProcessorFeatures())) {
        g_sha256Engine.store(engine, std::memory_order_relaxed);
    }
    return _Sha256GetEngine();
}

void Sha256ProcessBlocks(std::uint32_t* state, const std::uint8_t* data, std::size_t length) {
    const std::size_t blocks = length / SHA256_BLOCK_SIZE;
    if (blocks != 0) {
        kSha256Engines[_Sha256GetEngine()].compress(state, data, blocks);
    }
}

void Sha256ProcessBlock(const std::uint8_t* block, std::uint32_t* state) {
    Sha256ProcessBlocks(state, block, SHA256_BLOCK_SIZE);
}


void Sha256ResetState(SHA256_CONTEXT* context) {
    std::memcpy(context->state, kSha256InitialState, sizeof(context->state));
    context->bitCount = 0;
    context->buffered = 0;
}

int Sha256Init(SHA256_CONTEXT* context) {
    if (context == nullptr) {
        return -1;
    }
    context->initialised = 1;
    Sha256ResetState(context);
    return 0;
}

int Sha256Update(const void* data, std::int32_t length, SHA256_CONTEXT* context) {
    if (context == nullptr || length < 0 || (data == nullptr && length != 0)) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    const auto* input = static_cast<const std::uint8_t*>(data);
    auto remaining = static_cast<std::uint32_t>(length);
    context->bitCount += static_cast<std::uint64_t>(remaining) * 8u;

    if (context->buffered != 0) {
        std::uint32_t take = SHA256_BLOCK_SIZE - context->buffered;
        if (take > remaining) {
            take = remaining;
        }
        std::memcpy(context->block + context->buffered, input, take);
        context->buffered += take;
        input += take;
        remaining -= take;
        if (context->buffered < SHA256_BLOCK_SIZE) {
            return 0;
        }
        Sha256ProcessBlock(context->block, context->state);
        context->buffered = 0;
    }

    const std::uint32_t whole = remaining & ~(SHA256_BLOCK_SIZE - 1);
    if (IsWordAligned(input)) {
        // Straight from the caller's data: no copy.
        Sha256ProcessBlocks(context->state, input, whole);
    } else {
        // The block buffer is empty here; use it to bring each block to an
        // aligned place first.
        for (std::uint32_t offset = 0; offset < whole; offset += SHA256_BLOCK_SIZE) {
            std::memcpy(context->block, input + offset, SHA256_BLOCK_SIZE);
            Sha256ProcessBlock(context->block, context->state);
        }
    }
    input += whole;
    remaining -= whole;

    std::memcpy(context->block + context->buffered, input, remaining);
    context->buffered += remaining;
    return 0;
}

int Sha256Final(std::uint8_t* digest, SHA256_CONTEXT* context) {
    if (digest == nullptr || context == nullptr) {
        return -1;
    }
    const std::uint32_t used = context->buffered;
    std::memset(context->block + used, 0, SHA256_BLOCK_SIZE - used);
    context->block[used] = 0x80;
    if (used > 55) {
        Sha256ProcessBlock(context->block, context->state);
        std::memset(context->block, 0, SHA256_BLOCK_SIZE);
    }
    for (unsigned i = 0; i < 8; ++i) {
        context->block[56 + i] = static_cast<std::uint8_t>(context->bitCount >> (56 - 8 * i));
    }
    Sha256ProcessBlock(context->block, context->state);
    for (unsigned j = 0; j < 8; ++j) {
        StoreBigEndian32(digest + 4 * j, context->state[j]);
    }
    Sha256ResetState(context);
    return 0;
}

// ---------------------------------------------------------------------------
// Word arrays
// ---------------------------------------------------------------------------

namespace {

// Length of a word array without its high zero words (0 for all zero).
std::uint32_t TrimmedLength(const std::uint32_t* words, std::uint32_t count) {
    while (count > 0 && words[count - 1] == 0) {
        --count;
    }
    return count;
}

// r[0..count) += a[0..count) * m; returns the carry word out of the top.
// Each step a[i] * m + r[i] + carry is accumulated in 64 bits, where it
// always fits.
std::uint32_t MultiplyAddWord(std::uint32_t* r, const std::uint32_t* a, std::uint32_t count,
                              std::uint32_t m) {
    std::uint64_t carry = 0;
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint64_t t0 = static_cast<std::uint64_t>(a[i]) * m + r[i] + carry;
        const std::uint64_t t1 = static_cast<std::uint64_t>(a[i + 1]) * m + r[i + 1] + (t0 >> 32);
        const std::uint64_t t2 = static_cast<std::uint64_t>(a[i + 2]) * m + r[i + 2] + (t1 >> 32);
        const std::uint64_t t3 = static_cast<std::uint64_t>(a[i + 3]) * m + r[i + 3] + (t2 >> 32);
        r[i] = static_cast<std::uint32_t>(t0);
        r[i + 1] = static_cast<std::uint32_t>(t1);
        r[i + 2] = static_cast<std::uint32_t>(t2);
        r[i + 3] = static_cast<std::uint32_t>(t3);
        carry = t3 >> 32;
    }
    for (; i < count; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * m + r[i] + carry;
        r[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<std::uint32_t>(carry);
}

#if defined(__SIZEOF_INT128__)
#define QUIL_WIDE_LIMBS 1

// Where the compiler has a 128-bit integer, the Montgomery layer works on
// pairs of words as 64-bit limbs: a quarter of the multiplications. The
// numbers stay arrays of 32-bit words; the limbs are local copies, so the
// results are the same word for word.
using Limb = std::uint64_t;
__extension__ typedef unsigned __int128 WideLimb;

// Limbs of the largest modulus kept in the frame (4096 bits).
constexpr std::uint32_t kMaxLimbs = 64;

// A modulus of k words takes the limb path when k is even and not too long.
bool UsesLimbs(std::uint32_t k) { return k % 2 == 0 && k / 2 <= kMaxLimbs; }

// limbs 64-bit limbs from count words (missing words are zero).
void PackLimbs(Limb* out, std::uint32_t limbs, const std::uint32_t* words, std::uint32_t count) {
    for (std::uint32_t i = 0; i < limbs; ++i) {
        const Limb low = 2 * i < count ? words[2 * i] : 0;
        const Limb high = 2 * i + 1 < count ? words[2 * i + 1] : 0;
        out[i] = low | (high << 32);
    }
}

void UnpackLimbs(std::uint32_t* words, const Limb* limbs, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        words[2 * i] = static_cast<std::uint32_t>(limbs[i]);
        words[2 * i + 1] = static_cast<std::uint32_t>(limbs[i] >> 32);
    }
}

// r[0..count) += a[0..count) * m; returns the carry limb out of the top.
// Each step is accumulated in 128 bits, where it always fits.
Limb MultiplyAddLimb(Limb* r, const Limb* a, std::uint32_t count, Limb m) {
    Limb carry = 0;
    std::uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const WideLimb t0 = static_cast<WideLimb>(a[i]) * m + r[i] + carry;
        const WideLimb t1 = static_cast<WideLimb>(a[i + 1]) * m + r[i + 1] + static_cast<Limb>(t0 >> 64);
        r[i] = static_cast<Limb>(t0);
        r[i + 1] = static_cast<Limb>(t1);
        carry = static_cast<Limb>(t1 >> 64);
    }
    if (i < count) {
        const WideLimb t = static_cast<WideLimb>(a[i]) * m + r[i] + carry;
        r[i] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
    return carry;
}

// t[0..2h) = a (la limbs) * b (lb limbs), la and lb at most h.
void MultiplyLimbs(Limb* t, const Limb* a, std::uint32_t la, const Limb* b, std::uint32_t lb, std::uint32_t h) {
    for (std::uint32_t i = 0; i < 2 * h; ++i) {
        t[i] = 0;
    }
    for (std::uint32_t j = 0; j < lb; ++j) {
        t[j + la] = MultiplyAddLimb(t + j, a, la, b[j]);
    }
}

// t[0..2h) = a * a for a of h limbs: every cross product once, doubled,
// then the squares added.
void SquareLimbs(Limb* t, const Limb* a, std::uint32_t h) {
    for (std::uint32_t i = 0; i < 2 * h; ++i) {
        t[i] = 0;
    }
    for (std::uint32_t i = 0; i + 1 < h; ++i) {
        t[i + h] = MultiplyAddLimb(t + 2 * i + 1, a + i + 1, h - i - 1, a[i]);
    }
    Limb shifted = 0;
    for (std::uint32_t i = 0; i < 2 * h; ++i) {
        const Limb v = t[i];
        t[i] = (v << 1) | shifted;
        shifted = v >> 63;
    }
    Limb carry = 0;
    for (std::uint32_t i = 0; i < h; ++i) {
        const WideLimb square = static_cast<WideLimb>(a[i]) * a[i];
        const WideLimb low = static_cast<WideLimb>(t[2 * i]) + static_cast<Limb>(square) + carry;
        const WideLimb high = static_cast<WideLimb>(t[2 * i + 1]) + static_cast<Limb>(square >> 64) +
                              static_cast<Limb>(low >> 64);
        t[2 * i] = static_cast<Limb>(low);
        t[2 * i + 1] = static_cast<Limb>(high);
        carry = static_cast<Limb>(high >> 64);
    }
}

// r[0..h) = t * 2^(-64h) mod n, as the word-by-word reduction but one limb
// at a time; t (2h limbs) is overwritten. The value before the final
// subtraction is the same as word by word, since m over all steps is the
// one number below 2^(64h) with t + m * n divisible by 2^(64h).
void ReduceLimbs(Limb* r, Limb* t, const Limb* n, std::uint32_t h, Limb nPrime) {
    Limb hi = 0;
    for (std::uint32_t i = 0; i < h; ++i) {
        const Limb m = t[i] * nPrime;
        const Limb carry = MultiplyAddLimb(t + i, n, h, m);
        const WideLimb sum = static_cast<WideLimb>(t[h + i]) + carry + hi;
        t[h + i] = static_cast<Limb>(sum);
        hi = static_cast<Limb>(sum >> 64);
    }
    const Limb* top = t + h;
    bool subtract = hi != 0;
    if (!subtract) {
        subtract = true;   // equal counts as not below
        for (std::uint32_t i = h; i > 0; --i) {
            if (top[i - 1] != n[i - 1]) {
                subtract = top[i - 1] > n[i - 1];
                break;
            }
        }
    }
    if (subtract) {
        Limb borrow = 0;
        for (std::uint32_t i = 0; i < h; ++i) {
            const WideLimb d = static_cast<WideLimb>(top[i]) - n[i] - borrow;
            r[i] = static_cast<Limb>(d);
            borrow = static_cast<Limb>(d >> 64) & 1u;
        }
    } else {
        for (std::uint32_t i = 0; i < h; ++i) {
            r[i] = top[i];
        }
    }
}

// -n^-1 mod 2^64 from n's low limb and the word constant -n^-1 mod 2^32 (one
// Newton step doubles the bits of the inverse). False when the word
// constant does not belong to n: the caller then keeps to words.
bool WidenNPrime(Limb n0, std::uint32_t nPrime, Limb* widened) {
    const std::uint32_t inverse32 = 0u - nPrime;
    if (static_cast<std::uint32_t>(n0) * inverse32 != 1u) {
        return false;
    }
    Limb inverse = inverse32;
    inverse *= 2 - n0 * inverse;
    *widened = 0 - inverse;
    return true;
}

#else
#define QUIL_WIDE_LIMBS 0
#endif  // __SIZEOF_INT128__

// Shifts count words left by s bits (0..31) in place; returns the bits
// shifted out of the top word.
std::uint32_t ShiftLeftBits(std::uint32_t* words, std::uint32_t count, unsigned s) {
    if (s == 0 || count == 0) {
        return 0;
    }
    const std::uint32_t out = words[count - 1] >> (32 - s);
    for (std::uint32_t i = count - 1; i > 0; --i) {
        words[i] = (words[i] << s) | (words[i - 1] >> (32 - s));
    }
    words[0] <<= s;
    return out;
}

// Shifts count words right by s bits (0..31) in place.
void ShiftRightBits(std::uint32_t* words, std::uint32_t count, unsigned s) {
    if (s == 0 || count == 0) {
        return;
    }
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        words[i] = (words[i] >> s) | (words[i + 1] << (32 - s));
    }
    words[count - 1] >>= s;
}

bool IsAlignedFor(const void* p, std::size_t alignment) {
    return (reinterpret_cast<std::uintptr_t>(p) % alignment) == 0;
}

}  // namespace

void BigNumFillWords(std::uint32_t* words, std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        words[i] = value;
    }
}

void BigNumCopyWords(std::uint32_t* destination, const std::uint32_t* source, std::uint32_t count) {
    if (count != 0) {
        std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
    }
}

int BigNumCompareWords(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t count) {
    for (std::uint32_t i = count; i > 0; --i) {
        if (a[i - 1] != b[i - 1]) {
            return a[i - 1] > b[i - 1] ? 1 : -1;
        }
    }
    return 0;
}

int BigNumCompare(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                  std::uint32_t lb) {
    la = TrimmedLength(a, la);
    lb = TrimmedLength(b, lb);
    if (la != lb) {
        return la > lb ? 1 : -1;
    }
    return BigNumCompareWords(a, b, la);
}

std::uint32_t BigNumAddWords(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* r,
                             std::uint32_t count, std::uint32_t carry) {
    std::uint64_t c = carry != 0 ? 1 : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) + b[i] + c;
        r[i] = static_cast<std::uint32_t>(t);
        c = t >> 32;
    }
    return static_cast<std::uint32_t>(c);
}

std::uint32_t BigNumSubtractWords(const std::uint32_t* a, const std::uint32_t* b,
                                  std::uint32_t* r, std::uint32_t count, std::uint32_t borrow) {
    std::uint32_t c = borrow != 0 ? 1 : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) - b[i] - c;
        r[i] = static_cast<std::uint32_t>(t);
        c = static_cast<std::uint32_t>(t >> 63);
    }
    return c;
}

void BigNumSubtractSigned(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                          std::uint32_t lb, std::uint32_t* r, std::uint32_t* lr,
                          std::int32_t* sign) {
    la = TrimmedLength(a, la);
    lb = TrimmedLength(b, lb);
    const bool aNotSmaller = BigNumCompare(a, la, b, lb) >= 0;
    const std::uint32_t* big = aNotSmaller ? a : b;
    const std::uint32_t* small = aNotSmaller ? b : a;
    const std::uint32_t lbig = aNotSmaller ? la : lb;
    const std::uint32_t lsmall = aNotSmaller ? lb : la;
    std::uint32_t borrow = BigNumSubtractWords(big, small, r, lsmall, 0);
    for (std::uint32_t i = lsmall; i < lbig; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(big[i]) - borrow;
        r[i] = static_cast<std::uint32_t>(t);
        borrow = static_cast<std::uint32_t>(t >> 63);
    }
    *lr = TrimmedLength(r, lbig);
    *sign = aNotSmaller ? 1 : 0;
}

std::uint32_t BigNumMultiplySubtractWord(const std::uint32_t* v, std::uint32_t* u,
                                         std::uint32_t count, std::uint32_t q,
                                         std::uint32_t borrow) {
    std::uint64_t carry = borrow;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t product = static_cast<std::uint64_t>(v[i]) * q + carry;
        const auto low = static_cast<std::uint32_t>(product);
        carry = (product >> 32) + (u[i] < low ? 1u : 0u);
        u[i] -= low;
    }
    return static_cast<std::uint32_t>(carry);
}

int BigNumMultiplyAccumulate(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                             std::uint32_t lb, std::uint32_t* r, std::uint32_t* lr,
                             std::uint32_t limit) {
    std::uint32_t used = *lr;
    for (std::uint32_t j = 0; j < lb; ++j) {
        if (b[j] == 0 || la == 0) {
            continue;
        }
        if (j + la > limit) {
            return 0;
        }
        // Words of r above the current length are taken as zero.
        for (std::uint32_t i = used; i < j + la; ++i) {
            r[i] = 0;
        }
        if (used < j + la) {
            used = j + la;
        }
        std::uint32_t carry = MultiplyAddWord(r + j, a, la, b[j]);
        for (std::uint32_t i = j + la; carry != 0; ++i) {
            if (i >= limit) {
                *lr = used;
                return 0;
            }
            if (i >= used) {
                r[i] = 0;
                used = i + 1;
            }
            const std::uint64_t t = static_cast<std::uint64_t>(r[i]) + carry;
            r[i] = static_cast<std::uint32_t>(t);
            carry = static_cast<std::uint32_t>(t >> 32);
        }
    }
    *lr = used;
    return 1;
}

void BigNumMultiplyWords(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                         std::uint32_t lb, std::uint32_t* r) {
    // Row j adds a * b[j] at word j; its carry word is the first write of
    // r[j + la], so only the low la words need clearing.
    BigNumFillWords(r, 0, la);
    for (std::uint32_t j = 0; j < lb; ++j) {
        r[j + la] = MultiplyAddWord(r + j, a, la, b[j]);
    }
}

std::uint32_t BigNumCountLeadingZeros(std::uint32_t word) {
    if (word == 0) {
        return 32;
    }
    std::uint32_t n = 0;
    while ((word & 0x80000000u) == 0) {
        word <<= 1;
        ++n;
    }
    return n;
}

int BigNumDivide(std::uint32_t* u, std::uint32_t ulen, std::uint32_t* v, std::uint32_t vlen,
                 std::uint32_t* q, std::uint32_t* qlen, std::uint32_t* rlen) {
    if (u == nullptr || v == nullptr || rlen == nullptr || (q != nullptr && qlen == nullptr)) {
        return RSA_ERROR_NULL_POINTER;
    }
    const std::uint32_t qroom = ulen >= vlen ? ulen - vlen + 1 : 1;
    ulen = TrimmedLength(u, ulen);
    vlen = TrimmedLength(v, vlen);
    if (vlen == 0) {
        return RSA_ERROR_SETUP;  // division by zero
    }
    if (q != nullptr) {
        BigNumFillWords(q, 0, qroom);
    }
    if (ulen < vlen) {
        *rlen = ulen;
        if (q != nullptr) {
            *qlen = 0;
        }
        return RSA_SUCCESS;
    }

    if (vlen == 1) {
        // One-word divisor: 64-by-32-bit divisions from the top.
        std::uint64_t remainder = 0;
        for (std::uint32_t i = ulen; i > 0; --i) {
            const std::uint64_t num = (remainder << 32) | u[i - 1];
            if (q != nullptr) {
                q[i - 1] = static_cast<std::uint32_t>(num / v[0]);
            }
            remainder = num % v[0];
            u[i - 1] = 0;
        }
        u[0] = static_cast<std::uint32_t>(remainder);
        *rlen = TrimmedLength(u, 1);
        if (q != nullptr) {
            *qlen = TrimmedLength(q, ulen);
        }
        return RSA_SUCCESS;
    }

    // Normalise so that the divisor's top bit is set; the dividend gains a
    // word.
    const unsigned s = BigNumCountLeadingZeros(v[vlen - 1]);
    (void)ShiftLeftBits(v, vlen, s);
    u[ulen] = ShiftLeftBits(u, ulen, s);

    const std::uint32_t n = vlen;
    const std::uint64_t vTop = v[n - 1];
    const std::uint64_t vNext = v[n - 2];
    for (std::uint32_t j = ulen - n + 1; j > 0; --j) {
        const std::uint32_t pos = j - 1;
        const std::uint64_t num = (static_cast<std::uint64_t>(u[pos + n]) << 32) | u[pos + n - 1];
        std::uint64_t qhat = num / vTop;
        std::uint64_t rhat = num % vTop;
        while (qhat > 0xFFFFFFFFull || qhat * vNext > ((rhat << 32) | u[pos + n - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat > 0xFFFFFFFFull) {
                break;
            }
        }
        const std::uint32_t borrow =
            BigNumMultiplySubtractWord(v, u + pos, n, static_cast<std::uint32_t>(qhat), 0);
        const std::uint32_t top = u[pos + n];
        u[pos + n] = top - borrow;
        if (top < borrow) {
            // q̂ was one too large: add the divisor back.
            --qhat;
            const std::uint32_t carry = BigNumAddWords(u + pos, v, u + pos, n, 0);
            u[pos + n] += carry;
        }
        if (q != nullptr) {
            q[pos] = static_cast<std::uint32_t>(qhat);
        }
    }

    ShiftRightBits(u, n, s);
    ShiftRightBits(v, vlen, s);
    BigNumFillWords(u + n, 0, ulen + 1 - n);
    *rlen = TrimmedLength(u, n);
    if (q != nullptr) {
        *qlen = TrimmedLength(q, ulen - n + 1);
    }
    return RSA_SUCCESS;
}

namespace {

// Signed magnitude helper for the extended Euclidean algorithm:
// r = x - y for signed values (sign 1 non-negative), magnitudes of at most
// room - 1 words.
void SignedSubtract(const std::uint32_t* x, std::uint32_t lx, std::int32_t sx,
                    const std::uint32_t* y, std::uint32_t ly, std::int32_t sy, std::uint32_t* r,
                    std::uint32_t* lr, std::int32_t* sr) {
    lx = TrimmedLength(x, lx);
    ly = TrimmedLength(y, ly);
    if (sx != sy) {
        // x - (-|y|) = x + |y|, or -|x| - y = -(|x| + y).
        const std::uint32_t* big = lx >= ly ? x : y;
        const std::uint32_t* small = lx >= ly ? y : x;
        const std::uint32_t lbig = lx >= ly ? lx : ly;
        const std::uint32_t lsmall = lx >= ly ? ly : lx;
        std::uint32_t carry = BigNumAddWords(big, small, r, lsmall, 0);
        for (std::uint32_t i = lsmall; i < lbig; ++i) {
            const std::uint64_t t = static_cast<std::uint64_t>(big[i]) + carry;
            r[i] = static_cast<std::uint32_t>(t);
            carry = static_cast<std::uint32_t>(t >> 32);
        }
        r[lbig] = carry;
        *lr = TrimmedLength(r, lbig + 1);
        *sr = sx;
    } else {
        std::int32_t geq = 1;
        BigNumSubtractSigned(x, lx, y, ly, r, lr, &geq);
        // Same signs: |x| - |y| keeps x's sign when |x| >= |y|.
        *sr = geq != 0 ? sx : (sx != 0 ? 0 : 1);
    }
    if (*lr == 0) {
        *sr = 1;
    }
}

}  // namespace

int BigNumModInverse(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* m,
                     std::uint32_t lm, std::uint32_t* result, std::uint32_t* lr,
                     std::uint32_t* scratch) {
    if (a == nullptr || m == nullptr || result == nullptr || lr == nullptr || scratch == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (la < 1 || lm < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    const std::uint32_t w = (la > lm ? la : lm) + 2;
    std::uint32_t* r0 = scratch;
    std::uint32_t* r1 = scratch + w;
    std::uint32_t* t0 = scratch + 2 * w;
    std::uint32_t* t1 = scratch + 3 * w;
    std::uint32_t* quotient = scratch + 4 * w;
    std::uint32_t* product = scratch + 5 * w;  // 2w words
    BigNumFillWords(scratch, 0, 7 * w);

    lm = TrimmedLength(m, lm);
    if (lm == 0) {
        return RSA_ERROR_NO_INVERSE;
    }
    // r0 = m, r1 = a mod m, t0 = 0, t1 = 1.
    BigNumCopyWords(r0, m, lm);
    BigNumCopyWords(r1, a, la);
    std::uint32_t l0 = lm;
    std::uint32_t l1 = 0;
    std::uint32_t qlen = 0;
    int status = BigNumDivide(r1, la, r0, lm, nullptr, &qlen, &l1);
    if (status != RSA_SUCCESS) {
        return status;
    }
    std::uint32_t lt0 = 0;
    std::uint32_t lt1 = 1;
    std::int32_t st0 = 1;
    std::int32_t st1 = 1;
    t1[0] = 1;

    while (l1 != 0) {
        // quotient = r0 / r1, r0 = r0 mod r1.
        std::uint32_t lrem = 0;
        status = BigNumDivide(r0, l0, r1, l1, quotient, &qlen, &lrem);
        if (status != RSA_SUCCESS) {
            return status;
        }
        // product = quotient * t1 (sign of t1); t0 = t0 - product.
        std::uint32_t lprod = 0;
        std::int32_t sprod = st1;
        if (qlen != 0 && lt1 != 0) {
            BigNumMultiplyWords(quotient, qlen, t1, lt1, product);
            lprod = TrimmedLength(product, qlen + lt1);
        }
        std::uint32_t lnew = 0;
        std::int32_t snew = 1;
        // The new coefficient goes where t0 was: write into the quotient area
        // first, since SignedSubtract must not overwrite its inputs.
        SignedSubtract(t0, lt0, st0, product, lprod, sprod, quotient, &lnew, &snew);
        BigNumFillWords(t0, 0, w);
        BigNumCopyWords(t0, quotient, lnew < w ? lnew : w);

        // Rotate: (r0, r1) = (r1, r0 mod r1); (t0, t1) = (t1, new).
        std::uint32_t* swap = r0;
        r0 = r1;
        r1 = swap;
        l0 = l1;
        l1 = lrem;
        swap = t0;
        t0 = t1;
        t1 = swap;
        lt0 = lt1;
        st0 = st1;
        lt1 = lnew;
        st1 = snew;
    }

    // r0 is the greatest common divisor.
    if (!(l0 == 1 && r0[0] == 1)) {
        return RSA_ERROR_NO_INVERSE;
    }
    // Bring t0 into 0..m-1.
    if (BigNumCompare(t0, lt0, m, lm) >= 0) {
        std::uint32_t lrem = 0;
        BigNumCopyWords(r1, m, lm);
        status = BigNumDivide(t0, lt0, r1, lm, nullptr, &qlen, &lrem);
        if (status != RSA_SUCCESS) {
            return status;
        }
        lt0 = lrem;
    }
    BigNumFillWords(result, 0, lm);
    if (st0 == 0 && lt0 != 0) {
        std::int32_t sign = 1;
        BigNumSubtractSigned(m, lm, t0, lt0, result, lr, &sign);
    } else {
        BigNumCopyWords(result, t0, lt0);
        *lr = lt0;
    }
    if (*lr == 0) {
        *lr = 1;
    }
    return RSA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

int BigNumGetStorageSize(std::int32_t words, std::uint32_t* size) {
    if (size == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (words < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    *size = static_cast<std::uint32_t>(BigNumStorageBytes(static_cast<std::uint32_t>(words)));
    return RSA_SUCCESS;
}

int BigNumInit(std::int32_t capacity, RSA_NUMBER* number) {
    if (number == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (capacity < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    number = new (number) RSA_NUMBER{};
    number->tag = RSA_NUMBER_TAG;
    number->sign = 1;
    number->length = 0;
    number->capacity = capacity;
    auto* words = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(number) +
                                                   sizeof(RSA_NUMBER));
    number->digits = words;
    number->scratch = words + capacity + 1;
    return RSA_SUCCESS;
}

int BigNumSetWords(std::int32_t sign, std::int32_t count, const std::uint32_t* words,
                   RSA_NUMBER* number) {
    if (words == nullptr || number == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (count < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    const std::uint32_t length = TrimmedLength(words, static_cast<std::uint32_t>(count));
    if (length > static_cast<std::uint32_t>(number->capacity)) {
        return RSA_ERROR_CAPACITY;
    }
    BigNumCopyWords(number->digits, words, length);
    if (length == 0) {
        number->digits[0] = 0;
        number->length = 1;
        number->sign = 1;
    } else {
        number->length = length;
        number->sign = sign != 0 ? 1 : 0;
    }
    return RSA_SUCCESS;
}

int BigNumGetWords(std::int32_t* sign, std::uint32_t* length, std::uint32_t* words,
                   const RSA_NUMBER* number) {
    if (sign == nullptr || length == nullptr || words == nullptr || number == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (number->length > *length) {
        return RSA_ERROR_CAPACITY;
    }
    BigNumCopyWords(words, number->digits, number->length);
    *sign = number->sign;
    *length = number->length;
    return RSA_SUCCESS;
}

int BigNumGetCapacity(const RSA_NUMBER* number, std::int32_t* capacity) {
    if (number == nullptr || capacity == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    *capacity = number->capacity;
    return RSA_SUCCESS;
}

int BigNumSetSmall(RSA_NUMBER* number, std::int32_t sign, std::uint32_t value) {
    if (number == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    number->digits[0] = value;
    number->length = 1;
    number->sign = (value == 0 || sign != 0) ? 1 : 0;
    return RSA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Montgomery layer
// ---------------------------------------------------------------------------

int MontGetWorkAreaSize(std::uint32_t k, std::uint32_t* size) {
    if (size == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (k < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    *size = static_cast<std::uint32_t>(MontWorkAreaBytes(k));
    return RSA_SUCCESS;
}

int MontInitWorkArea(std::uint32_t k, RSA_MONT_WORK* area) {
    if (area == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (k < 1 || k > static_cast<std::uint32_t>(RSA_MAX_EXPONENT_WORDS)) {
        return RSA_ERROR_WORD_COUNT;
    }
    area = new (area) RSA_MONT_WORK{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(area) + sizeof(RSA_MONT_WORK);
    area->tag = RSA_MONT_WORK_TAG;
    area->k = k;
    area->modulus = reinterpret_cast<RSA_NUMBER*>(bytes);
    bytes += BigNumStorageBytes(k);
    area->product = reinterpret_cast<RSA_NUMBER*>(bytes);
    bytes += BigNumStorageBytes(2 * k);
    area->inverseScratch = reinterpret_cast<std::uint32_t*>(bytes);
    area->nPrime = 0;
    int status = BigNumInit(static_cast<std::int32_t>(k), area->modulus);
    if (status == RSA_SUCCESS) {
        status = BigNumInit(static_cast<std::int32_t>(2 * k), area->product);
    }
    return status;
}

int MontSetModulus(const std::uint32_t* modulus, std::uint32_t count, RSA_MONT_WORK* area) {
    if (modulus == nullptr || area == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (count < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    const std::uint32_t k = area->k;
    const std::uint32_t length = TrimmedLength(modulus, count);
    if (length > k) {
        return RSA_ERROR_CAPACITY;
    }
    RSA_NUMBER* n = area->modulus;
    BigNumFillWords(n->digits, 0, k + 1);
    BigNumCopyWords(n->digits, modulus, length);
    n->length = length == 0 ? 1 : length;
    n->sign = 1;

    // n' = -(n[0]^-1) mod 2^32, the inverse taken against 2^32 held as the
    // two words {0, 1}.
    const std::uint32_t low[1] = {n->digits[0]};
    const std::uint32_t twoTo32[2] = {0, 1};
    std::uint32_t inverse[2] = {0, 0};
    std::uint32_t inverseLength = 0;
    const int status = BigNumModInverse(low, 1, twoTo32, 2, inverse, &inverseLength,
                                        area->inverseScratch);
    if (status != RSA_SUCCESS) {
        return status;
    }
    area->nPrime = 0u - inverse[0];
    return RSA_SUCCESS;
}

int MontToMontgomery(const RSA_NUMBER* x, RSA_MONT_WORK* area, RSA_NUMBER* y) {
    if (x == nullptr || area == nullptr || y == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    const std::uint32_t k = area->k;
    if (x->length > k || static_cast<std::uint32_t>(y->capacity) < k) {
        return RSA_ERROR_CAPACITY;
    }
    // x above k zero words is x * R; its remainder modulo n is the result.
    std::uint32_t* t = area->product->digits;  // 2k + 1 words
    BigNumFillWords(t, 0, 2 * k + 1);
    BigNumCopyWords(t + k, x->digits, x->length);
    std::uint32_t rlen = 0;
    const int status =
        BigNumDivide(t, k + x->length, area->modulus->digits, area->modulus->length, nullptr,
                     nullptr, &rlen);
    if (status != RSA_SUCCESS) {
        return status;
    }
    BigNumFillWords(y->digits, 0, k);
    BigNumCopyWords(y->digits, t, rlen);
    y->length = rlen == 0 ? 1 : rlen;
    y->sign = 1;
    return RSA_SUCCESS;
}

void MontReduce(std::uint32_t* r, std::uint32_t* t, const std::uint32_t* n, std::uint32_t k,
                std::uint32_t nPrime) {
#if QUIL_WIDE_LIMBS
    Limb limbPrime = 0;
    if (UsesLimbs(k) && WidenNPrime(n[0] | (static_cast<Limb>(n[1]) << 32), nPrime, &limbPrime)) {
        const std::uint32_t h = k / 2;
        Limb nl[kMaxLimbs] = {};
        Limb tl[2 * kMaxLimbs];
        Limb rl[kMaxLimbs];
        PackLimbs(nl, h, n, k);
        PackLimbs(tl, 2 * h, t, 2 * k);
        ReduceLimbs(rl, tl, nl, h, limbPrime);
        UnpackLimbs(t, tl, 2 * h);
        UnpackLimbs(r, rl, h);
        return;
    }
#endif
    std::uint32_t hi = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
        const std::uint32_t m = t[i] * nPrime;
        const std::uint32_t carry = MultiplyAddWord(t + i, n, k, m);
        const std::uint64_t sum = static_cast<std::uint64_t>(t[k + i]) + carry + hi;
        t[k + i] = static_cast<std::uint32_t>(sum);
        hi = static_cast<std::uint32_t>(sum >> 32);
    }
    if (hi != 0 || BigNumCompareWords(t + k, n, k) >= 0) {
        (void)BigNumSubtractWords(t + k, n, r, k, 0);
    } else {
        BigNumCopyWords(r, t + k, k);
    }
}

int MontMultiply(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                 std::uint32_t lb, const std::uint32_t* n, std::uint32_t k, std::uint32_t* r,
                 std::uint32_t* lr, std::uint32_t nPrime, std::uint32_t* scratch) {
    if (a == nullptr || b == nullptr || n == nullptr || r == nullptr || lr == nullptr ||
        scratch == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (la > k || lb > k) {
        return RSA_ERROR_CAPACITY;
    }
#if QUIL_WIDE_LIMBS
    Limb limbPrime = 0;
    if (UsesLimbs(k) && WidenNPrime(n[0] | (static_cast<Limb>(n[1]) << 32), nPrime, &limbPrime)) {
        // The same product and reduction in limbs; a and b are copied first,
        // so r may be either of them.
        const std::uint32_t h = k / 2;
        const std::uint32_t ha = (la + 1) / 2;
        const std::uint32_t hb = (lb + 1) / 2;
        Limb al[kMaxLimbs];
        Limb bl[kMaxLimbs];
        Limb nl[kMaxLimbs];
        Limb tl[2 * kMaxLimbs];
        Limb rl[kMaxLimbs];
        PackLimbs(al, ha, a, la);
        PackLimbs(nl, h, n, k);
        if (a == b && la == lb) {
            PackLimbs(al + ha, h - ha, nullptr, 0);   // zero the rest for squaring
            SquareLimbs(tl, al, h);
        } else {
            PackLimbs(bl, hb, b, lb);
            MultiplyLimbs(tl, al, ha, bl, hb, h);
        }
        ReduceLimbs(rl, tl, nl, h, limbPrime);
        UnpackLimbs(r, rl, h);
        *lr = TrimmedLength(r, k);
        return RSA_SUCCESS;
    }
#endif
    BigNumFillWords(scratch, 0, 2 * k + 1);
    if (la != 0 && lb != 0) {
        BigNumMultiplyWords(a, la, b, lb, scratch);
    }
    MontReduce(r, scratch, n, k, nPrime);
    *lr = TrimmedLength(r, k);
    return RSA_SUCCESS;
}

int MontMultiplyNumbers(const RSA_NUMBER* a, const RSA_NUMBER* b, RSA_MONT_WORK* area,
                        RSA_NUMBER* r) {
    if (a == nullptr || b == nullptr || area == nullptr || r == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    const std::uint32_t k = area->k;
    if (static_cast<std::uint32_t>(r->capacity) < k) {
        return RSA_ERROR_CAPACITY;
    }
    std::uint32_t length = 0;
    const int status = MontMultiply(a->digits, TrimmedLength(a->digits, a->length), b->digits,
                                    TrimmedLength(b->digits, b->length), area->modulus->digits, k,
                                    r->digits, &length, area->nPrime, area->product->digits);
    if (status != RSA_SUCCESS) {
        return status;
    }
    r->length = length == 0 ? 1 : length;
    r->sign = 1;
    return RSA_SUCCESS;
}

int MontExponentiate(const RSA_NUMBER* base, const RSA_NUMBER* exponent, RSA_MONT_WORK* area,
                     RSA_NUMBER* result) {
    if (base == nullptr || exponent == nullptr || area == nullptr || result == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    const std::uint32_t k = area->k;
    if (exponent->length < 1) {
        return RSA_ERROR_SETUP;  // no exponent set
    }
    if (static_cast<std::uint32_t>(result->capacity) < k || base->length > k) {
        return RSA_ERROR_CAPACITY;
    }
    const std::uint32_t* n = area->modulus->digits;
    std::uint32_t* scratch = area->product->digits;
    std::uint32_t* acc = result->scratch;
    std::uint32_t length = 0;

    const std::uint32_t elen = TrimmedLength(exponent->digits, exponent->length);
    if (elen == 0) {
        // x^0 = 1, which is R mod n in the Montgomery domain.
        BigNumFillWords(scratch, 0, 2 * k + 1);
        scratch[k] = 1;
        const int status = BigNumDivide(scratch, k + 1, area->modulus->digits,
                                        area->modulus->length, nullptr, nullptr, &length);
        if (status != RSA_SUCCESS) {
            return status;
        }
        BigNumFillWords(result->digits, 0, k);
        BigNumCopyWords(result->digits, scratch, length);
        result->length = length == 0 ? 1 : length;
        result->sign = 1;
        return RSA_SUCCESS;
    }

    const std::uint32_t blen = TrimmedLength(base->digits, base->length);
    bool started = false;
    for (std::uint32_t word = elen; word > 0; --word) {
        const std::uint32_t bits = exponent->digits[word - 1];
        for (int bit = 31; bit >= 0; --bit) {
            const bool set = ((bits >> bit) & 1u) != 0;
            if (!started) {
                if (!set) {
                    continue;  // above the highest set bit
                }
                BigNumFillWords(acc, 0, k);
                BigNumCopyWords(acc, base->digits, blen);
                started = true;
                continue;
            }
            int status = MontMultiply(acc, k, acc, k, n, k, acc, &length, area->nPrime, scratch);
            if (status == RSA_SUCCESS && set) {
                status = MontMultiply(acc, k, base->digits, blen, n, k, acc, &length,
                                      area->nPrime, scratch);
            }
            if (status != RSA_SUCCESS) {
                return status;
            }
        }
    }
    BigNumFillWords(result->digits, 0, k);
    BigNumCopyWords(result->digits, acc, k);
    length = TrimmedLength(result->digits, k);
    result->length = length == 0 ? 1 : length;
    result->sign = 1;
    return RSA_SUCCESS;
}

// ---------------------------------------------------------------------------
// RSA context
// ---------------------------------------------------------------------------

int RsaInitializeContext(const void* ignored, std::int32_t keyBits, std::int32_t halfBits,
                         std::uint32_t mode, void* numberStorage, void* privateData,
                         void* workArea, RSA_CONTEXT* context) {
    (void)ignored;
    if (numberStorage == nullptr || workArea == nullptr || context == nullptr ||
        (mode == RSA_MODE_PRIVATE && privateData == nullptr)) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (mode != RSA_MODE_PUBLIC && mode != RSA_MODE_PRIVATE) {
        return RSA_ERROR_MODE;
    }
    if (keyBits < RSA_MIN_KEY_BITS || keyBits > RSA_MAX_KEY_BITS) {
        return RSA_ERROR_KEY_SIZE;
    }
    if (mode == RSA_MODE_PRIVATE && (halfBits < keyBits / 2 || halfBits >= keyBits)) {
        return RSA_ERROR_MODE;
    }
    *context = RSA_CONTEXT{};
    context->tag = RSA_CONTEXT_TAG;
    context->mode = mode;
    context->keyBits = keyBits;
    if (mode == RSA_MODE_PRIVATE) {
        return RSA_ERROR_MODE;  // only the public-key operation exists
    }
    const std::uint32_t k = RsaKeyWords(keyBits);
    if (!IsAlignedFor(numberStorage, alignof(RSA_NUMBER)) ||
        !IsAlignedFor(workArea, alignof(RSA_MONT_WORK))) {
        return RSA_ERROR_SETUP;
    }
    auto* modulus = static_cast<RSA_NUMBER*>(numberStorage);
    auto* exponent = reinterpret_cast<RSA_NUMBER*>(static_cast<std::uint8_t*>(numberStorage) +
                                                   BigNumStorageBytes(k));
    if (BigNumInit(static_cast<std::int32_t>(k), modulus) != RSA_SUCCESS) {
        return RSA_ERROR_SETUP;
    }
    if (static_cast<std::int32_t>(k) > RSA_MAX_EXPONENT_WORDS) {
        return RSA_ERROR_KEY_SIZE;
    }
    if (BigNumInit(static_cast<std::int32_t>(k), exponent) != RSA_SUCCESS) {
        return RSA_ERROR_SETUP;
    }
    context->modulus = modulus;
    context->exponent = exponent;
    auto* work = static_cast<RSA_MONT_WORK*>(workArea);
    if (MontInitWorkArea(k, work) != RSA_SUCCESS) {
        return RSA_ERROR_SETUP;
    }
    context->work = work;
    return RSA_SUCCESS;
}

namespace {

// A context that went through a successful RsaInitializeContext.
bool IsContextSetUp(const RSA_CONTEXT* context) {
    return context->tag == RSA_CONTEXT_TAG && context->modulus != nullptr &&
           context->exponent != nullptr && context->work != nullptr;
}

}  // namespace

int RsaSetKeyComponent(const std::uint32_t* words, std::int32_t count, std::uint32_t selector,
                       RSA_CONTEXT* context) {
    if (words == nullptr || context == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (count < 1) {
        return RSA_ERROR_WORD_COUNT;
    }
    if (context->mode == RSA_MODE_CLEARED) {
        return RSA_ERROR_CLEARED;
    }
    if (context->mode != RSA_MODE_PUBLIC) {
        return RSA_ERROR_MODE;
    }
    if (!IsContextSetUp(context)) {
        return RSA_ERROR_NULL_POINTER;
    }
    RSA_NUMBER* modulus = context->modulus;
    RSA_NUMBER* exponent = context->exponent;
    switch (selector) {
        case RSA_COMPONENT_CLEAR:
            modulus->length = 0;
            exponent->length = 0;
            context->mode = RSA_MODE_CLEARED;
            return RSA_SUCCESS;
        case RSA_COMPONENT_MODULUS:
        case RSA_COMPONENT_PUBLIC_EXPONENT: {
            if (count > modulus->capacity) {
                return RSA_ERROR_CAPACITY;
            }
            if (modulus->length != 0 && exponent->length != 0) {
                // A new key pair starts.
                modulus->length = 0;
                exponent->length = 0;
            }
            RSA_NUMBER* target = selector == RSA_COMPONENT_MODULUS ? modulus : exponent;
            return BigNumSetWords(1, count, words, target);
        }
        default:
            return RSA_ERROR_MODE;
    }
}

int RsaEncrypt(RSA_NUMBER* x, RSA_NUMBER* y, RSA_CONTEXT* context) {
    if (x == nullptr || y == nullptr || context == nullptr) {
        return RSA_ERROR_NULL_POINTER;
    }
    if (context->mode == RSA_MODE_CLEARED) {
        return RSA_ERROR_CLEARED;
    }
    if (context->mode != RSA_MODE_PUBLIC) {
        return RSA_ERROR_MODE;
    }
    if (!IsContextSetUp(context)) {
        return RSA_ERROR_NULL_POINTER;
    }
    RSA_MONT_WORK* work = context->work;
    const std::uint32_t k = work->k;
    // x is placed above k zero words and later overwritten with a k-word
    // one; y receives a k-word value.
    if (x->length > k || static_cast<std::uint32_t>(x->capacity) < k ||
        static_cast<std::uint32_t>(y->capacity) < k) {
        return RSA_ERROR_CAPACITY;
    }
    if (context->modulus->length == 0 || context->exponent->length == 0 || x->length == 0) {
        return RSA_ERROR_SETUP;  // key or input not set
    }

    // Any step failure other than a capacity one is a set-up failure.
    const auto stepFailure = [](int status) {
        return (status == RSA_ERROR_CAPACITY || status == -13) ? status : RSA_ERROR_SETUP;
    };

    int status = MontSetModulus(context->modulus->digits, context->modulus->length, work);
    if (status != RSA_SUCCESS) {
        return stepFailure(status);
    }
    status = MontToMontgomery(x, work, y);
    if (status != RSA_SUCCESS) {
        return stepFailure(status);
    }
    status = MontExponentiate(y, context->exponent, work, y);
    if (status != RSA_SUCCESS) {
        return stepFailure(status);
    }
    // Multiplying by 1 leaves the Montgomery domain.
    BigNumFillWords(x->digits, 0, k);
    x->digits[0] = 1;
    x->length = k;
    x->sign = 1;
    status = MontMultiplyNumbers(y, x, work, y);
    if (status != RSA_SUCCESS) {
        return stepFailure(status);
    }
    return RSA_SUCCESS;
}
