// The block the 100G image fuzz check lays its images into: the image of an
// input is built as before (its length, the 0xFF filling, the payload's
// place), and no byte past the image's end can be read unnoticed, whatever
// the images before it were.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "sdk/oxa/adapters/module7/fuzz/norl_image_check.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORL_ARENA_ASAN 1
#endif
#endif

struct ImageCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::size_t length;  // of the image
  std::size_t at;      // where the payload lies (the rest is 0xFF)
  std::size_t payload;
};

std::vector<std::uint8_t> Input(std::vector<std::uint8_t> head, std::size_t payload) {
  for (std::size_t i = 0; i < payload; ++i) head.push_back(static_cast<std::uint8_t>(0x11 + i));
  return head;
}

TEST(NorlImageArena, ImagesOfEachInputKind) {
  const ImageCase cases[] = {
      {"whole input as the image", Input({0x01}, 9), 9, 0, 9},
      {"one-byte whole image", {0x01, 0x7E}, 1, 0, 1},
      {"empty whole image", {0x01}, 0, 0, 0},
      {"too short for a header", {0x00, 0x02}, 2, 0, 0},
      {"two units, payload at 0", Input({0x00, 0x02, 0x00, 0x00}, 5), 8192, 0, 5},
      {"payload longer than the units", Input({0x00, 0x00, 0x00, 0x00}, 7), 7, 0, 7},
      {"second bank, no units", Input({0x02, 0x00, 0x00, 0x00}, 3), 0x10003, 0x10000, 3},
      {"units beyond 12 bits are cut", Input({0x00, 0x01, 0xF0, 0x00}, 0), 4096, 0, 0},
      {"every unit", Input({0x00, 0xFF, 0xFF, 0xFF}, 1), 0xFFFu * 4096, 0, 1},
  };
  NorlImageArena arena;
  for (const ImageCase& c : cases) {
    std::uint8_t* image = nullptr;
    const std::size_t length = NorlImageFromInput(arena, c.input.data(), c.input.size(), &image);
    ASSERT_EQ(length, c.length) << c.name;
    ASSERT_NE(image, nullptr) << c.name;
    const std::size_t header = (c.input[0] & 1) != 0 ? 1 : 4;
    for (std::size_t i = 0; i < length; ++i) {
      const bool in_payload = i >= c.at && i < c.at + c.payload;
      const std::uint8_t want = in_payload ? c.input[header + (i - c.at)] : 0xFF;
      if (image[i] != want) {
        ADD_FAILURE() << c.name << ": byte " << i << " is " << int{image[i]} << ", not " << int{want};
        break;
      }
    }
  }
}

TEST(NorlImageArena, NothingPastTheImageIsReadable) {
#ifndef NORL_ARENA_ASAN
  GTEST_SKIP() << "needs the address sanitizer";
#else
  NorlImageArena arena;
  // Lengths in an order that leaves a longer image's bytes behind a shorter
  // one, ends off an 8-byte boundary, and an image of nothing.
  for (const std::size_t length : {std::size_t{0x20000}, std::size_t{4097}, std::size_t{0}, std::size_t{13},
                                    std::size_t{0x20000}, std::size_t{1}}) {
    std::uint8_t* image = arena.Place(length);
    ASSERT_NE(image, nullptr);
    if (length != 0) {
      EXPECT_EQ(__asan_region_is_poisoned(image, length), nullptr) << length;
    }
    EXPECT_TRUE(__asan_address_is_poisoned(image + length)) << length;
    EXPECT_TRUE(__asan_address_is_poisoned(image + length + 7)) << length;
    EXPECT_TRUE(__asan_address_is_poisoned(image + arena.capacity() - 1)) << length;
    EXPECT_EQ(__asan_region_is_poisoned(image + length, arena.capacity() - length), image + length) << length;
  }
  // A longer input than the block holds gets a block of its own size.
  const std::size_t longer = arena.capacity() + 5;
  std::uint8_t* image = arena.Place(longer);
  EXPECT_EQ(arena.capacity(), longer);
  EXPECT_EQ(__asan_region_is_poisoned(image, longer), nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned(image + longer));
#endif
}

// The first image of a process may be empty: it still gets a block, all of
// it poisoned.
TEST(NorlImageArena, AnEmptyFirstImageHasABlock) {
  NorlImageArena arena;
  std::uint8_t* image = arena.Place(0);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(arena.capacity(), 0u);
#ifdef NORL_ARENA_ASAN
  EXPECT_EQ(__asan_region_is_poisoned(image, arena.capacity()), image);
#endif
}

}  // namespace
