// The simulated 10G port's tested registers (writable bits, power-up values
// after a MAC reset, the stuck-bit knob) and its packet buffer behind the
// FIFO windows (lines stored and loaded, Frandle's transmit address, the ECC
// injection and its knob, shorted cells), and the manageability knob.
#include <gtest/gtest.h>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kStorageCtrl = 0x0;
constexpr std::uint32_t kRxControl = 0x3600, kRxData = 0x3610, kTxControl = 0xC600, kTxData = 0xC610;
constexpr std::uint32_t kStore = 0x80000000u, kLoad = 0x40000000u;

struct Masked {
  std::uint16_t device;
  std::uint32_t offset;
  std::uint32_t a, b;  // what 0xAAAAAAAA and 0x55555555 read back as
};

TEST(VarnStorage, TestedRegistersKeepTheirWritableBitsOnly) {
  const Masked cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x0200, 0x8A8A8AAA, 0x45454545},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x5008, 0x00020AAA, 0x00014555},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x11010, 0xA800000A, 0x50000005},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x3C1C, 0x000AA800, 0x00055400},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x6040, 0xAAAAAA80, 0x55555500},
      {VARN_DEV_ID_FRANDLE_SFP, 0x11010, 0xA80000AA, 0x50000055},
      {VARN_DEV_ID_FRANDLE_SFP, 0x3C1C, 0xAAAAAAAA, 0x55555555},
      {VARN_DEV_ID_YARVEL_SFP, 0xD000, 0xAAAAAA80, 0x55555500},
      {VARN_DEV_ID_YARVEL_SFP, 0xF630, 0xAAAAAAAA, 0x55555555},
      {VARN_DEV_ID_MENDO_SFP, 0x7FC0, 0xAAAAAA80, 0x55555500},
  };
  for (const Masked& c : cases) {
    VarnBench b(c.device);
    b.Wr(c.offset, 0xAAAAAAAA);
    EXPECT_EQ(b.Rd(c.offset), c.a) << std::hex << c.device << " " << c.offset;
    b.Wr(c.offset, 0x55555555);
    EXPECT_EQ(b.Rd(c.offset), c.b) << std::hex << c.device << " " << c.offset;
    EXPECT_TRUE(b.model().misuse_log().empty()) << std::hex << c.offset;
  }
}

TEST(VarnStorage, AMacResetRestoresThePowerUpValuesAndAStuckBitStays) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"link", {{"reset_us", 5}}}, {"storage", {{"stuck_bits", {{"0x3204", "0x10"}}}}}});
  const std::uint32_t buffer = b.Rd(0x3C00);
  b.Wr(0x3200, 0x12345678);
  b.Wr(0x1000, 0xFFFFFFFF);
  b.Wr(0x3C00, 0x7000);
  b.Wr(0x3204, 0);
  EXPECT_EQ(b.Rd(0x3204), 0x10u);
  b.Wr(kStorageCtrl, 1u << 26);
  advance_ns(5'000);
  EXPECT_EQ(b.Rd(0x3200), 0u);
  EXPECT_EQ(b.Rd(0x1000), 0xFFFFFF80u);  // a ring base keeps software's value
  EXPECT_EQ(b.Rd(0x3C00), buffer);
  EXPECT_EQ(b.Rd(0x3204), 0x10u);
}

TEST(VarnStorage, PacketBufferLinesThroughTheWindows) {
  // Frandle: eight receive dwords a line; transmit addresses in half bytes.
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  for (std::uint32_t i = 0; i < 8; ++i) b.Wr(kRxData + 4 * i, 0x100 + i);
  b.Wr(kRxControl, 0x40 | kStore);
  for (std::uint32_t i = 0; i < 8; ++i) b.Wr(kRxData + 4 * i, 0);
  b.Wr(kRxControl, 0x50 | kLoad);  // the same 32-byte line
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(b.Rd(kRxData + 4 * i), 0x100 + i) << i;
  EXPECT_EQ(b.Rd(kRxControl) & (kStore | kLoad), 0u);
  b.Wr(kTxData + 8, 0xC0FFEE);
  b.Wr(kTxControl, (0x20 * 2) | kStore);  // byte 0x20 of the transmit part
  b.Wr(kTxData + 8, 0);
  b.Wr(kTxControl, (0x20 * 2) | kLoad);
  EXPECT_EQ(b.Rd(kTxData + 8), 0xC0FFEEu);
  // Past the part: nothing stored, nothing loaded.
  b.Wr(kRxData, 7);
  b.Wr(kRxControl, 0x80000 | kLoad);
  EXPECT_EQ(b.Rd(kRxData), 7u);
  // A control write without either bit only sets the address.
  b.Wr(kRxData, 0x55);
  b.Wr(kRxControl, 0x40);
  EXPECT_EQ(b.Rd(kRxData), 0x55u);
  // Sulvek: four dwords a line, the transmit address in bytes (all of bits
  // 4-19: the last line is not the one 0x40000 below it).
  VarnBench s(VARN_DEV_ID_SULVEK_FIBER_A);
  s.Wr(kTxData + 12, 0xAB);
  s.Wr(kTxControl, 0x4FFF0 | kStore);
  s.Wr(kTxData + 12, 0);
  s.Wr(kTxControl, 0x0FFF0 | kLoad);
  EXPECT_EQ(s.Rd(kTxData + 12), 0u);
  s.Wr(kTxControl, 0x4FFF0 | kLoad);
  EXPECT_EQ(s.Rd(kTxData + 12), 0xABu);
  EXPECT_TRUE(b.model().misuse_log().empty());
}

TEST(VarnStorage, EccInjectionShortedCellsAndTheirKnobs) {
  struct Case {
    std::uint16_t device;
    nlohmann::json storage;
    std::uint32_t injected;  // what an injected load reads
  };
  const Case cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::object(), 0},
      {VARN_DEV_ID_FRANDLE_SFP, {{"ecc_ignored", true}}, 1},
      {VARN_DEV_ID_SULVEK_FIBER_A, nlohmann::json::object(), 1},  // no ECC injection
  };
  for (const Case& c : cases) {
    VarnBench b(c.device, {{"storage", c.storage}});
    b.Wr(kRxData, 1);
    b.Wr(kRxControl, kStore);
    b.Wr(0x3F70, 1);
    b.Wr(kRxControl, kLoad);
    EXPECT_EQ(b.Rd(kRxData), c.injected) << c.storage.dump();
    b.Wr(0x3F70, 2);  // only bit 0 injects
    b.Wr(kRxControl, kLoad);
    EXPECT_EQ(b.Rd(kRxData), 1u);
  }
  VarnBench shorted(VARN_DEV_ID_MENDO_SFP, {{"storage", {{"shorted_cells", {{"dword", 9}, {"bits", "0x30"}}}}}});
  shorted.Wr(kRxData + 4, 0x10);  // dword 9: the second of the line at byte 32
  shorted.Wr(kRxData, 0x10);      // dword 8: not shorted
  shorted.Wr(kRxControl, 0x20 | kStore);
  shorted.Wr(kRxControl, 0x20 | kLoad);
  EXPECT_EQ(shorted.Rd(kRxData + 4), 0x30u);
  EXPECT_EQ(shorted.Rd(kRxData), 0x10u);
}

TEST(VarnStorage, ManageabilityKnob) {
  EXPECT_EQ(VarnBench(VARN_DEV_ID_MENDO_SFP, {{"manageability", true}}).Rd(0x42D0), 1u);
  EXPECT_EQ(VarnBench(VARN_DEV_ID_MENDO_SFP).Rd(0x42D0), 0u);
}

}  // namespace
}  // namespace sim::varntest
