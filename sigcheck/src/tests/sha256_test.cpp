// SHA-256 against OpenSSL's implementation and the standard's example.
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

TEST(Sha256, AbcGivesTheStandardExampleInOneOrThreeUpdates) {
    const Digest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                             0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                             0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(expected, Digested(abc, 3, {}));
    EXPECT_EQ(expected, Digested(abc, 3, {1}));
}

TEST(Sha256, EveryLengthUpTo300AgreesWithReferenceWholeAndSplit) {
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

TEST(Sha256, LargeMessagesAgreeWithReferenceAtAnyAlignment) {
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

TEST(Sha256, TailsAroundTheLengthFieldNeedOneOrTwoFinalBlocks) {
    // 55 buffered bytes still leave room for the length; 56..63 do not.
    std::mt19937 rng(7);
    for (const std::size_t tail : {0u, 1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u}) {
        const auto message = RandomBytes(rng, 128 + tail);
        EXPECT_EQ(Reference(message.data(), message.size()),
                  Digested(message.data(), message.size(), {128, tail}))
            << "tail " << tail;
    }
}

TEST(Sha256, FinalResetsTheContextForTheNextMessage) {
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

TEST(Sha256, AlignedWholeBlocksAreHashedWithoutTheBlockBuffer) {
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

}  // namespace
