// SHA-256 against OpenSSL's implementation and the standard's example, with
// every engine the processor has (portable rounds, vector schedules, SHA
// instructions), and the choice of engine for given processor features.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sigcheck/src/quilmisc.h"

namespace {

using Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;

Digest Reference(const std::uint8_t* data, std::size_t length) {
    Digest d{};
    SHA256(data, length, d.data());
    return d;
}

// Feeds the message in pieces of the given sizes (cycled), then finishes.
Digest Digested(const std::uint8_t* data, std::size_t length, const std::vector<std::size_t>& pieces) {
    SHA256_CONTEXT context;
    EXPECT_EQ(0, Sha256Init(&context));
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < length; ++i) {
        std::size_t piece = pieces.empty() ? length : pieces[i % pieces.size()];
        piece = std::min(piece, length - offset);
        EXPECT_EQ(0, Sha256Update(data + offset, static_cast<std::int32_t>(piece), &context));
        offset += piece;
    }
    Digest d{};
    EXPECT_EQ(0, Sha256Final(d.data(), &context));
    return d;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Selects the engine for the test; false (and a skip naming it) when the
// processor lacks it.
bool UseEngineOrSkip(std::uint32_t engine, std::string* why) {
    if (_Sha256UseEngine(engine) == engine) {
        return true;
    }
    *why = std::string("the processor lacks the ") + _Sha256EngineName(engine) + " engine";
    return false;
}

// Runs each test with one compression routine (engine); an engine the
// processor lacks is skipped.
class Sha256Engine : public ::testing::TestWithParam<std::uint32_t> {
 protected:
    void SetUp() override {
        std::string why;
        if (!UseEngineOrSkip(GetParam(), &why)) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override { _Sha256AllowProcessorExtensions(true); }
};

TEST_P(Sha256Engine, AbcGivesTheStandardExampleInOneOrThreeUpdates) {
    const Digest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                             0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                             0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(expected, Digested(abc, 3, {}));
    EXPECT_EQ(expected, Digested(abc, 3, {1}));
}

TEST_P(Sha256Engine, EveryLengthUpTo300AgreesWithReferenceWholeAndSplit) {
    std::mt19937 rng(1234);
    for (std::size_t length = 0; length <= 300; ++length) {
        const auto message = RandomBytes(rng, length);
        const Digest expected = Reference(message.data(), length);
        EXPECT_EQ(expected, Digested(message.data(), length, {})) << "length " << length;
        // A random split point, and fixed piece patterns that leave 55..65
        // bytes buffered at various moments.
        const std::size_t cut = length == 0 ? 0 : rng() % (length + 1);
        EXPECT_EQ(expected, Digested(message.data(), length, {cut == 0 ? 1 : cut, length}))
            << "length " << length << " cut " << cut;
        for (const std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
            EXPECT_EQ(expected, Digested(message.data(), length, {piece}))
                << "length " << length << " piece " << piece;
        }
    }
}

TEST_P(Sha256Engine, LargeMessagesAgreeWithReferenceAtAnyAlignment) {
    std::mt19937 rng(99);
    for (const std::size_t length : {4096u, 100001u, 1u << 20}) {
        // Extra leading bytes let the message start off a word boundary.
        const auto storage = RandomBytes(rng, length + 3);
        for (std::size_t shift = 0; shift < 4; shift += 1) {
            const std::size_t usable = length - shift;
            const std::uint8_t* message = storage.data() + shift;
            const Digest expected = Reference(message, usable);
            EXPECT_EQ(expected, Digested(message, usable, {})) << length << "/" << shift;
            std::vector<std::size_t> pieces;
            for (int i = 0; i < 16; ++i) {
                pieces.push_back(1 + rng() % 9000);
            }
            EXPECT_EQ(expected, Digested(message, usable, pieces)) << length << "/" << shift;
        }
    }
}

// A megabyte and a few bytes in uneven pieces: single bytes, pieces around a
// block and around a page, so each update leaves a different amount buffered
// and hands the engine odd and even runs of whole blocks.
TEST_P(Sha256Engine, LargeMessageInUnevenPiecesAgreesWithReference) {
    std::mt19937 rng(31);
    const std::size_t length = (1u << 20) + 5;
    const auto message = RandomBytes(rng, length);
    const Digest expected = Reference(message.data(), length);
    const std::vector<std::vector<std::size_t>> patterns = {
        {1, 63, 64, 65, 127, 4097},
        {4097, 128, 1, 191, 64 * 3, 64 * 5 + 1},
        {65536 + 63, 7},
    };
    for (const auto& pieces : patterns) {
        EXPECT_EQ(expected, Digested(message.data(), length, pieces)) << "pieces from " << pieces[0];
    }
}

TEST_P(Sha256Engine, TailsAroundTheLengthFieldNeedOneOrTwoFinalBlocks) {
    // 55 buffered bytes still leave room for the length; 56..63 do not.
    std::mt19937 rng(7);
    for (const std::size_t tail : {0u, 1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u}) {
        const auto message = RandomBytes(rng, 128 + tail);
        EXPECT_EQ(Reference(message.data(), message.size()),
                  Digested(message.data(), message.size(), {128, tail}))
            << "tail " << tail;
    }
}

TEST_P(Sha256Engine, FinalResetsTheContextForTheNextMessage) {
    std::mt19937 rng(5);
    const auto first = RandomBytes(rng, 200);
    const auto second = RandomBytes(rng, 77);
    SHA256_CONTEXT context;
    ASSERT_EQ(0, Sha256Init(&context));
    Digest d{};
    ASSERT_EQ(0, Sha256Update(first.data(), 200, &context));
    ASSERT_EQ(0, Sha256Final(d.data(), &context));
    EXPECT_EQ(Reference(first.data(), 200), d);
    EXPECT_EQ(0u, context.buffered);
    EXPECT_EQ(0u, context.bitCount);

    ASSERT_EQ(0, Sha256Update(second.data(), 77, &context));
    ASSERT_EQ(0, Sha256Final(d.data(), &context));
    EXPECT_EQ(Reference(second.data(), 77), d);
    ASSERT_EQ(0, Sha256Final(d.data(), &context));
    EXPECT_EQ(Reference(nullptr, 0), d);
}

TEST(Sha256, EmptyUpdateLeavesTheContextUnchanged) {
    SHA256_CONTEXT context;
    ASSERT_EQ(0, Sha256Init(&context));
    const std::uint8_t some[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(0, Sha256Update(some, 10, &context));
    SHA256_CONTEXT before;
    std::memcpy(&before, &context, sizeof(context));
    EXPECT_EQ(0, Sha256Update(some, 0, &context));
    EXPECT_EQ(0, Sha256Update(nullptr, 0, &context));
    EXPECT_EQ(0, std::memcmp(&before, &context, sizeof(context)));
}

TEST(Sha256, BadArgumentsAreRefusedWithoutTouchingTheContext) {
    SHA256_CONTEXT context;
    ASSERT_EQ(0, Sha256Init(&context));
    SHA256_CONTEXT before;
    std::memcpy(&before, &context, sizeof(context));
    const std::uint8_t some[4] = {};
    EXPECT_NE(0, Sha256Update(some, -1, &context));
    EXPECT_NE(0, Sha256Update(nullptr, 4, &context));
    EXPECT_NE(0, Sha256Update(some, 4, nullptr));
    EXPECT_EQ(0, std::memcmp(&before, &context, sizeof(context)));
    EXPECT_NE(0, Sha256Init(nullptr));
    EXPECT_NE(0, Sha256Final(nullptr, &context));
}

TEST_P(Sha256Engine, AlignedWholeBlocksAreHashedWithoutTheBlockBuffer) {
    alignas(4) std::uint8_t message[256];
    for (std::size_t i = 0; i < sizeof(message); ++i) {
        message[i] = static_cast<std::uint8_t>(i * 7);
    }
    SHA256_CONTEXT context;
    ASSERT_EQ(0, Sha256Init(&context));
    std::memset(context.block, 0xA5, sizeof(context.block));
    ASSERT_EQ(0, Sha256Update(message, 192, &context));
    // Aligned data is compressed in place: the block buffer was never used.
    for (const std::uint8_t b : context.block) {
        ASSERT_EQ(0xA5, b);
    }
    // Unaligned data goes through the block buffer and still agrees.
    ASSERT_EQ(0, Sha256Update(message + 193, 63, &context));
    Digest d{};
    ASSERT_EQ(0, Sha256Final(d.data(), &context));
    std::vector<std::uint8_t> joined(message, message + 192);
    joined.insert(joined.end(), message + 193, message + 256);
    EXPECT_EQ(Reference(joined.data(), joined.size()), d);
}

// The compression function itself, from arbitrary states and over runs of
// one to nine blocks at every alignment: each faster engine gives the state
// the portable rounds give, for the run and block by block.
class Sha256FastEngine : public Sha256Engine {};

TEST_P(Sha256FastEngine, AgreesWithThePortableRoundsOnTheCompressionFunction) {
    const std::uint32_t engine = GetParam();
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        std::uint32_t start[8];
        for (auto& word : start) {
            word = static_cast<std::uint32_t>(rng());
        }
        const std::size_t blocks = 1 + rng() % 9;
        const std::size_t shift = rng() % 4;
        const auto storage = RandomBytes(rng, blocks * SHA256_BLOCK_SIZE + shift);
        const std::uint8_t* data = storage.data() + shift;
        std::uint32_t portable[8];
        std::uint32_t fast[8];
        std::memcpy(portable, start, sizeof(start));
        std::memcpy(fast, start, sizeof(start));
        ASSERT_EQ(SHA256_ENGINE_PORTABLE, _Sha256UseEngine(SHA256_ENGINE_PORTABLE));
        Sha256ProcessBlocks(portable, data, blocks * SHA256_BLOCK_SIZE);
        ASSERT_EQ(engine, _Sha256UseEngine(engine));
        Sha256ProcessBlocks(fast, data, blocks * SHA256_BLOCK_SIZE);
        ASSERT_EQ(0, std::memcmp(portable, fast, sizeof(portable))) << "round " << round << ", " << blocks << " blocks";
        // One block at a time gives the same as the run.
        std::memcpy(fast, start, sizeof(start));
        for (std::size_t b = 0; b < blocks; ++b) {
            Sha256ProcessBlock(data + b * SHA256_BLOCK_SIZE, fast);
        }
        ASSERT_EQ(0, std::memcmp(portable, fast, sizeof(portable))) << "round " << round;
    }
}

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

constexpr std::uint32_t kAvx2Set = SHA256_CPU_AVX | SHA256_CPU_AVX2 | SHA256_CPU_BMI1 | SHA256_CPU_BMI2;
constexpr std::uint32_t kAllFeatures = SHA256_CPU_SSSE3 | SHA256_CPU_SSE41 | SHA256_CPU_SHA | kAvx2Set;

struct ChoiceCase {
    const char* what;
    std::uint32_t features;
    std::uint32_t expected;  // on x86; elsewhere always the portable rounds
};

const ChoiceCase kChoiceCases[] = {
    {"nothing", 0, SHA256_ENGINE_PORTABLE},
    {"ssse3", SHA256_CPU_SSSE3, SHA256_ENGINE_SSSE3},
    {"ssse3 and sse4.1", SHA256_CPU_SSSE3 | SHA256_CPU_SSE41, SHA256_ENGINE_SSSE3},
    {"sha", SHA256_CPU_SSSE3 | SHA256_CPU_SSE41 | SHA256_CPU_SHA, SHA256_ENGINE_SHA_EXTENSIONS},
    {"sha without sse4.1", SHA256_CPU_SSSE3 | SHA256_CPU_SHA, SHA256_ENGINE_SSSE3},
    {"sha alone", SHA256_CPU_SHA, SHA256_ENGINE_PORTABLE},
    {"avx2 and bmi", SHA256_CPU_SSSE3 | SHA256_CPU_SSE41 | kAvx2Set, SHA256_ENGINE_AVX2},
    {"avx2 without bmi2", SHA256_CPU_SSSE3 | (kAvx2Set & ~SHA256_CPU_BMI2), SHA256_ENGINE_SSSE3},
    {"avx2 without bmi1", SHA256_CPU_SSSE3 | (kAvx2Set & ~SHA256_CPU_BMI1), SHA256_ENGINE_SSSE3},
    {"avx2 without saved avx state", SHA256_CPU_SSSE3 | (kAvx2Set & ~SHA256_CPU_AVX), SHA256_ENGINE_SSSE3},
    {"avx without avx2", SHA256_CPU_SSSE3 | SHA256_CPU_AVX | SHA256_CPU_BMI1 | SHA256_CPU_BMI2, SHA256_ENGINE_SSSE3},
    {"everything", kAllFeatures, SHA256_ENGINE_SHA_EXTENSIONS},
    {"unknown bits", 0xFFFFFF80u, SHA256_ENGINE_PORTABLE},
    {"unknown bits and ssse3", 0xFFFFFF80u | SHA256_CPU_SSSE3, SHA256_ENGINE_SSSE3},
};

TEST(Sha256Engines, ChoiceFollowsTheProcessorFeatures) {
    for (const ChoiceCase& c : kChoiceCases) {
        const std::uint32_t expected = kX86 ? c.expected : SHA256_ENGINE_PORTABLE;
        EXPECT_EQ(expected, _Sha256ChooseEngine(c.features))
            << c.what << ": got " << _Sha256EngineName(_Sha256ChooseEngine(c.features));
    }
}

// The features as the compiler's own run-time test sees them. Its SHA test
// exists with GCC only; with clang the SHA bit of the detection is taken.
std::uint32_t CompilerSeenFeatures() {
    std::uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const std::pair<bool, std::uint32_t> seen[] = {
        {__builtin_cpu_supports("ssse3") != 0, SHA256_CPU_SSSE3},
        {__builtin_cpu_supports("sse4.1") != 0, SHA256_CPU_SSE41},
        {__builtin_cpu_supports("avx") != 0, SHA256_CPU_AVX},
        {__builtin_cpu_supports("avx2") != 0, SHA256_CPU_AVX2},
        {__builtin_cpu_supports("bmi") != 0, SHA256_CPU_BMI1},
        {__builtin_cpu_supports("bmi2") != 0, SHA256_CPU_BMI2},
#if !defined(__clang__)
        {__builtin_cpu_supports("sha") != 0, SHA256_CPU_SHA},
#else
        {(_Sha256ProcessorFeatures() & SHA256_CPU_SHA) != 0, SHA256_CPU_SHA},
#endif
    };
    for (const auto& [present, bit] : seen) {
        if (present) {
            features |= bit;
        }
    }
#endif
    return features;
}

TEST(Sha256Engines, DetectionAgreesWithTheCompilersFeatureTest) {
    EXPECT_EQ(CompilerSeenFeatures(), _Sha256ProcessorFeatures());
}

// The best engine is used unless forbidden, and exactly the engines whose
// features the processor has can be picked; an unknown engine changes
// nothing.
TEST(Sha256Engines, TheChosenEngineIsUsedAndOnlyEnginesThatRunCanBePicked) {
    const std::uint32_t features = CompilerSeenFeatures();
    const std::uint32_t best = _Sha256ChooseEngine(features);
    EXPECT_EQ(best, _Sha256AllowProcessorExtensions(true));
    EXPECT_EQ(best, _Sha256GetEngine());
    EXPECT_EQ(SHA256_ENGINE_PORTABLE, _Sha256AllowProcessorExtensions(false));
    EXPECT_EQ(SHA256_ENGINE_PORTABLE, _Sha256GetEngine());
    for (std::uint32_t engine = 0; engine < SHA256_ENGINE_COUNT; ++engine) {
        _Sha256AllowProcessorExtensions(false);
        const bool runs = (_Sha256EngineRequirements(engine) & ~features) == 0;
        EXPECT_EQ(runs ? engine : SHA256_ENGINE_PORTABLE, _Sha256UseEngine(engine)) << _Sha256EngineName(engine);
    }
    _Sha256AllowProcessorExtensions(false);
    EXPECT_EQ(SHA256_ENGINE_PORTABLE, _Sha256UseEngine(SHA256_ENGINE_COUNT));
    EXPECT_STREQ("unknown", _Sha256EngineName(SHA256_ENGINE_COUNT));
    _Sha256AllowProcessorExtensions(true);
}

std::string EngineTestName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return _Sha256EngineName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Engine, ::testing::Range(SHA256_ENGINE_PORTABLE, SHA256_ENGINE_COUNT),
                         EngineTestName);
INSTANTIATE_TEST_SUITE_P(Engines, Sha256FastEngine,
                         ::testing::Values(SHA256_ENGINE_SHA_EXTENSIONS, SHA256_ENGINE_SSSE3, SHA256_ENGINE_AVX2),
                         EngineTestName);

}  // namespace
