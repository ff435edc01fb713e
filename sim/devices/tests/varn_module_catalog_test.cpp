// The simulated cages' module catalogue and the Frandle presence pin: each
// module's serial-ID bytes as a host reads them (identifier, compliance, OUI,
// check bytes), and the pin following plug and unplug.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_i2c.h"
#include "sim/devices/varn_module_catalog.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kPresent = 1u << 2;

std::uint8_t Sum(const std::array<std::uint8_t, 256>& m, int first, int last) {
  unsigned s = 0;
  for (int i = first; i <= last; ++i) s += m[static_cast<std::size_t>(i)];
  return static_cast<std::uint8_t>(s);
}

std::uint32_t Oui(const std::array<std::uint8_t, 256>& m, int at) {
  return static_cast<std::uint32_t>(m[at]) << 24 | static_cast<std::uint32_t>(m[at + 1]) << 16 |
         static_cast<std::uint32_t>(m[at + 2]) << 8;
}

TEST(VarnModuleCatalog, EveryModuleCarriesAConsistentSerialId) {
  std::set<std::string> seen;
  int sfp = 0, qsfp = 0;
  for (const std::string& name : VarnModuleNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second);
    std::array<std::uint8_t, 256> m{};
    ASSERT_TRUE(VarnModuleSerialId(name, &m));
    if (m[0] == 0x0D) {
      ++qsfp;
      EXPECT_EQ(m[128], 0x0D);
      EXPECT_EQ(m[191], Sum(m, 128, 190));
      EXPECT_EQ(m[223], Sum(m, 192, 222));
      EXPECT_NE(Oui(m, 165), 0u);
    } else {
      if (m[0] == 0x03) ++sfp;
      EXPECT_EQ(m[63], Sum(m, 0, 62));
      EXPECT_EQ(m[95], Sum(m, 64, 94));
      EXPECT_NE(Oui(m, 37), 0u);
    }
  }
  EXPECT_GE(sfp, 15);
  EXPECT_GE(qsfp, 5);
  std::array<std::uint8_t, 256> m{};
  m.fill(0x5A);
  EXPECT_FALSE(VarnModuleSerialId("no-such-module", &m));
  EXPECT_EQ(m[0], 0x5A);
}

// What the identification rests on, per kind.
TEST(VarnModuleCatalog, KindsDeclareWhatTheyAre) {
  struct Case {
    const char* name;
    int at10g, at1g;
    std::uint8_t comp10g, comp1g;
    int oui_at;
    std::uint32_t oui;
  };
  const Case cases[] = {
      {"sr", 3, 6, 0x10, 0x00, 37, VARN_MAKER_MODULE_OUI},
      {"sx_sr", 3, 6, 0x10, 0x01, 37, VARN_MAKER_MODULE_OUI},
      {"lx_sr", 3, 6, 0x10, 0x02, 37, VARN_MAKER_MODULE_OUI},
      {"t", 3, 6, 0x00, 0x08, 37, 0x0233C400},
      {"cable_passive", 3, 6, 0x00, 0x00, 37, 0x00407600},
      {"qsfp_sr", 131, 134, 0x10, 0x00, 165, VARN_MAKER_MODULE_OUI},
      {"qsfp_cr4", 131, 134, 0x08, 0x00, 165, 0x0233C400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 256> m{};
    ASSERT_TRUE(VarnModuleSerialId(c.name, &m));
    EXPECT_EQ(m[c.at10g], c.comp10g);
    EXPECT_EQ(m[c.at1g], c.comp1g);
    EXPECT_EQ(Oui(m, c.oui_at), c.oui);
  }
  std::array<std::uint8_t, 256> m{};
  ASSERT_TRUE(VarnModuleSerialId("cable_active", &m));
  EXPECT_EQ(m[8], 0x08);
  EXPECT_EQ(m[60] & 0x04, 0x04);
  ASSERT_TRUE(VarnModuleSerialId("cable_active_linear", &m));
  EXPECT_EQ(m[60] & 0x04, 0);
}

// The Frandle cage's presence pin: set with a module, clear without, not
// writable by software, and the request/grant bits beside it keep working.
TEST(VarnModuleCatalog, FrandlePresencePinFollowsTheCage) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}});
  EXPECT_TRUE(b.model().i2c().module_present());
  EXPECT_EQ(b.model().i2c().serial_id(3), 0x10);
  EXPECT_EQ(b.Rd(kEsdp) & kPresent, kPresent);
  b.Wr(kEsdp, 0);
  EXPECT_EQ(b.Rd(kEsdp) & kPresent, kPresent);
  b.model().i2c().Unplug();
  EXPECT_EQ(b.Rd(kEsdp) & kPresent, 0u);
  b.Wr(kEsdp, kPresent | 0x1);
  EXPECT_EQ(b.Rd(kEsdp) & (kPresent | 0x3), 0x3u);
  std::array<std::uint8_t, 256> m{};
  ASSERT_TRUE(VarnModuleSerialId("lr", &m));
  b.model().i2c().Plug(m);
  EXPECT_EQ(b.Rd(kEsdp) & kPresent, kPresent);
  EXPECT_EQ(b.model().i2c().serial_id(3), 0x20);

  VarnBench empty(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(empty.Rd(kEsdp) & kPresent, 0u);
  VarnBench pulled(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}, {"module_present", false}});
  EXPECT_EQ(pulled.Rd(kEsdp) & kPresent, 0u);
}

// The Frandle cage's transmit-disable pin (SDP3): set, the module's laser
// is off and the link partner sees no light, so the link goes down; clear,
// the link comes back. Other generations have no such pin.
TEST(VarnModuleCatalog, FrandleTransmitDisablePinTakesTheLinkDown) {
  const nlohmann::json partner = {{"up", true}, {"speed", "10G"}, {"pause", "both"}, {"autoneg", true}};
  {
    VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}, {"link_partner", partner}});
    ASSERT_TRUE(b.model().link().LinkUp());
    EXPECT_FALSE(b.model().i2c().transmitter_disabled());
    b.Wr(kEsdp, 0x8);
    EXPECT_TRUE(b.model().i2c().transmitter_disabled());
    EXPECT_EQ(b.Rd(kEsdp) & 0xB, 0x8u);
    EXPECT_FALSE(b.model().link().LinkUp());
    b.Wr(kEsdp, 0x0);
    EXPECT_FALSE(b.model().i2c().transmitter_disabled());
    EXPECT_TRUE(b.model().link().LinkUp());
  }
  VarnBench mendo(VARN_DEV_ID_MENDOEM_X_SFP, {{"module", "sr"}});
  mendo.Wr(kEsdp, 0x8);
  EXPECT_FALSE(mendo.model().i2c().transmitter_disabled());
}

// MendoEM's cage reports the module on SDP0; the other bits stay the software's.
TEST(VarnModuleCatalog, MendoEmPresencePinIsBitZero) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDOEM_X_SFP, VARN_DEV_ID_MENDOEM_A_SFP}) {
    SCOPED_TRACE(id);
    VarnBench b(id, {{"module", "sr"}});
    EXPECT_EQ(b.Rd(kEsdp) & 0x1, 0x1u);
    b.Wr(kEsdp, 0x28);
    EXPECT_EQ(b.Rd(kEsdp), 0x29u);
    b.model().i2c().Unplug();
    EXPECT_EQ(b.Rd(kEsdp), 0x28u);
    b.Wr(kEsdp, 0x1);
    EXPECT_EQ(b.Rd(kEsdp), 0x0u);
  }
}

}  // namespace
}  // namespace sim::varntest
