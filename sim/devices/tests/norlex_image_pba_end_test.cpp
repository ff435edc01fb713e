// A norlex Shadow RAM image whose PBA block ends on its last word: the
// block's length word and text fill exactly the image's end and nothing is
// written past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/norlex_image.h"

namespace {

TEST(NorlexImagePbaEnd, ABlockEndingOnTheLastWordFitsExactly) {
  sim::NorlexImageOptions o;
  o.words = 512;
  o.pba = "K12345-000";  // five words
  o.pba_pointer = 512 - 1 - 5;
  const std::vector<std::uint16_t> w = sim::BuildNorlexShadowRam(o);
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(w[506], 6u);
  const std::uint16_t text[] = {0x4B31, 0x3233, 0x3435, 0x2D30, 0x3030};
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(w[507 + i], text[i]) << i;
  EXPECT_TRUE(sim::NorlexChecksumValid(w));
}

}  // namespace
