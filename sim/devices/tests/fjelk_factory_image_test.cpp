// The factory images of 40G models attached one after another in one process:
// each flash holds the image of its own options, whichever images other
// models were given before.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

std::vector<std::uint8_t> FlashOf(const FjelkModelConfig& config) {
  FjelkBench bench(config);
  std::vector<std::uint8_t> flash(bench.model().nvm().flash_size());
  bench.model().nvm().ReadFlash(0, std::span<std::uint8_t>(flash));
  return flash;
}

TEST(FjelkFactoryImage, EachModelGetsTheImageOfItsOwnOptions) {
  const FjelkModelConfig base = FjelkBench::DefaultConfig();
  const std::vector<std::uint8_t> first = FlashOf(base);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first[0], 0xFF) << "no factory image";

  // Each differs from the first in one option: a number, a text, a name deep
  // in the port-option list, the board's device.
  FjelkModelConfig etrack = base;
  etrack.image.etrack_id ^= 1;
  FjelkModelConfig pba = base;
  pba.image.pba = "H99999-001";
  FjelkModelConfig mode_name = base;
  ASSERT_FALSE(mode_name.image.port_options.modes.empty());
  mode_name.image.port_options.modes[0].name = "1x40G (one port)";
  FjelkModelConfig device = base;
  device.device_id = static_cast<std::uint16_t>(base.device_id + 1);
  for (const FjelkModelConfig* other : {&etrack, &pba, &mode_name, &device}) {
    const std::vector<std::uint8_t> flash = FlashOf(*other);
    EXPECT_EQ(flash.size(), first.size());
    EXPECT_NE(flash, first) << "option set " << (other - &etrack);
  }
  // The first options again, after the others: the same image.
  EXPECT_EQ(FlashOf(base), first);
  // And the two images of one option set that differ are each their own.
  EXPECT_NE(FlashOf(etrack), FlashOf(pba));
}

}  // namespace
}  // namespace sim::testing
