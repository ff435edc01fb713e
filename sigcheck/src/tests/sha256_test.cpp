// SHA-256 against OpenSSL's implementation and the standard's example, with
// the portable rounds and with the processor's SHA instructions.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <random>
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

// Runs each test with one compression routine; the processor's SHA
// instructions are skipped where the processor has none.
class Sha256Engine : public ::testing::TestWithParam<std::uint32_t> {
 protected:
    void SetUp() override {
        const bool allow = GetParam() == SHA256_ENGINE_SHA_EXTENSIONS;
        if (_Sha256AllowProcessorExtensions(allow) != GetParam()) {
            GTEST_SKIP() << "the processor has no SHA instructions";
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
// blocks at every alignment: both routines give the same state.
TEST(Sha256Engines, AgreeOnTheCompressionFunction) {
    if (_Sha256AllowProcessorExtensions(true) != SHA256_ENGINE_SHA_EXTENSIONS) {
        GTEST_SKIP() << "the processor has no SHA instructions";
    }
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        std::uint32_t start[8];
        for (auto& word : start) {
            word = static_cast<std::uint32_t>(rng());
        }
        const std::size_t blocks = 1 + rng() % 8;
        const std::size_t shift = rng() % 4;
        const auto storage = RandomBytes(rng, blocks * SHA256_BLOCK_SIZE + shift);
        const std::uint8_t* data = storage.data() + shift;
        std::uint32_t portable[8];
        std::uint32_t extensions[8];
        std::memcpy(portable, start, sizeof(start));
        std::memcpy(extensions, start, sizeof(start));
        _Sha256AllowProcessorExtensions(false);
        Sha256ProcessBlocks(portable, data, blocks * SHA256_BLOCK_SIZE);
        _Sha256AllowProcessorExtensions(true);
        Sha256ProcessBlocks(extensions, data, blocks * SHA256_BLOCK_SIZE);
        ASSERT_EQ(0, std::memcmp(portable, extensions, sizeof(portable))) << "round " << round;
        // One block at a time gives the same as the run.
        std::memcpy(extensions, start, sizeof(start));
        for (std::size_t b = 0; b < blocks; ++b) {
            Sha256ProcessBlock(data + b * SHA256_BLOCK_SIZE, extensions);
        }
        ASSERT_EQ(0, std::memcmp(portable, extensions, sizeof(portable))) << "round " << round;
    }
}

// The SHA instructions are used exactly when the processor has them (as the
// compiler's own feature test sees it), and can be forbidden.
TEST(Sha256Engines, InstructionsAreUsedWhenPresentUnlessForbidden) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
    __builtin_cpu_init();
    const bool present = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
                         __builtin_cpu_supports("ssse3");
#elif defined(__x86_64__) || defined(__i386__)
    GTEST_SKIP() << "no independent feature test with this compiler";
    const bool present = false;
#else
    const bool present = false;
#endif
    EXPECT_EQ(present ? SHA256_ENGINE_SHA_EXTENSIONS : SHA256_ENGINE_PORTABLE, _Sha256AllowProcessorExtensions(true));
    EXPECT_EQ(_Sha256AllowProcessorExtensions(true), _Sha256GetEngine());
    EXPECT_EQ(SHA256_ENGINE_PORTABLE, _Sha256AllowProcessorExtensions(false));
    EXPECT_EQ(SHA256_ENGINE_PORTABLE, _Sha256GetEngine());
    _Sha256AllowProcessorExtensions(true);
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Engine,
                         ::testing::Values(SHA256_ENGINE_PORTABLE, SHA256_ENGINE_SHA_EXTENSIONS),
                         [](const auto& info) {
                             return std::string(info.param == SHA256_ENGINE_PORTABLE ? "portable" : "sha_instructions");
                         });

}  // namespace
