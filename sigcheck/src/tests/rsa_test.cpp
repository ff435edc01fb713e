// The big-number arithmetic and the RSA public-key operation, checked
// against OpenSSL's BIGNUM as an independent reference.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "sigcheck/src/quilmisc.h"

namespace {

using Words = std::vector<std::uint32_t>;

// Checks big-number and RSA public-key routines by computing the same result with OpenSSL's BIGNUM
// and comparing word for word. Numbers travel as vectors of 32-bit words, least significant first;
// ToBn and FromBn convert them, and small owners hold the caller storage that the library works
// in. The tests climb from whole exponentiations and context status codes down to division,
// inverses and the Montgomery layer. Random input comes from generators with fixed seeds, so a
// failing round can be repeated.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Bytes are taken out by shifting, so the result does not depend on the host's byte order. The
// words {0, 1} become the bytes 0 0 0 0 1 0 0 0, which is 2^32.
Bn ToBn(const Words& w) {
    std::vector<std::uint8_t> bytes(w.size() * 4);
    for (std::size_t i = 0; i < w.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<std::uint8_t>(w[i] >> (8 * b));
        }
    }
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The result is padded with high zero words to the requested count, so it can be compared directly
// with a fixed-width library result. A value too large for that count makes the conversion return
// -1 and fails the expectation.
Words FromBn(const BIGNUM* bn, std::size_t words) {
    std::vector<std::uint8_t> bytes(words * 4);
    EXPECT_GT(BN_bn2lebinpad(bn, bytes.data(), static_cast<int>(bytes.size())), 0);
    Words w(words);
    for (std::size_t i = 0; i < words; ++i) {
        w[i] = static_cast<std::uint32_t>(bytes[4 * i]) | (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
    }
    return w;
}

// The cast matters where the generator's result type is wider than 32 bits.
Words RandomWords(std::mt19937& rng, std::size_t count) {
    Words w(count);
    for (auto& x : w) {
        x = static_cast<std::uint32_t>(rng());
    }
    return w;
}

// Caller storage for one number, aligned like the record.
struct NumberStorage {
    // The division rounds down and the added element makes up for it, so the storage is never
    // short. Using 64-bit elements gives the alignment that the cast in number() relies on.
    explicit NumberStorage(std::uint32_t capacity)
        : bytes(BigNumStorageBytes(capacity) / sizeof(std::uint64_t) + 1) {
        EXPECT_EQ(0, BigNumInit(static_cast<std::int32_t>(capacity), number()));
    }
    RSA_NUMBER* number() { return reinterpret_cast<RSA_NUMBER*>(bytes.data()); }
    Words Value() {
        Words w(number()->length);
        BigNumCopyWords(w.data(), number()->digits, number()->length);
        return w;
    }
    std::vector<std::uint64_t> bytes;
};

// A public-key context over caller storage.
struct RsaKey {
    // Members are initialised in declaration order, so k must stay declared ahead of the two
    // buffers sized from it. The context is handed pointers to these buffers, so they have to live
    // as long as it is used. A constructor cannot return the library's code, so it is kept in
    // status for the caller to check.
    explicit RsaKey(std::int32_t bits)
        : k(RsaKeyWords(bits)),
          numbers(RsaKeyStorageBytes(k) / sizeof(std::uint64_t) + 1),
          work(MontWorkAreaBytes(k) / sizeof(std::uint64_t) + 1) {
        status = RsaInitializeContext(nullptr, bits, bits / 2, RSA_MODE_PUBLIC, numbers.data(), nullptr,
                                      work.data(), &context);
    }
    std::uint32_t k;
    std::vector<std::uint64_t> numbers;
    std::vector<std::uint64_t> work;
    RSA_CONTEXT context{};
    int status = 0;
};

// y = x^e mod n through RsaEncrypt; returns the status and fills y.
int Encrypt(std::int32_t bits, const Words& n, const Words& e, const Words& x, Words* y) {
    RsaKey key(bits);
    EXPECT_EQ(0, key.status);
    // The modulus has to go in before the exponent, because setting a modulus empties the
    // exponent, as SettingTheModulusAgainStartsANewPair shows.
    EXPECT_EQ(0, RsaSetKeyComponent(n.data(), static_cast<std::int32_t>(n.size()), RSA_COMPONENT_MODULUS,
                                    &key.context));
    EXPECT_EQ(0, RsaSetKeyComponent(e.data(), static_cast<std::int32_t>(e.size()),
                                    RSA_COMPONENT_PUBLIC_EXPONENT, &key.context));
    // Both numbers need room for k words even if x is shorter; a smaller capacity makes RsaEncrypt
    // answer RSA_ERROR_CAPACITY.
    NumberStorage xs(key.k);
    NumberStorage ys(key.k);
    EXPECT_EQ(0, BigNumSetWords(1, static_cast<std::int32_t>(x.size()), x.data(), xs.number()));
    const int status = RsaEncrypt(xs.number(), ys.number(), &key.context);
    if (status == 0) {
        // Starting from zeros keeps the result k words wide, so a short value compares equal to a
        // reference padded the same way. On a failing status y is left as the caller passed it.
        Words out(key.k, 0);
        // The sign starts at 0 so that the 1 expected below must have been written by the call.
        std::int32_t sign = 0;
        std::uint32_t length = key.k;
        EXPECT_EQ(0, BigNumGetWords(&sign, &length, out.data(), ys.number()));
        EXPECT_EQ(1, sign);
        *y = out;
        // x was consumed: it now holds 1 spread over k words.
        EXPECT_EQ(key.k, xs.number()->length);
        EXPECT_EQ(1u, xs.number()->digits[0]);
    }
    return status;
}

// BN_mod_exp accepts a base at or above the modulus, so x goes in unreduced, as it does on the
// library side.
Words ReferenceModExp(const Words& n, const Words& e, const Words& x, std::size_t words) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn r(BN_new());
    Bn bn = ToBn(n);
    EXPECT_EQ(1, BN_mod_exp(r.get(), ToBn(x).get(), ToBn(e).get(), bn.get(), ctx.get()));
    return FromBn(r.get(), words);
}

struct ModExpCase {
    std::int32_t bits;
    std::uint32_t exponentWords;  // 0: the exponent 65537
    bool xAboveModulus;
    bool shortModulus;            // modulus with a zero top word
};

class RsaEncryptAgreesWithReference : public ::testing::TestWithParam<ModExpCase> {};

TEST_P(RsaEncryptAgreesWithReference, OnRandomCases) {
    const ModExpCase c = GetParam();
    // The seed is built from the case, so key sizes see different numbers while each run repeats
    // the same ones.
    std::mt19937 rng(static_cast<unsigned>(c.bits * 31 + c.exponentWords * 7 + c.xAboveModulus));
    const std::uint32_t k = RsaKeyWords(c.bits);
    for (int round = 0; round < 4; ++round) {
        Words n = RandomWords(rng, k);
        // The modulus must be odd, or RsaEncrypt refuses it; see EvenModulusFailsSetUp.
        n[0] |= 1;
        // Sets bit number bits - 1. For 521 bits and k = 17 the shift is 544 - 521 = 23, giving
        // 0x100 in the top word, which is bit 8 + 512 = 520.
        n[k - 1] |= 0x80000000u >> (static_cast<std::uint32_t>(32 * k - c.bits));
        if (c.shortModulus && k > 1) {
            // The library drops high zero words, so the stored modulus becomes shorter than the k
            // words the context was sized for.
            n[k - 1] = 0;
        }
        const Words e = c.exponentWords == 0 ? Words{65537} : RandomWords(rng, c.exponentWords);
        Words x = RandomWords(rng, k);
        if (c.xAboveModulus) {
            // n + small, or all ones: both at least n.
            x = round % 2 == 0 ? Words(k, 0xFFFFFFFFu) : n;
            x[0] += round;
        } else {
            // With a full-length modulus a zero top word puts x below n. With the short modulus
            // both have a zero top word and either may be the larger.
            x[k - 1] = 0;
        }
        Words y;
        ASSERT_EQ(0, Encrypt(c.bits, n, e, x, &y)) << "round " << round;
        EXPECT_EQ(ReferenceModExp(n, e, x, k), y) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KeySizes, RsaEncryptAgreesWithReference,
    ::testing::Values(ModExpCase{2048, 0, false, false}, ModExpCase{2048, 0, true, false},
                      ModExpCase{2048, 1, false, false}, ModExpCase{2048, 64, false, false},
                      ModExpCase{2048, 2, true, true}, ModExpCase{1024, 32, true, false},
                      ModExpCase{521, 3, false, false}, ModExpCase{32, 1, true, false},
                      ModExpCase{64, 2, false, true}, ModExpCase{4096, 0, true, false}));

TEST(RsaEncrypt, SmallValuesByHand) {
    Words y;
    // 4^13 mod 497 = 445.
    ASSERT_EQ(0, Encrypt(32, {497}, {13}, {4}, &y));
    // A 32-bit key has k = 1, so the results here are compared as a single word.
    EXPECT_EQ(Words{445}, y);
    // x = 0 gives 0; x = n gives 0.
    ASSERT_EQ(0, Encrypt(32, {497}, {13}, {0}, &y));
    EXPECT_EQ(Words{0}, y);
    ASSERT_EQ(0, Encrypt(32, {497}, {13}, {497}, &y));
    EXPECT_EQ(Words{0}, y);
    // Modulus 1: everything is 0.
    ASSERT_EQ(0, Encrypt(32, {1}, {3}, {5}, &y));
    EXPECT_EQ(Words{0}, y);
}

TEST(RsaEncrypt, ZeroExponentGivesOne) {
    std::mt19937 rng(3);
    Words n = RandomWords(rng, 64);
    n[0] |= 1;
    n[63] |= 0x80000000u;
    Words y;
    // The exponent 0 is accepted as a one-word number, and x^0 is 1 for a random x that was not
    // reduced first. The reference vector needs all 64 words because Encrypt returns k of them.
    ASSERT_EQ(0, Encrypt(2048, n, {0}, RandomWords(rng, 64), &y));
    Words one(64, 0);
    one[0] = 1;
    EXPECT_EQ(one, y);
}

TEST(RsaEncrypt, EvenModulusFailsSetUp) {
    Words y;
    Words n(64, 0xFFFFFFFFu);
    n[0] = 0xFFFFFFFEu;
    // Storing an even or zero modulus succeeds, since Encrypt expects 0 from RsaSetKeyComponent.
    // The refusal comes from RsaEncrypt: Montgomery reduction needs the inverse of n modulo a
    // power of two, which only odd n have.
    EXPECT_EQ(RSA_ERROR_SETUP, Encrypt(2048, n, {65537}, {5}, &y));
    EXPECT_EQ(RSA_ERROR_SETUP, Encrypt(2048, Words(64, 0), {65537}, {5}, &y));
}

TEST(RsaEncrypt, RefusesMissingKeyAndSmallNumbers) {
    RsaKey key(2048);
    ASSERT_EQ(0, key.status);
    NumberStorage x(64), y(64), small(32);
    const Words n(64, 0xFFFFFFFFu);
    const Words five{5};
    ASSERT_EQ(0, BigNumSetWords(1, 1, five.data(), x.number()));
    EXPECT_EQ(RSA_ERROR_NULL_POINTER, RsaEncrypt(nullptr, y.number(), &key.context));
    EXPECT_EQ(RSA_ERROR_NULL_POINTER, RsaEncrypt(x.number(), nullptr, &key.context));
    EXPECT_EQ(RSA_ERROR_NULL_POINTER, RsaEncrypt(x.number(), y.number(), nullptr));
    // No key yet.
    EXPECT_EQ(RSA_ERROR_SETUP, RsaEncrypt(x.number(), y.number(), &key.context));
    // From here the key is complete, so the refusals that follow can only be about the numbers.
    ASSERT_EQ(0, RsaSetKeyComponent(n.data(), 64, RSA_COMPONENT_MODULUS, &key.context));
    ASSERT_EQ(0, RsaSetKeyComponent(five.data(), 1, RSA_COMPONENT_PUBLIC_EXPONENT, &key.context));
    // Numbers too small for a 64-word result.
    EXPECT_EQ(RSA_ERROR_CAPACITY, RsaEncrypt(x.number(), small.number(), &key.context));
    EXPECT_EQ(RSA_ERROR_CAPACITY, RsaEncrypt(small.number(), y.number(), &key.context));
    // The refused calls leave the key and x usable. This call has to be last because success
    // overwrites x.
    EXPECT_EQ(0, RsaEncrypt(x.number(), y.number(), &key.context));
}

// --- context set-up and key components ---

struct InitCase {
    const char* name;
    std::int32_t bits;
    std::int32_t half;
    std::uint32_t mode;
    bool nullNumbers, nullPrivate, nullWork;
    int expected;
};

class RsaInitializeContextCodes : public ::testing::TestWithParam<InitCase> {};

TEST_P(RsaInitializeContextCodes, InOrder) {
    const InitCase c = GetParam();
    // Storage is sized once for 128 words, enough for the largest accepted key of 4096 bits, so
    // the cases can share it.
    std::vector<std::uint64_t> numbers(RsaKeyStorageBytes(128) / 8 + 1);
    std::vector<std::uint64_t> work(MontWorkAreaBytes(128) / 8 + 1);
    std::uint64_t privateData[4] = {};
    RSA_CONTEXT context{};
    EXPECT_EQ(c.expected, RsaInitializeContext(nullptr, c.bits, c.half, c.mode,
                                               c.nullNumbers ? nullptr : numbers.data(),
                                               c.nullPrivate ? nullptr : privateData,
                                               c.nullWork ? nullptr : work.data(), &context));
}

// Several cases carry more than one error to fix the order of the checks. A null number store wins
// over a bad mode and a bad size, and mode 3 with 31 bits reports the mode, so the mode comes
// before the size. In private mode a null private pointer is reported before the mode itself is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RsaInitializeContextCodes,
    ::testing::Values(InitCase{"public2048", 2048, 1024, 0, false, true, false, 0},
                      InitCase{"public32", 32, 16, 0, false, true, false, 0},
                      InitCase{"public4096", 4096, 2048, 0, false, true, false, 0},
                      InitCase{"bits31", 31, 15, 0, false, true, false, RSA_ERROR_KEY_SIZE},
                      InitCase{"bits4097", 4097, 2048, 0, false, true, false, RSA_ERROR_KEY_SIZE},
                      InitCase{"private", 2048, 1024, 1, false, false, false, RSA_ERROR_MODE},
                      InitCase{"privateBadHalf", 2048, 2048, 1, false, false, false, RSA_ERROR_MODE},
                      InitCase{"privateNoData", 2048, 1024, 1, false, true, false, RSA_ERROR_NULL_POINTER},
                      InitCase{"mode3", 2048, 1024, 3, false, true, false, RSA_ERROR_MODE},
                      InitCase{"mode3bits31", 31, 1024, 3, false, true, false, RSA_ERROR_MODE},
                      InitCase{"nullNumbers", 31, 1024, 3, true, true, false, RSA_ERROR_NULL_POINTER},
                      InitCase{"nullWork", 2048, 1024, 0, false, true, true, RSA_ERROR_NULL_POINTER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RsaContext, PrivateContextIsRefusedEverywhere) {
    std::vector<std::uint64_t> numbers(RsaKeyStorageBytes(64) / 8 + 1);
    std::vector<std::uint64_t> work(MontWorkAreaBytes(64) / 8 + 1);
    std::uint64_t privateData[4] = {};
    RSA_CONTEXT context{};
    // Set-up refuses the private mode but leaves a context that can still be passed on: the calls
    // below answer RSA_ERROR_MODE too, instead of working on it.
    ASSERT_EQ(RSA_ERROR_MODE,
              RsaInitializeContext(nullptr, 2048, 1024, 1, numbers.data(), privateData, work.data(), &context));
    const Words n(64, 0xFFFFFFFFu);
    EXPECT_EQ(RSA_ERROR_MODE, RsaSetKeyComponent(n.data(), 64, RSA_COMPONENT_MODULUS, &context));
    NumberStorage x(64), y(64);
    EXPECT_EQ(RSA_ERROR_MODE, RsaEncrypt(x.number(), y.number(), &context));
}

TEST(RsaContext, ClearedContextAnswers120ToEveryCall) {
    RsaKey key(2048);
    ASSERT_EQ(0, key.status);
    const Words n(64, 0xFFFFFFFFu);
    const Words e{65537};
    ASSERT_EQ(0, RsaSetKeyComponent(n.data(), 64, RSA_COMPONENT_MODULUS, &key.context));
    ASSERT_EQ(0, RsaSetKeyComponent(e.data(), 1, RSA_COMPONENT_PUBLIC_EXPONENT, &key.context));
    // Clearing goes through the same call as setting a component and empties both numbers. A
    // length of 0 marks them as unset, unlike a stored zero, which has length 1.
    ASSERT_EQ(0, RsaSetKeyComponent(e.data(), 1, RSA_COMPONENT_CLEAR, &key.context));
    EXPECT_EQ(0u, key.context.modulus->length);
    EXPECT_EQ(0u, key.context.exponent->length);
    // A live context accepts some selectors and refuses others. Here they get the same answer, so
    // the cleared state counts for more than the selector.
    for (const std::uint32_t selector : {2u, 3u, 6u, 9u}) {
        EXPECT_EQ(RSA_ERROR_CLEARED, RsaSetKeyComponent(n.data(), 64, selector, &key.context)) << selector;
    }
    NumberStorage x(64), y(64);
    // x gets a valid value so that the refusal below can only come from the cleared context.
    ASSERT_EQ(0, BigNumSetWords(1, 1, e.data(), x.number()));
    EXPECT_EQ(RSA_ERROR_CLEARED, RsaEncrypt(x.number(), y.number(), &key.context));
}

TEST(RsaContext, SetKeyComponentCodes) {
    RsaKey key(2048);
    ASSERT_EQ(0, key.status);
    // A 2048-bit key has room for 64 words. All 65 words are non-zero, so trimming high zeros
    // cannot make the value fit.
    const Words big(65, 1);
    EXPECT_EQ(RSA_ERROR_NULL_POINTER, RsaSetKeyComponent(nullptr, 1, RSA_COMPONENT_MODULUS, &key.context));
    EXPECT_EQ(RSA_ERROR_NULL_POINTER, RsaSetKeyComponent(big.data(), 1, RSA_COMPONENT_MODULUS, nullptr));
    EXPECT_EQ(RSA_ERROR_WORD_COUNT, RsaSetKeyComponent(big.data(), 0, RSA_COMPONENT_MODULUS, &key.context));
    EXPECT_EQ(RSA_ERROR_CAPACITY, RsaSetKeyComponent(big.data(), 65, RSA_COMPONENT_MODULUS, &key.context));
    EXPECT_EQ(RSA_ERROR_CAPACITY,
              RsaSetKeyComponent(big.data(), 65, RSA_COMPONENT_PUBLIC_EXPONENT, &key.context));
    EXPECT_EQ(RSA_ERROR_MODE, RsaSetKeyComponent(big.data(), 1, 4, &key.context));
}

TEST(RsaContext, SettingTheModulusAgainStartsANewPair) {
    RsaKey key(2048);
    ASSERT_EQ(0, key.status);
    // The zero in the middle counts as a digit, so three words keep length 3. Taking only the
    // first two leaves that zero on top, and the length falls to 1.
    const Words n{0x12345679, 0, 7};
    const Words e{3};
    ASSERT_EQ(0, RsaSetKeyComponent(n.data(), 3, RSA_COMPONENT_MODULUS, &key.context));
    ASSERT_EQ(0, RsaSetKeyComponent(e.data(), 1, RSA_COMPONENT_PUBLIC_EXPONENT, &key.context));
    EXPECT_EQ(3u, key.context.modulus->length);
    EXPECT_EQ(1u, key.context.exponent->length);
    ASSERT_EQ(0, RsaSetKeyComponent(n.data(), 2, RSA_COMPONENT_MODULUS, &key.context));
    EXPECT_EQ(1u, key.context.modulus->length);  // high zero word dropped
    // After a new modulus the exponent has to be set again; the old one is not kept for the new
    // key.
    EXPECT_EQ(0u, key.context.exponent->length);
}

// --- numbers ---

TEST(BigNum, SetWordsTrimsAndNormalisesZero) {
    NumberStorage s(8);
    const Words lead{5, 6, 0, 0};
    ASSERT_EQ(0, BigNumSetWords(1, 4, lead.data(), s.number()));
    EXPECT_EQ(2u, s.number()->length);
    const Words zeros(4, 0);
    // Zero is passed with sign 0 and comes back as one zero digit with sign 1, so there is a
    // single form of zero.
    ASSERT_EQ(0, BigNumSetWords(0, 4, zeros.data(), s.number()));
    EXPECT_EQ(1u, s.number()->length);
    EXPECT_EQ(0u, s.number()->digits[0]);
    EXPECT_EQ(1, s.number()->sign);
    const Words nine(9, 1);
    EXPECT_EQ(RSA_ERROR_CAPACITY, BigNumSetWords(1, 9, nine.data(), s.number()));
    EXPECT_EQ(RSA_ERROR_WORD_COUNT, BigNumSetWords(1, 0, nine.data(), s.number()));

    // Reading back into a buffer smaller than the value is refused.
    ASSERT_EQ(0, BigNumSetWords(1, 4, lead.data(), s.number()));
    // The length is the room in the buffer on entry. The value {5, 6} needs two words and only one
    // is offered, so nothing may be written past it.
    Words out(1);
    std::int32_t sign = 0;
    std::uint32_t length = 1;
    EXPECT_EQ(RSA_ERROR_CAPACITY, BigNumGetWords(&sign, &length, out.data(), s.number()));
    std::int32_t capacity = 0;
    EXPECT_EQ(0, BigNumGetCapacity(s.number(), &capacity));
    EXPECT_EQ(8, capacity);
    std::uint32_t size = 0;
    EXPECT_EQ(0, BigNumGetStorageSize(8, &size));
    EXPECT_EQ(BigNumStorageBytes(8), size);
    EXPECT_EQ(RSA_ERROR_WORD_COUNT, BigNumGetStorageSize(0, &size));
}

TEST(BigNum, CountLeadingZeros) {
    // Zero needs an answer of its own, because compiler intrinsics such as __builtin_clz leave it
    // undefined.
    EXPECT_EQ(32u, BigNumCountLeadingZeros(0));
    EXPECT_EQ(31u, BigNumCountLeadingZeros(1));
    EXPECT_EQ(0u, BigNumCountLeadingZeros(0x80000000u));
    EXPECT_EQ(4u, BigNumCountLeadingZeros(0x0FFFFFFFu));
}

TEST(BigNum, DivideAgreesWithReference) {
    std::mt19937 rng(11);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    for (int round = 0; round < 400; ++round) {
        // The divisor can be longer than the dividend; the quotient is then 0 and the remainder is
        // the dividend itself.
        const std::size_t ulen = 1 + rng() % 20;
        const std::size_t vlen = 1 + rng() % 12;
        Words u = RandomWords(rng, ulen);
        Words v = RandomWords(rng, vlen);
        // Shapes that push the q̂ correction: small top words, all-ones.
        if (round % 5 == 0) v[vlen - 1] = 1 + rng() % 3;
        if (round % 7 == 0) u.assign(ulen, 0xFFFFFFFFu);
        // With the divisor copied into the top words of u, the leading quotient word is exactly 1.
        // For lengths 5 and 3 that is word 5 - 3 = 2.
        if (round % 11 == 0 && ulen >= vlen) std::copy(v.begin(), v.end(), u.end() - vlen);
        if (v == Words(vlen, 0)) v[0] = 1;
        Bn q(BN_new()), r(BN_new());
        ASSERT_EQ(1, BN_div(q.get(), r.get(), ToBn(u).get(), ToBn(v).get(), ctx.get()));

        Words uw = u;
        // The dividend needs one word beyond its length, as room for bits shifted out at the top
        // when the operands are normalised. On return this array holds the remainder.
        uw.push_back(0);
        Words vw = v;
        Words qw(ulen + 1, 0xDEADBEEF);
        std::uint32_t qlen = 0, rlen = 0;
        ASSERT_EQ(0, BigNumDivide(uw.data(), static_cast<std::uint32_t>(ulen), vw.data(),
                                  static_cast<std::uint32_t>(vlen), qw.data(), &qlen, &rlen));
        // The divisor is passed in a writable array, and the caller must find its value unchanged
        // afterwards.
        EXPECT_EQ(v, vw) << "divisor restored";
        // A 20-word dividend and a 12-word divisor give at most 9 quotient words. When the
        // dividend is shorter, one word must still be written as 0 over the filler.
        const std::size_t qroom = ulen >= vlen ? ulen - vlen + 1 : 1;
        EXPECT_EQ(FromBn(q.get(), qroom), Words(qw.begin(), qw.begin() + qroom)) << round;
        EXPECT_EQ(FromBn(r.get(), ulen), Words(uw.begin(), uw.begin() + ulen)) << round;
        EXPECT_EQ(0u, uw[ulen]);
        // Bits are rounded up to whole words, so 33 bits give 2. A zero remainder or quotient has
        // length 0 here, not the 1 that BigNumSetWords stores.
        EXPECT_EQ(static_cast<std::uint32_t>((BN_num_bits(r.get()) + 31) / 32), rlen);
        EXPECT_EQ(static_cast<std::uint32_t>((BN_num_bits(q.get()) + 31) / 32), qlen);
    }
}

TEST(BigNum, ModInverseModulo2To32AndGeneral) {
    std::mt19937 rng(17);
    // Sized for the longest operands of this test, four words each, and reused without clearing,
    // so calls must not rely on its contents.
    std::vector<std::uint32_t> scratch(BigNumModInverseScratchWords(4, 4));
    const Words twoTo32{0, 1};
    for (int round = 0; round < 200; ++round) {
        // Forcing the low bit makes a odd, and therefore invertible modulo 2^32.
        const Words a{static_cast<std::uint32_t>(rng()) | 1u};
        Words inverse(2, 0);
        std::uint32_t lr = 0;
        ASSERT_EQ(0, BigNumModInverse(a.data(), 1, twoTo32.data(), 2, inverse.data(), &lr, scratch.data()));
        // The 32-bit product wraps, which is the reduction modulo 2^32, so a correct inverse gives
        // exactly 1.
        EXPECT_EQ(1u, a[0] * inverse[0]) << a[0];
        EXPECT_EQ(0u, inverse[1]);
    }
    Words inverse(2, 0);
    std::uint32_t lr = 0;
    const Words even{0x1000};
    EXPECT_EQ(RSA_ERROR_NO_INVERSE,
              BigNumModInverse(even.data(), 1, twoTo32.data(), 2, inverse.data(), &lr, scratch.data()));

    // Multi-word cases against the reference.
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    // The lengths of a and m are drawn separately, so a may be longer than the modulus and needs
    // reducing first.
    for (int round = 0; round < 100; ++round) {
        const Words a = RandomWords(rng, 1 + rng() % 4);
        Words m = RandomWords(rng, 1 + rng() % 4);
        if (m == Words(m.size(), 0)) m[0] = 3;
        // A null result means that a and m share a factor, and the library must then report
        // RSA_ERROR_NO_INVERSE. OpenSSL also queues an error for this, which is cleared so that it
        // does not pile up over the rounds.
        Bn expected(BN_mod_inverse(nullptr, ToBn(a).get(), ToBn(m).get(), ctx.get()));
        ERR_clear_error();
        Words result(m.size(), 0);
        const int status = BigNumModInverse(a.data(), static_cast<std::uint32_t>(a.size()), m.data(),
                                            static_cast<std::uint32_t>(m.size()), result.data(), &lr,
                                            scratch.data());
        if (expected == nullptr) {
            EXPECT_EQ(RSA_ERROR_NO_INVERSE, status) << round;
        } else {
            ASSERT_EQ(0, status) << round;
            EXPECT_EQ(FromBn(expected.get(), m.size()), result) << round;
        }
    }
}

// a is 2 * 2^32 + 1 with a spare zero word and b is 2^32 + 3, so a - b is 2^32 - 2, or 0xFFFFFFFE.
// The borrow crosses into the second word and the result shrinks to one word.
TEST(BigNum, SignedSubtractAndCompare) {
    const Words a{1, 2, 0};
    const Words b{3, 1};
    Words r(3, 0);
    std::uint32_t lr = 0;
    // Starting at -1 makes sure the sign is really written: 1 for a non-negative difference, 0 for
    // a negative one, with the magnitude in r.
    std::int32_t sign = -1;
    BigNumSubtractSigned(a.data(), 3, b.data(), 2, r.data(), &lr, &sign);
    EXPECT_EQ(1, sign);
    EXPECT_EQ((Words{0xFFFFFFFEu, 0, 0}), r);
    EXPECT_EQ(1u, lr);
    BigNumSubtractSigned(b.data(), 2, a.data(), 3, r.data(), &lr, &sign);
    EXPECT_EQ(0, sign);
    EXPECT_EQ(0xFFFFFFFEu, r[0]);
    EXPECT_EQ(1, BigNumCompare(a.data(), 3, b.data(), 2));
    EXPECT_EQ(-1, BigNumCompare(b.data(), 2, a.data(), 3));
    // The same number with and without its high zero word compares equal, so callers need not trim
    // first.
    EXPECT_EQ(0, BigNumCompare(a.data(), 3, a.data(), 2));
}

TEST(BigNum, MultiplyAccumulateStopsAtTheLimit) {
    const Words a{0xFFFFFFFFu, 0xFFFFFFFFu};
    Words r{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    std::uint32_t lr = 4;
    // (2^64-1)^2 + (2^128-1) needs a fifth word.
    EXPECT_EQ(0, BigNumMultiplyAccumulate(a.data(), 2, a.data(), 2, r.data(), &lr, 4));
    // The operands are set up again, so the second call does not depend on what the refused one
    // left in r. With a limit of five words the carry has a place to go and the return value
    // changes from 0 to 1.
    r = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    lr = 4;
    EXPECT_EQ(1, BigNumMultiplyAccumulate(a.data(), 2, a.data(), 2, r.data(), &lr, 5));
    EXPECT_EQ(5u, lr);
    // 2^128 - 2^65 + 1 + 2^128 - 1 = 2^129 - 2^65.
    EXPECT_EQ((Words{0, 0, 0xFFFFFFFEu, 0xFFFFFFFFu, 1}), r);
}

// --- Montgomery layer, R = 2^(32k) ---
//
// Even word counts up to 128 run on 64-bit limbs where the compiler has a
// 128-bit integer; odd counts and longer moduli stay on 32-bit words. The
// word counts below cover both sides of that line.

Bn PowerOfTwo(int bits) {
    Bn r(BN_new());
    EXPECT_EQ(1, BN_set_bit(r.get(), bits));
    return r;
}

// A modulus of k words set into a work area; nPrime comes from the library.
struct Modulus {
    Modulus(std::mt19937& rng, std::uint32_t k, bool topBitSet) : k(k), area(MontWorkAreaBytes(k) / 8 + 1) {
        n = RandomWords(rng, k);
        n[0] |= 1;
        if (topBitSet) {
            n[k - 1] |= 0x80000000u;
        } else if (k > 1) {
            // A top word from 1 to 7 keeps the modulus k words long yet far below R, so a reduced
            // value can be many times n where a top-bit modulus would allow only a few.
            n[k - 1] = 1 + static_cast<std::uint32_t>(rng() % 7);   // far below R
        }
        // The pointer refers to the heap storage of area, so a copied Modulus would still point
        // into the original's buffer.
        work = reinterpret_cast<RSA_MONT_WORK*>(area.data());
        // The area must be initialised for k words before the modulus is set, which also fills in
        // nPrime.
        EXPECT_EQ(0, MontInitWorkArea(k, work));
        EXPECT_EQ(0, MontSetModulus(n.data(), k, work));
    }
    // A random value below n, with at most the given words.
    Words Below(std::mt19937& rng, std::uint32_t words) const {
        // Montgomery multiplication expects factors below n. Drawing fewer words gives short
        // factors, but the result is still padded to k words.
        Words v = RandomWords(rng, words);
        std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
        Bn r(BN_new());
        EXPECT_EQ(1, BN_nnmod(r.get(), ToBn(v).get(), ToBn(n).get(), ctx.get()));
        return FromBn(r.get(), k);
    }
    std::uint32_t k;
    Words n;
    std::vector<std::uint64_t> area;
    RSA_MONT_WORK* work = nullptr;
};

// a * b * R^-1 mod n.
Words MontReference(const Words& a, const Words& b, const Words& n, std::uint32_t k) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn bn = ToBn(n);
    // The inverse of R exists because n is odd. Multiplying by it afterwards gives the Montgomery
    // product by plain modular arithmetic, without sharing any step with the code under test.
    Bn rInverse(BN_mod_inverse(nullptr, PowerOfTwo(static_cast<int>(32 * k)).get(), bn.get(), ctx.get()));
    EXPECT_NE(nullptr, rInverse.get());
    Bn r(BN_new());
    EXPECT_EQ(1, BN_mod_mul(r.get(), ToBn(a).get(), ToBn(b).get(), bn.get(), ctx.get()));
    EXPECT_EQ(1, BN_mod_mul(r.get(), r.get(), rInverse.get(), bn.get(), ctx.get()));
    return FromBn(r.get(), k);
}

class MontgomeryWords : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MontgomeryWords, MultiplyAndSquareAgreeWithReference) {
    const std::uint32_t k = GetParam();
    std::mt19937 rng(k * 101 + 7);
    for (int round = 0; round < 24; ++round) {
        const Modulus m(rng, k, round % 3 != 2);
        Words a = m.Below(rng, k);
        Words b = m.Below(rng, k);
        // Six is a multiple of three, so the pairing is fixed: the zero operand and case 5 always
        // meet the modulus with a small top word, and n - 1 times n - 1 meets one with its top bit
        // set.
        switch (round % 6) {
            case 1: b = m.Below(rng, 1); break;                     // one-word factor
            case 2: a.assign(k, 0); break;                          // zero
            // Rounding up keeps the longer half: k = 17 keeps 9 words, and k = 1 clears nothing.
            case 3: std::fill(a.begin() + (k + 1) / 2, a.end(), 0u); break;   // short factor
            case 4: {                                               // n - 1 times n - 1
                a = m.n;
                // n is odd, so its low word is at least 1 and no borrow is needed.
                a[0] -= 1;
                b = a;
                break;
            }
            default: break;
        }
        // The scratch starts as garbage and is reused by the three calls below, so the
        // multiplication has to work without zeroed memory.
        std::vector<std::uint32_t> scratch(2 * k + 1, 0xA5A5A5A5u);
        // Gives the length without high zero words, and 0 for the value zero, so the first call
        // below also sees a factor of length 0.
        const auto length = [](const Words& w) {
            std::uint32_t l = static_cast<std::uint32_t>(w.size());
            while (l > 0 && w[l - 1] == 0) --l;
            return l;
        };

        // a * b into a separate result.
        Words r(k, 0xDEADBEEFu);
        std::uint32_t lr = 0;
        ASSERT_EQ(0, MontMultiply(a.data(), length(a), b.data(), length(b), m.n.data(), k, r.data(), &lr,
                                  m.work->nPrime, scratch.data()));
        const Words expected = MontReference(a, b, m.n, k);
        EXPECT_EQ(expected, r) << "k " << k << " round " << round;
        EXPECT_EQ(length(expected), lr);

        // a * a with one operand, the result written over it (as the
        // exponentiation squares).
        Words square = a;
        // The result lands on both factors, so neither may be overwritten while it is still being
        // read. Here the length passed is the full k, high zeros included, which must be accepted
        // just like a trimmed one.
        ASSERT_EQ(0, MontMultiply(square.data(), k, square.data(), k, m.n.data(), k, square.data(), &lr,
                                  m.work->nPrime, scratch.data()));
        EXPECT_EQ(MontReference(a, a, m.n, k), square) << "k " << k << " round " << round;

        // The result written over the second factor.
        Words over = b;
        // The second factor is read with its trimmed length but k words are written over it, so
        // stale high words must not survive.
        ASSERT_EQ(0, MontMultiply(a.data(), k, over.data(), length(b), m.n.data(), k, over.data(), &lr,
                                  m.work->nPrime, scratch.data()));
        EXPECT_EQ(expected, over) << "k " << k << " round " << round;
    }
}

// The reduction of any 2k-word t: V = (t + M n) / R with M = -t n^-1 mod R,
// then V - n when V >= n, else V. t may be at or above n R.
TEST_P(MontgomeryWords, ReduceAgreesWithReferenceForAnyDoubleWidthValue) {
    const std::uint32_t k = GetParam();
    std::mt19937 rng(k * 13 + 5);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    for (int round = 0; round < 24; ++round) {
        const Modulus m(rng, k, round % 2 == 0);
        // Unlike a product of two reduced factors, t is not limited to values below n R here.
        Words t = RandomWords(rng, 2 * k);
        if (round % 4 == 1) {
            t.assign(2 * k, 0xFFFFFFFFu);
        } else if (round % 4 == 3) {
            // t = n R: V comes out exactly n, which must still be subtracted.
            std::fill(t.begin(), t.begin() + k, 0u);
            std::copy(m.n.begin(), m.n.end(), t.begin() + k);
        }
        Bn r = PowerOfTwo(static_cast<int>(32 * k));
        Bn bn = ToBn(m.n);
        Bn tb = ToBn(t);
        // n^-1 mod R exists because n is odd and R is a power of two; it is then multiplied by t
        // and negated to give M.
        Bn mb(BN_mod_inverse(nullptr, bn.get(), r.get(), ctx.get()));
        ASSERT_NE(nullptr, mb.get());
        ASSERT_EQ(1, BN_mul(mb.get(), mb.get(), tb.get(), ctx.get()));
        ASSERT_EQ(1, BN_nnmod(mb.get(), mb.get(), r.get(), ctx.get()));
        ASSERT_EQ(1, BN_sub(mb.get(), r.get(), mb.get()));   // -t n^-1 mod R (R when t n^-1 = 0)
        // The second reduction matters when t n^-1 is 0: the subtraction gives R itself, which
        // must become 0.
        ASSERT_EQ(1, BN_nnmod(mb.get(), mb.get(), r.get(), ctx.get()));
        Bn v(BN_new());
        ASSERT_EQ(1, BN_mul(v.get(), mb.get(), bn.get(), ctx.get()));
        ASSERT_EQ(1, BN_add(v.get(), v.get(), tb.get()));
        // The shift loses nothing, because M is chosen to make the low k words of t + M n zero.
        ASSERT_EQ(1, BN_rshift(v.get(), v.get(), static_cast<int>(32 * k)));
        // One subtraction is all the reduction does, so for a large t and a small n the result may
        // still be above n. The reference follows that instead of reducing fully.
        if (BN_cmp(v.get(), bn.get()) >= 0) {
            ASSERT_EQ(1, BN_sub(v.get(), v.get(), bn.get()));   // below R, since V < R + n
        }
        Words result(k, 0xDEADBEEFu);
        MontReduce(result.data(), t.data(), m.n.data(), k, m.work->nPrime);
        EXPECT_EQ(FromBn(v.get(), k), result) << "k " << k << " round " << round;
    }
}

// The values 128 and 130 are the even counts on either side of the limit, while 1, 3, 17 and 63
// take the odd path.
INSTANTIATE_TEST_SUITE_P(WordCounts, MontgomeryWords, ::testing::Values(1u, 2u, 3u, 17u, 63u, 64u, 128u, 130u),
                         [](const auto& info) { return "k" + std::to_string(info.param); });

TEST(BigNum, MultiplyWordsAgreesWithReference) {
    std::mt19937 rng(23);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    for (int round = 0; round < 200; ++round) {
        // Lengths start at 0, so an empty factor occurs; the product must then be written as zeros
        // over the filler.
        const std::size_t la = rng() % 20;
        const std::size_t lb = rng() % 20;
        Words a = RandomWords(rng, la);
        Words b = RandomWords(rng, lb);
        if (round % 5 == 0) a.assign(la, 0xFFFFFFFFu);
        if (round % 7 == 0) b.assign(lb, 0xFFFFFFFFu);
        // The extra word holds the filler value and must still hold it afterwards, which shows
        // that exactly la + lb words were written.
        Words r(la + lb + 1, 0xDEADBEEFu);
        BigNumMultiplyWords(a.data(), static_cast<std::uint32_t>(la), b.data(), static_cast<std::uint32_t>(lb),
                            r.data());
        Bn product(BN_new());
        ASSERT_EQ(1, BN_mul(product.get(), ToBn(a).get(), ToBn(b).get(), ctx.get()));
        EXPECT_EQ(FromBn(product.get(), la + lb), Words(r.begin(), r.begin() + la + lb)) << la << "x" << lb;
        EXPECT_EQ(0xDEADBEEFu, r[la + lb]) << "wrote past la + lb words";
    }
}

}  // namespace
