// Pluggable-module identification of the 10G hardware code against the
// simulated cage: modules of the model's catalogue read over the bit-banged
// bus, what kind, class and physical layer they give, which are accepted,
// what a replug does, and the init-sequence list walk over an EEPROM image.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/devices/varn_i2c.h"
#include "sim/devices/varn_module_catalog.h"

namespace varn_test {
namespace {

// The media-type routines of the generations are not part of these tests:
// the port says what its cage is.
std::uint32_t SfpCage(VARN_HW*) { return VARN_MEDIA_FIBER; }
std::uint32_t QsfpCage(VARN_HW*) { return VARN_MEDIA_QSFP_FIBER; }
std::uint32_t CopperMedia(VARN_HW*) { return 4; }

nlohmann::json Cage(const char* module, nlohmann::json extra = nlohmann::json::object()) {
  if (module != nullptr) extra["module"] = module;
  return extra;
}

struct ModulePort : PortRig {
  explicit ModulePort(std::uint16_t device_id, nlohmann::json model = nlohmann::json::object(), bool qsfp = false)
      : PortRig(device_id, std::move(model)) {
    hw.mac.ops.get_media_type = qsfp ? QsfpCage : SfpCage;
    hw.accept_foreign_modules = false;
  }
  sim::VarnI2c& cage() { return device().model().i2c(); }
  void Plug(const char* name) {
    std::array<std::uint8_t, 256> bytes{};
    ASSERT_TRUE(sim::VarnModuleSerialId(name, &bytes)) << name;
    cage().Plug(bytes);
  }
};

struct Expect {
  const char* module;
  VARN_STATUS status;
  std::uint32_t sfp_type;
  std::uint32_t phy_type;
  bool dual_speed;
  std::uint64_t layer;
};

void Check(ModulePort& port, const Expect& e) {
  EXPECT_EQ(varn_identify_module_generic(&port.hw), e.status);
  EXPECT_EQ(port.hw.phy.sfp_type, e.sfp_type);
  EXPECT_EQ(port.hw.phy.type, e.phy_type);
  EXPECT_EQ(port.hw.phy.dual_speed_module, e.dual_speed);
  EXPECT_EQ(varn_get_supported_phy_sfp_layer_generic(&port.hw), e.layer);
}

// Every SFP+ module of the catalogue on a Frandle port 0 that takes only its
// maker's optics.
TEST(VarnModuleId, SfpModulesOfTheCatalogue) {
  const Expect cases[] = {
      {"sr", 0, 5, 20, false, 0x40},
      {"lr", 0, 5, 20, false, 0x10},
      {"er", 0, 15, 20, false, 0},
      {"sx_sr", 0, 5, 20, true, 0x40},
      {"lx_lr", 0, 5, 20, true, 0x10},
      {"lx_sr", 0, 5, 20, false, 0x40},
      {"sr_foreign", VARN_ERR_SFP_NOT_SUPPORTED, 5, 25, false, 0},
      {"sr_vendor_b", VARN_ERR_SFP_NOT_SUPPORTED, 5, 25, false, 0},
      {"sr_vendor_c", VARN_ERR_SFP_NOT_SUPPORTED, 5, 25, false, 0},
      {"sx", 0, 11, 19, false, 0x4000},
      {"lx", 0, 13, 19, false, 0},
      {"t", 0, 9, 19, false, 0x2},
      {"cable_passive", 0, 3, 13, false, 0x8},
      {"cable_passive_foreign", 0, 3, 14, false, 0x8},
      {"cable_active", 0, 7, 15, false, 0x2000},
      {"cable_active_linear", 0, VARN_SFP_UNKNOWN, 15, false, 0x2000},
      {"cable_active_vendor_c", 0, 7, 18, false, 0x2000},
      {"xfp", VARN_ERR_SFP_NOT_SUPPORTED, VARN_SFP_UNKNOWN, 25, false, 0},
      {nullptr, VARN_ERR_SFP_NOT_PRESENT, VARN_SFP_NOT_PRESENT, 0, false, 0},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.module != nullptr ? e.module : "no module");
    ModulePort port(VARN_DEV_ID_FRANDLE_SFP, Cage(e.module));
    ASSERT_EQ(port.hw.phy.sfp_type, VARN_SFP_UNKNOWN);   // as the set-up leaves it
    Check(port, e);
  }
}

TEST(VarnModuleId, QsfpModulesOfTheCatalogue) {
  const Expect cases[] = {
      {"qsfp_sr", 0, 5, 23, false, 0x40},
      {"qsfp_lr", 0, 5, 23, false, 0x10},
      {"qsfp_sr_foreign", VARN_ERR_SFP_NOT_SUPPORTED, 5, 25, false, 0},
      {"qsfp_cr4", 0, 3, 21, false, 0x8},
      {"qsfp_active", 0, 7, 22, false, 0x2000},
      {"qsfp_active_copper", 0, 7, 22, false, 0x2000},
      {"qsfp_unknown", VARN_ERR_SFP_NOT_SUPPORTED, VARN_SFP_UNKNOWN, 25, false, 0},
      {"sr", VARN_ERR_SFP_NOT_SUPPORTED, VARN_SFP_UNKNOWN, 25, false, 0},   // an SFP+ in a QSFP cage
      {nullptr, VARN_ERR_SFP_NOT_PRESENT, VARN_SFP_NOT_PRESENT, 0, false, 0},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.module != nullptr ? e.module : "no module");
    ModulePort port(VARN_DEV_ID_FRANDLE_QSFP, Cage(e.module), true);
    Check(port, e);
  }
}

// A foreign optical module is refused unless the board takes any module
// (device capabilities bit 0) or the port accepts foreign modules; a foreign
// 1000BASE-T module and a foreign cable need neither.
TEST(VarnModuleId, ForeignOpticsNeedCapabilityOrAcceptFlag) {
  struct Case {
    const char* module;
    bool qsfp;
    std::uint16_t caps;
    bool accept;
    VARN_STATUS status;
    std::uint32_t phy_type;
  };
  const Case cases[] = {
      {"sr_foreign", false, 0x0000, false, VARN_ERR_SFP_NOT_SUPPORTED, 25},
      {"sr_foreign", false, 0x0001, false, 0, 19},
      {"sr_foreign", false, 0xFFFE, false, VARN_ERR_SFP_NOT_SUPPORTED, 25},
      {"sr_foreign", false, 0x0000, true, 0, 19},
      {"lr_foreign", false, 0x0000, false, VARN_ERR_SFP_NOT_SUPPORTED, 25},
      {"t", false, 0x0000, false, 0, 19},
      {"cable_passive_foreign", false, 0x0000, false, 0, 14},
      {"qsfp_sr_foreign", true, 0x0000, false, VARN_ERR_SFP_NOT_SUPPORTED, 25},
      {"qsfp_sr_foreign", true, 0x0001, false, 0, 24},
      {"qsfp_sr_foreign", true, 0x0000, true, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " caps " + std::to_string(c.caps) + (c.accept ? " accept" : ""));
    nlohmann::json model = Cage(c.module);
    model["image"]["device_caps"] = c.caps;
    ModulePort port(c.qsfp ? VARN_DEV_ID_FRANDLE_QSFP : VARN_DEV_ID_FRANDLE_SFP, model, c.qsfp);
    port.hw.accept_foreign_modules = c.accept;
    EXPECT_EQ(varn_identify_module_generic(&port.hw), c.status);
    EXPECT_EQ(port.hw.phy.type, c.phy_type);
  }
}

// Port 1 takes the odd kinds; Sulvek has its own three.
TEST(VarnModuleId, KindsFollowThePortAndTheGeneration) {
  struct Case {
    std::uint16_t device_id;
    unsigned lan_id;
    const char* module;
    std::uint32_t sfp_type;
  };
  const Case cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, 1, "sr", 6},          {VARN_DEV_ID_FRANDLE_SFP, 1, "cable_passive", 4},
      {VARN_DEV_ID_FRANDLE_SFP, 1, "cable_active", 8}, {VARN_DEV_ID_FRANDLE_SFP, 1, "t", 10},
      {VARN_DEV_ID_FRANDLE_SFP, 1, "sx", 12},         {VARN_DEV_ID_FRANDLE_SFP, 1, "lx", 14},
      {VARN_DEV_ID_FRANDLE_SFP, 1, "er", 16},         {VARN_DEV_ID_YARVEL_SFP, 0, "lr", 5},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0, "cable_passive", 0}, {VARN_DEV_ID_SULVEK_FIBER_A, 0, "sr", 1},
      {VARN_DEV_ID_SULVEK_FIBER_A, 0, "lr", 2},       {VARN_DEV_ID_SULVEK_FIBER_A, 0, "sx", VARN_SFP_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " on " + std::to_string(c.device_id) + " port " + std::to_string(c.lan_id));
    nlohmann::json model = Cage(c.module);
    model["lan_id"] = c.lan_id;
    ModulePort port(c.device_id, model);
    // The generation's own set-up fills the slot (Sulvek takes any module).
    ASSERT_NE(port.hw.phy.ops.identify_sfp, nullptr);
    // A Sulvek board reads its module through its PHY; here the cage's bus is read directly.
    if (port.hw.mac.type == VARN_MAC_SULVEK) port.hw.phy.ops.read_i2c_eeprom = varn_read_i2c_eeprom_generic;
    EXPECT_EQ(port.hw.phy.ops.identify_sfp(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.bus.lan_id, c.lan_id);
    EXPECT_EQ(port.hw.phy.sfp_type, c.sfp_type);
  }
}

// The same module plugged again leaves module_changed clear; another kind
// sets it; pulling the module makes the port see none.
TEST(VarnModuleId, ReplugSetsModuleChangedOnlyForAnotherKind) {
  ModulePort port(VARN_DEV_ID_FRANDLE_SFP, Cage("sr"));
  ASSERT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
  EXPECT_TRUE(port.hw.phy.module_changed);
  port.hw.phy.module_changed = false;

  port.cage().Unplug();
  port.Plug("sr");
  ASSERT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
  EXPECT_FALSE(port.hw.phy.module_changed);

  port.cage().Unplug();
  EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_ERR_SFP_NOT_PRESENT);
  EXPECT_EQ(port.hw.phy.sfp_type, VARN_SFP_NOT_PRESENT);
  port.hw.phy.module_changed = false;
  port.Plug("cable_passive");
  ASSERT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
  EXPECT_TRUE(port.hw.phy.module_changed);
  EXPECT_EQ(port.hw.phy.sfp_type, 3u);
}

// Module reads through a slot that fails at one offset after scribbling on
// the caller's byte, the way a half-done transfer may.
VARN_STATUS (*g_real_read)(VARN_HW*, std::uint8_t, std::uint8_t*) = nullptr;
int g_failing_offset = -1;
VARN_STATUS FlakyRead(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  if (offset == g_failing_offset) {
    *data = 0xFF;
    return VARN_ERR_I2C;
  }
  return g_real_read(hw, offset, data);
}

struct FlakyPort : ModulePort {
  FlakyPort(const char* module, int failing_offset, bool qsfp = false)
      : ModulePort(qsfp ? VARN_DEV_ID_FRANDLE_QSFP : VARN_DEV_ID_FRANDLE_SFP, Cage(module), qsfp) {
    g_real_read = hw.phy.ops.read_i2c_eeprom;
    g_failing_offset = failing_offset;
    hw.phy.ops.read_i2c_eeprom = FlakyRead;
  }
  ~FlakyPort() { g_failing_offset = -1; }
};

// A failed read of byte 60 (cable technology) counts as 0: the active
// cable is not taken for a limiting one. A failed read of any byte the kind
// rests on makes the module unreadable (absent).
TEST(VarnModuleId, FailedReadsNeverLeaveAStaleByte) {
  {
    FlakyPort port("cable_active", 60);
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.phy.sfp_type, VARN_SFP_UNKNOWN);
  }
  {
    FlakyPort port("cable_active_linear", -1);   // the byte read back: not limiting either
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.phy.sfp_type, VARN_SFP_UNKNOWN);
  }
  {
    // A copper transmitter's byte 147 unreadable: counts as 0, still active.
    FlakyPort port("qsfp_active_copper", 147, true);
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.phy.type, 22u);
  }
  {
    // Its connector byte unreadable: 0, not "no separable connector".
    FlakyPort port("qsfp_active_copper", 130, true);
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_ERR_SFP_NOT_SUPPORTED);
  }
  for (int offset : {0, 3, 6, 8, 37, 38, 39}) {
    SCOPED_TRACE(offset);
    FlakyPort port("sr", offset);
    port.hw.phy.id = 0x1234;
    port.hw.phy.type = 20;
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(port.hw.phy.sfp_type, VARN_SFP_NOT_PRESENT);
    EXPECT_EQ(port.hw.phy.type, 0u);
    EXPECT_EQ(port.hw.phy.id, 0u);
  }
  for (int offset : {0, 131, 134, 165, 167}) {
    SCOPED_TRACE(offset);
    FlakyPort port("qsfp_sr", offset, true);
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(port.hw.phy.sfp_type, VARN_SFP_NOT_PRESENT);
  }
}

// On an NL PHY board the PHY's id and type survive an unreadable module, and
// the module's OUI does not replace them.
TEST(VarnModuleId, NlBoardKeepsItsPhy) {
  {
    ModulePort port(VARN_DEV_ID_FRANDLE_SFP, Cage(nullptr));
    port.hw.phy.type = VARN_PHY_NL;
    port.hw.phy.id = 0x03429050;
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(port.hw.phy.type, VARN_PHY_NL);
    EXPECT_EQ(port.hw.phy.id, 0x03429050u);
  }
  {
    ModulePort port(VARN_DEV_ID_FRANDLE_SFP, Cage("sx"));
    port.hw.phy.type = VARN_PHY_NL;
    port.hw.phy.id = 0x03429050;
    EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.phy.sfp_type, 11u);
    EXPECT_EQ(port.hw.phy.type, VARN_PHY_NL);
    EXPECT_EQ(port.hw.phy.id, 0x03429050u);
  }
}

// Other media have no module; a passive cable with the cable vendor's OUI
// keeps the previous class when it is an active one.
TEST(VarnModuleId, MediaAndCableVendorEdges) {
  {
    ModulePort copper(VARN_DEV_ID_FRANDLE_SFP, Cage("sr"));
    copper.hw.mac.ops.get_media_type = CopperMedia;
    copper.hw.phy.type = 2;
    EXPECT_EQ(varn_identify_module_generic(&copper.hw), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(copper.hw.phy.sfp_type, VARN_SFP_NOT_PRESENT);
    EXPECT_EQ(copper.hw.phy.type, 2u);
    EXPECT_EQ(varn_identify_qsfp_module_generic(&copper.hw), VARN_ERR_SFP_NOT_PRESENT);
  }

  ModulePort port(VARN_DEV_ID_FRANDLE_SFP, Cage("cable_active"));
  std::array<std::uint8_t, 256> bytes{};
  ASSERT_TRUE(sim::VarnModuleSerialId("cable_active", &bytes));
  bytes[37] = 0x00, bytes[38] = 0x40, bytes[39] = 0x76;
  port.cage().Plug(bytes);
  port.hw.phy.type = 17;
  EXPECT_EQ(varn_identify_module_generic(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.hw.phy.type, 17u);
}

// ---- the init-sequence list of the adapter EEPROM ----

std::vector<std::uint16_t> g_image;
int g_reads = 0;
VARN_STATUS ImageRead(VARN_HW*, std::uint16_t offset, std::uint16_t* word) {
  // A walk that wraps around would never end: cut it off, the count tells.
  if (++g_reads > 200000 || offset >= g_image.size()) return VARN_ERR_EEPROM;
  *word = g_image[offset];
  return VARN_SUCCESS;
}

TEST(VarnModuleId, InitSequenceListWalk) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;   // offset, value
    std::size_t image_words;
    std::uint16_t device_id;
    std::uint32_t sfp_type;
    VARN_STATUS status;
    std::uint16_t list_offset, data_offset;
  };
  // A list at 0x101: {3, 0x200}, {5, 0x300}, {6, 0xFFFF}, end.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> list = {
      {0x2B, 0x100}, {0x101, 3}, {0x102, 0x200}, {0x103, 5}, {0x104, 0x300}, {0x105, 6}, {0x106, 0xFFFF},
      {0x107, 0xFFFF}};
  const Case cases[] = {
      {"SR port 0", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, 5, 0, 0x104, 0x300},
      {"SX port 0 uses SR's", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, 11, 0, 0x104, 0x300},
      {"cable port 0", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, 3, 0, 0x102, 0x200},
      {"SX port 1: entry without data", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, 12, VARN_ERR_SFP_NOT_SUPPORTED, 0, 0},
      {"no entry", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, 4, VARN_ERR_SFP_NOT_SUPPORTED, 0, 0},
      {"unknown kind", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, VARN_SFP_UNKNOWN, VARN_ERR_SFP_NOT_SUPPORTED, 0, 0},
      {"no module", list, 0x200, VARN_DEV_ID_FRANDLE_SFP, VARN_SFP_NOT_PRESENT, VARN_ERR_SFP_NOT_PRESENT, 0, 0},
      {"cable on the board without cables", list, 0x200, VARN_DEV_ID_SULVEK_FIBER_NO_DA, 0, VARN_ERR_SFP_NOT_SUPPORTED,
       0, 0},
      {"no pointer", {{0x2B, 0}}, 0x200, VARN_DEV_ID_FRANDLE_SFP, 5, VARN_ERR_SFP_NO_INIT_SEQ, 0, 0},
      {"erased pointer", {{0x2B, 0xFFFF}}, 0x200, VARN_DEV_ID_FRANDLE_SFP, 5, VARN_ERR_SFP_NO_INIT_SEQ, 0, 0},
      {"pointer unreadable", {}, 0x20, VARN_DEV_ID_FRANDLE_SFP, 5, VARN_ERR_SFP_NO_INIT_SEQ, 0, 0},
      {"list runs off the image", {{0x2B, 0x100}, {0x101, 3}, {0x102, 1}}, 0x104, VARN_DEV_ID_FRANDLE_SFP, 5,
       VARN_ERR_PHY, 0, 0},
      {"data word off the image", {{0x2B, 0x100}, {0x101, 5}}, 0x102, VARN_DEV_ID_FRANDLE_SFP, 5, VARN_ERR_PHY, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARN_HW hw{};
    hw.device_id = c.device_id;
    hw.phy.sfp_type = c.sfp_type;
    hw.eeprom.ops.read = ImageRead;
    g_image.assign(c.image_words, 0);
    for (const auto& [at, value] : c.words) g_image[at] = value;
    std::uint16_t list_offset = 0, data_offset = 0;
    EXPECT_EQ(varn_get_sfp_init_sequence_offsets(&hw, &list_offset, &data_offset), c.status);
    EXPECT_EQ(list_offset, c.list_offset);
    EXPECT_EQ(data_offset, c.data_offset);
  }
}

// A list without an end marker in a full 64K-word image ends at the top of
// the word space instead of wrapping to word 0 and walking for ever.
TEST(VarnModuleId, InitSequenceWalkNeverWraps) {
  VARN_HW hw{};
  hw.device_id = VARN_DEV_ID_FRANDLE_SFP;
  hw.phy.sfp_type = 5;
  hw.eeprom.ops.read = ImageRead;
  g_image.assign(0x10000, 0x0007);
  g_image[0x2B] = 0xFF00;
  g_reads = 0;
  std::uint16_t list_offset = 0, data_offset = 0;
  EXPECT_EQ(varn_get_sfp_init_sequence_offsets(&hw, &list_offset, &data_offset), VARN_ERR_PHY);
  EXPECT_LE(g_reads, 1 + 0x100 / 2 + 1);
}

}  // namespace
}  // namespace varn_test
