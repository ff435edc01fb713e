// SHA-256 (FIPS 180-4) and the big-number arithmetic of the RSA public-key
// operation used by the signature check library.
#include "sigcheck/src/quilmisc.h"

#include <cstring>
#include <new>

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

}  // namespace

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

void Sha256ProcessBlock(const std::uint8_t* block, std::uint32_t* state) {
    std::uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i) {
        w[i] = LoadBigEndian32(block + 4 * i);
    }

    // The working variables a..h of round i sit at v[(0 - i) & 7] ..
    // v[(7 - i) & 7]; each round writes the new a over the old h and adds
    // T1 to d in place, so nothing moves.
    std::uint32_t v[8];
    std::memcpy(v, state, sizeof(v));
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t wi;
        if (i < 16) {
            wi = w[i];
        } else {
            const std::uint32_t w2 = w[(i - 2) & 15];
            const std::uint32_t w15 = w[(i - 15) & 15];
            const std::uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
            const std::uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
            wi = s1 + w[(i - 7) & 15] + s0 + w[i & 15];
            w[i & 15] = wi;
        }
        const std::uint32_t a = v[(0 - i) & 7];
        const std::uint32_t b = v[(1 - i) & 7];
        const std::uint32_t c = v[(2 - i) & 7];
        const std::uint32_t e = v[(4 - i) & 7];
        const std::uint32_t f = v[(5 - i) & 7];
        const std::uint32_t g = v[(6 - i) & 7];
        const std::uint32_t h = v[(7 - i) & 7];
        const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                 kSha256RoundConstants[i] + wi;
        const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        v[(3 - i) & 7] += t1;
        v[(7 - i) & 7] = t1 + t2;
    }
    for (unsigned j = 0; j < 8; ++j) {
        state[j] += v[j];
    }
}

void Sha256ProcessBlocks(std::uint32_t* state, const std::uint8_t* data, std::size_t length) {
    for (std::size_t offset = 0; offset + SHA256_BLOCK_SIZE <= length; offset += SHA256_BLOCK_SIZE) {
        Sha256ProcessBlock(data + offset, state);
    }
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
std::uint32_t MultiplyAddWord(std::uint32_t* r, const std::uint32_t* a, std::uint32_t count,
                              std::uint32_t m) {
    std::uint64_t carry = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * m + r[i] + carry;
        r[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<std::uint32_t>(carry);
}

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
    BigNumFillWords(r, 0, la + lb);
    std::uint32_t used = la + lb;
    // a * b always fits la + lb words, so this cannot fail.
    (void)BigNumMultiplyAccumulate(a, la, b, lb, r, &used, la + lb);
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
