// The simulated 10G controller's two-wire bus, driven from the host side bit
// by bit through the control register: start/stop detection, acknowledge,
// the module EEPROM's address pointer, a missing module, the stuck module
// freed by clocking, clock stretching, the register device's checksum, the
// Mendo family's enable bits and the Frandle shared-bus grant.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_i2c.h"

namespace sim::varntest {
namespace {

// A host that drives the lines; its line bits depend on the generation.
struct Host {
  VarnBench& b;
  std::uint32_t reg, clk_in, clk_out, data_in, data_out, data_oe_n, bb_en, clk_oe_n;
  Host(VarnBench& bench, bool mendo)
      : b(bench),
        reg(mendo ? 0x15F5C : 0x28),
        clk_in(mendo ? 0x4000 : 0x1),
        clk_out(mendo ? 0x200 : 0x2),
        data_in(mendo ? 0x1000 : 0x4),
        data_out(mendo ? 0x400 : 0x8),
        data_oe_n(mendo ? 0x800 : 0),
        bb_en(mendo ? 0x100 : 0),
        clk_oe_n(mendo ? 0x2000 : 0) {}
  // Open drain: a 1 is a released line.
  void Set(bool scl, bool sda) {
    std::uint32_t v = bb_en;
    v |= scl ? (clk_out | clk_oe_n) : 0;
    v |= sda ? (data_out | data_oe_n) : 0;
    b.Wr(reg, v);
    advance_ns(5'000);
  }
  bool Sda() { return (b.Rd(reg) & data_in) != 0; }
  bool Scl() { return (b.Rd(reg) & clk_in) != 0; }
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
  bool Clock(bool sda) {  // one pulse; the line as sampled while high
    Set(false, sda);
    Set(true, sda);
    const bool seen = Sda();
    Set(false, sda);
    return seen;
  }
  bool WriteByte(std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) Clock(((byte >> bit) & 1) != 0);
    return !Clock(true);  // acknowledged when the slave pulls the line
  }
  std::uint8_t ReadByte(bool ack) {
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | (Clock(true) ? 1 : 0));
    Clock(!ack);
    return byte;
  }
};

nlohmann::json Module(nlohmann::json extra = nlohmann::json::object()) {
  extra["module_present"] = true;
  extra["module_serial_id"] = "03 04 07 10 00 00 00 00";
  extra["module_diagnostics"] = "aa bb";
  extra["i2c_register_device"] = 0xBE;
  return extra;
}

TEST(VarnI2cModel, RandomAndSequentialReadsOfTheModule) {
  for (std::uint16_t id : {VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_MENDO_SFP}) {
    SCOPED_TRACE(id);
    VarnBench b(id, Module());
    Host h(b, id == VARN_DEV_ID_MENDO_SFP);
    h.Start();
    EXPECT_TRUE(h.WriteByte(0xA0));
    EXPECT_TRUE(h.WriteByte(1));
    h.Start();
    EXPECT_TRUE(h.WriteByte(0xA1));
    EXPECT_EQ(h.ReadByte(true), 0x04);
    EXPECT_EQ(h.ReadByte(true), 0x07);
    EXPECT_EQ(h.ReadByte(false), 0x10);
    h.Stop();
    EXPECT_TRUE(h.Sda());
    // The diagnostics page keeps a pointer of its own.
    h.Start();
    EXPECT_TRUE(h.WriteByte(0xA3));
    EXPECT_EQ(h.ReadByte(false), 0xAA);
    h.Stop();
    EXPECT_EQ(b.model().i2c().events().front(), 'S');
    EXPECT_EQ(b.model().i2c().events().back(), 'P');
  }
}

TEST(VarnI2cModel, WritesLandAtThePointer) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Module());
  Host h(b, false);
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xA0));
  EXPECT_TRUE(h.WriteByte(0x80));
  EXPECT_TRUE(h.WriteByte(0x11));
  EXPECT_TRUE(h.WriteByte(0x22));
  h.Stop();
  EXPECT_EQ(b.model().i2c().serial_id(0x80), 0x11);
  EXPECT_EQ(b.model().i2c().serial_id(0x81), 0x22);
}

TEST(VarnI2cModel, NobodyAnswersWithoutAModule) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  Host h(b, false);
  h.Start();
  EXPECT_FALSE(h.WriteByte(0xA0));
  h.Stop();
  h.Start();
  EXPECT_FALSE(h.WriteByte(0x50));  // nor at any other address
  h.Stop();
  ASSERT_EQ(b.model().i2c().sent().size(), 2u);
  EXPECT_FALSE(b.model().i2c().sent()[0].acked);
}

TEST(VarnI2cModel, StuckModuleLetsGoAfterItsByte) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Module({{"i2c_stuck", true}}));
  Host h(b, false);
  EXPECT_FALSE(h.Sda());
  h.Start();  // not seen as a start (the data line cannot move), but its clock counts
  EXPECT_EQ(b.model().i2c().events().find('S'), std::string::npos);
  for (int i = 0; i < 6; ++i) h.Clock(true);
  EXPECT_FALSE(h.Sda());
  h.Clock(true);  // the byte's last bit: the line is let go
  EXPECT_TRUE(h.Sda());
  h.Clock(true);  // no acknowledge: the module stops sending
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xA0));
  h.Stop();
}

TEST(VarnI2cModel, ClockIsStretchedAfterAnAcknowledge) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Module({{"i2c_stretch_us", 100}}));
  Host h(b, false);
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xA0));  // the acknowledge clock's fall starts the stretch
  h.Set(true, true);
  EXPECT_FALSE(h.Scl());
  advance_ns(100'000);
  EXPECT_TRUE(h.Scl());
}

TEST(VarnI2cModel, RegisterDeviceChecksItsChecksum) {
  VarnBench b(VARN_DEV_ID_MENDOEM_X_SFP, Module());
  Host h(b, true);
  b.model().i2c().set_register_value(0x1234, 0x0BCD);
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xBE));
  EXPECT_TRUE(h.WriteByte(0x25));
  EXPECT_TRUE(h.WriteByte(0x34));
  EXPECT_FALSE(h.WriteByte(0xA7));  // wrong checksum
  h.Stop();
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xBE));
  EXPECT_TRUE(h.WriteByte(0x25));
  EXPECT_TRUE(h.WriteByte(0x34));
  EXPECT_TRUE(h.WriteByte(0xA6));
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xBF));
  EXPECT_EQ(h.ReadByte(true), 0x0B);
  EXPECT_EQ(h.ReadByte(true), 0xCD);
  EXPECT_EQ(h.ReadByte(true), static_cast<std::uint8_t>(~(0x0B + 0xCD)));
  h.Stop();
  // A write with its checksum stores the value.
  h.Start();
  EXPECT_TRUE(h.WriteByte(0xBE));
  for (std::uint8_t byte : {0x24, 0x34, 0x00, 0x05}) EXPECT_TRUE(h.WriteByte(byte));
  EXPECT_TRUE(h.WriteByte(static_cast<std::uint8_t>(~(0x24 + 0x34 + 0x05))));
  h.Stop();
  EXPECT_EQ(b.model().i2c().register_value(0x1234), 0x0005);
}

TEST(VarnI2cModel, MendoLinesNeedBitBangEnable) {
  VarnBench b(VARN_DEV_ID_MENDO_SFP, Module());
  Host h(b, true);
  h.bb_en = 0;
  h.Start();
  h.WriteByte(0xA0);
  EXPECT_TRUE(b.model().i2c().events().empty());
  EXPECT_TRUE(h.Sda());
  EXPECT_TRUE(h.Scl());
}

TEST(VarnI2cModel, FrandleSharedBusGrant) {
  for (bool grant : {true, false}) {
    VarnBench b(VARN_DEV_ID_FRANDLE_QSFP, Module({{"i2c_grant", grant}}));
    EXPECT_EQ(b.Rd(0x20) & 2u, 0u);
    b.Wr(0x20, 1);
    EXPECT_EQ(b.Rd(0x20) & 2u, grant ? 2u : 0u);
    b.Wr(0x20, 0);
    EXPECT_EQ(b.Rd(0x20) & 3u, 0u);
  }
}

}  // namespace
}  // namespace sim::varntest
