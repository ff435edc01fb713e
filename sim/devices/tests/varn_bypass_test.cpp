// The simulated bypass controller on the SDP pins, driven bit by bit from
// the host side: frames, the reply bits, short frames, the pin directions
// and the slow page-0 store.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_bypass.h"

namespace sim::varntest {
namespace {

// The host side of the three pins; bits by generation.
struct Wire {
  VarnBench& b;
  std::uint32_t clock, send, receive, directions;
  Wire(VarnBench& bench, bool frandle)
      : b(bench),
        clock(frandle ? 1u << 7 : 1u << 2),
        send(1u << 0),
        receive(frandle ? 1u << 6 : 1u << 1),
        directions(frandle ? (1u << 15 | 1u << 8) : (1u << 10 | 1u << 8)) {}
  void Set(bool c, bool s) {
    b.Wr(kEsdp, directions | (c ? clock : 0) | (s ? send : 0));
    advance_ns(1'000'000);
  }
  bool Receive() { return (b.Rd(kEsdp) & receive) != 0; }
  void Start() {
    Set(true, true);
    Set(true, false);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(true, false);
    Set(true, true);
  }
  // Clocks out the top `bits` bits of `word`, returns the reply bits.
  std::uint32_t Bits(std::uint32_t word, int bits) {
    std::uint32_t reply = 0;
    for (int i = 31; i > 31 - bits; --i) {
      const bool bit = ((word >> i) & 1) != 0;
      Set(false, bit);
      Set(true, bit);
      Set(false, bit);
      reply = reply << 1 | (Receive() ? 1u : 0u);
    }
    return reply;
  }
  std::uint32_t Frame(std::uint32_t word) {
    Start();
    const std::uint32_t reply = Bits(word, 32);
    Stop();
    return reply;
  }
};

nlohmann::json Controller(nlohmann::json fields) { return {{"bypass", fields}}; }

TEST(VarnBypassModel, AFrameIsLoggedAndAnsweredFromItsPage) {
  for (bool frandle : {true, false}) {
    SCOPED_TRACE(frandle);
    VarnBench bench(frandle ? VARN_DEV_ID_FRANDLE_SFP_BYPASS : VARN_DEV_ID_YARVEL_FIXED_LINK,
                    Controller({{"settings1", 0x1234567}, {"eeprom", "00 11 22 33"}, {"eeprom_ms", 5}}));
    VarnBypass* controller = bench.model().bypass();
    ASSERT_NE(controller, nullptr);
    Wire wire(bench, frandle);
    // Bits 31-30 leave before the page is known: they read high.
    EXPECT_EQ(wire.Frame(0x40000000), 0xC1234567u);
    EXPECT_EQ(wire.Frame(0xA0000200), 0xC0000000u);   // request byte 2
    EXPECT_EQ(wire.Frame(0x80000200), 0xC0000222u);   // 5 ms later: in the latch
    EXPECT_EQ(controller->commands(), (std::vector<std::uint32_t>{0x40000000, 0xA0000200, 0x80000200}));
  }
}

TEST(VarnBypassModel, TheEepromLatchFillsOnlyAfterItsTime) {
  VarnBench bench(VARN_DEV_ID_FRANDLE_SFP_BYPASS, Controller({{"eeprom", "00 11 22 33"}, {"eeprom_ms", 500}}));
  Wire wire(bench, true);
  wire.Frame(0xA0000300);
  EXPECT_EQ(wire.Frame(0x80000300) & 0xFFFF, 0u);
  advance_ns(500'000'000);
  EXPECT_EQ(wire.Frame(0x80000000) & 0xFFFF, 0x0333u);
}

TEST(VarnBypassModel, AFrameWithoutThirtyTwoBitsDoesNothing) {
  VarnBench bench(VARN_DEV_ID_FRANDLE_SFP_BYPASS, Controller(nlohmann::json::object()));
  VarnBypass* controller = bench.model().bypass();
  Wire wire(bench, true);
  wire.Start();
  wire.Bits(0xE0000055, 31);
  wire.Stop();
  EXPECT_EQ(controller->word3(), 0u);
  EXPECT_TRUE(controller->commands().empty());
  EXPECT_EQ(controller->short_frames(), 1);
  // A new start abandons a frame too.
  wire.Start();
  wire.Bits(0xE0000055, 10);
  wire.Frame(0xE0000055);
  EXPECT_EQ(controller->short_frames(), 2);
  EXPECT_EQ(controller->word3(), 0x00000055u);
  EXPECT_EQ(controller->commands().size(), 1u);
}

TEST(VarnBypassModel, PageZeroShowsTheOldSettingsWithoutReadyWhileStoring) {
  VarnBench bench(VARN_DEV_ID_FRANDLE_SFP_BYPASS, Controller({{"settings0", 0x330}, {"store_ms", 400}}));
  VarnBypass* controller = bench.model().bypass();
  Wire wire(bench, true);
  EXPECT_EQ(wire.Frame(0) & 0x3FFFFFFF, 0x334u);
  wire.Frame(0x2001030C);   // the controller's bits 2-3 are not stored
  EXPECT_EQ(wire.Frame(0) & 0x3FFFFFFF, 0x330u);
  advance_ns(400'000'000);
  EXPECT_EQ(wire.Frame(0) & 0x3FFFFFFF, 0x10304u);
  EXPECT_EQ(controller->settings0(), 0x10300u);
}

TEST(VarnBypassModel, TheReceivePinIsTheControllersOnlyAsAnInput) {
  VarnBench bench(VARN_DEV_ID_FRANDLE_SFP_BYPASS, Controller(nlohmann::json::object()));
  Wire wire(bench, true);
  wire.Start();
  wire.Bits(0x00000000, 3);    // page 0: reply bit 29 (0) is on the line
  EXPECT_FALSE(wire.Receive());
  bench.Wr(kEsdp, wire.directions | (1u << 14) | (1u << 6));   // the host drives the pin
  EXPECT_NE(bench.Rd(kEsdp) & (1u << 6), 0u);
  bench.Wr(kEsdp, wire.directions | (1u << 14));
  EXPECT_EQ(bench.Rd(kEsdp) & (1u << 6), 0u);
}

TEST(VarnBypassModel, OnlyBoardsWithTheControllerHaveIt) {
  VarnBench plain(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(plain.model().bypass(), nullptr);
  VarnBench sulvek(VARN_DEV_ID_SULVEK_FIBER_A, Controller(nlohmann::json::object()));
  EXPECT_EQ(sulvek.model().bypass(), nullptr);
  // Without a controller an input pin reads what was stored.
  plain.Wr(kEsdp, 1u << 8);
  EXPECT_EQ(plain.Rd(kEsdp) & (1u << 6), 0u);
}

}  // namespace
}  // namespace sim::varntest
