// Copper PHY operations of the 10G hardware code against the simulated
// controller's catalogue PHYs: speed advertisement and the negotiation it
// leads to, the supported-speed query, the TN link check, firmware versions,
// the power switch, the over-temperature check, and the NL PHY reset with its
// init script replayed from the adapter EEPROM.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/clock.h"
#include "sim/devices/varn_mdio.h"

namespace varn_test {
namespace {

// Each test builds a simulated port from a JSON description of its PHY, calls the PHY functions
// directly on the port's hw structure, and then judges the outcome from the simulator's side:
// register contents, the log of MDIO cycles, and the counts of resets and negotiations. Most tests
// are tables whose rows each get a fresh port, so no PHY state passes from one row to the next.
// The NL tests do share something, a static EEPROM image, so each loads it before running a
// script. Waits are measured on the simulator's clock, not on real time.
constexpr std::uint8_t kAn = 7;
constexpr std::uint8_t kVendor = 30;
constexpr std::uint32_t kG10 = VARN_LINK_SPEED_10GB, kG5 = VARN_LINK_SPEED_5GB, kG2_5 = VARN_LINK_SPEED_2_5GB,
                        kG1 = VARN_LINK_SPEED_1GB, kM100 = VARN_LINK_SPEED_100MB;

// A copper port whose PHY (one catalogue entry at address 0, extra fields
// merged in) carries the default PHY operations.
struct CopperPort : PortRig {
  // The MDIO address must match the 0 that With() puts in the catalogue entry. A supported_speeds
  // of 0 means "not known yet", which makes the first speed query read the PHY.
  explicit CopperPort(nlohmann::json phy, std::uint16_t device_id = VARN_DEV_ID_FRANDLE_COPPER,
                      nlohmann::json model = nlohmann::json::object())
      : PortRig(device_id, With(std::move(phy), std::move(model))) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(varn_init_phy_ops_generic(&hw), VARN_SUCCESS);
    hw.phy.mdio_addr = 0;
    hw.phy.supported_speeds = 0;
    hw.phy.advertised_speeds = 0;
    Forget();
  }
  // Static so that it can run before the base class is constructed, and so that a plain PortRig
  // can use it too. Any "phys" already in the model is replaced, and a null model becomes an
  // object at the first key written.
  static nlohmann::json With(nlohmann::json phy, nlohmann::json model) {
    phy["address"] = 0;
    model["phys"] = nlohmann::json::array({phy});
    return model;
  }
  sim::VarnMdio& mdio() { return device().model().mdio(); }
  std::uint16_t Phy(std::uint8_t device, std::uint16_t reg) { return mdio().Peek(0, device, reg); }
  // Goes through the driver's own register write, which takes the register before the device, the
  // reverse of this helper's order. A failed ASSERT ends only this helper; the calling test
  // carries on.
  void SetPhy(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
    ASSERT_EQ(varn_write_phy_reg_generic(&hw, reg, device, value), VARN_SUCCESS);
  }
  void UseTn() {
    hw.phy.ops.setup_link = varn_setup_phy_link_tnx;
    hw.phy.ops.check_link = varn_check_phy_link_tnx;
    hw.phy.ops.get_firmware_version = varn_get_phy_firmware_version_tnx;
  }
};

TEST(VarnCopperPhy, GenericSetInstallsTheCopperSlots) {
  CopperPort port({{"model", "copper"}});
  const VARN_PHY_OPERATIONS& ops = port.hw.phy.ops;
  EXPECT_EQ(ops.setup_link, &varn_setup_phy_link_generic);
  EXPECT_EQ(ops.setup_link_speed, &varn_setup_phy_link_speed_generic);
  EXPECT_EQ(ops.get_firmware_version, &varn_get_phy_firmware_version_generic);
  EXPECT_EQ(ops.check_overtemp, &varn_tn_check_overtemp);
}

// What the advertisement registers hold after a speed request, by MAC type,
// PHY abilities and the registers' earlier contents.
TEST(VarnCopperPhy, AdvertisementFollowsRequestAndSupport) {
  // The "before" values seed registers 7.0xC400 and 7.0x10; the last three fields are what 7.0x20,
  // 7.0xC400 and 7.0x10 must hold afterwards. In phy_speeds, 0x01 is 10G, 0x10 is 1G and 0x20 is
  // 100M.
  struct Case {
    const char* name;
    std::uint32_t mac_type;
    std::uint16_t phy_speeds;  // 1.4
    std::uint32_t request;
    std::uint16_t c400_before, r10_before;
    std::uint16_t r20, c400, r10;
  };
  // In "100M asked", 0x0181 loses bits 8:7 and becomes 0x0001, then gains bit 8 for 0x0101;
  // without the request it stays 0x0001. In "Mendo 5G", the old 0x0400 goes and 0x0800 comes.
  const Case cases[] = {
      // 10G only on a 10G+1G PHY: the old 1G advertisement goes, 10G comes.
      {"10G only", VARN_MAC_FRANDLE, 0x11, kG10, 0x8000, 0, 0x1000, 0x0000, 0x0000},
      {"10G and 1G", VARN_MAC_FRANDLE, 0x11, kG10 | kG1, 0, 0, 0x1000, 0x8000, 0x0000},
      {"1G not supported", VARN_MAC_FRANDLE, 0x01, kG10 | kG1, 0, 0, 0x1000, 0x0000, 0x0000},
      // 100M: bits 8:7 cleared first, bit 8 only when supported and asked.
      {"100M asked", VARN_MAC_FRANDLE, 0x31, kM100, 0, 0x0181, 0x0000, 0x0000, 0x0101},
      {"100M not asked", VARN_MAC_FRANDLE, 0x31, kG1, 0, 0x0181, 0x0000, 0x8000, 0x0001},
      // 5G/2.5G bits belong to Mendo only; other types keep them.
      {"Mendo 5G", VARN_MAC_MENDO, 0x01, kG5 | kG10, 0x0400, 0, 0x1000, 0x0800, 0x0000},
      {"Frandle keeps 5G bits", VARN_MAC_FRANDLE, 0x01, kG5 | kG2_5, 0x0C00, 0, 0x0000, 0x0C00, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopperPort port({{"model", "copper"}, {"speeds", c.phy_speeds}});
    // Only the type field changes; the simulated device stays the same for all rows.
    port.hw.mac.type = c.mac_type;
    port.SetPhy(kAn, 0xC400, c.c400_before);
    port.SetPhy(kAn, 0x10, c.r10_before);
    // The extra bit 0x10000 is in no row's request, so the comparison below proves that it is
    // filtered out before advertised_speeds is stored.
    EXPECT_EQ(varn_setup_phy_link_speed_generic(&port.hw, c.request | 0x10000, false), VARN_SUCCESS);
    EXPECT_EQ(port.hw.phy.advertised_speeds, c.request);
    EXPECT_EQ(port.Phy(kAn, 0x20), c.r20);
    EXPECT_EQ(port.Phy(kAn, 0xC400), c.c400);
    EXPECT_EQ(port.Phy(kAn, 0x10), c.r10);
    // Exactly one restart per request, even in the last row, where neither 10G nor 1G ends up
    // advertised.
    EXPECT_EQ(port.mdio().negotiations(0), 1u);
  }
}

// Negotiation with the partner follows the advertisement; a vetoed port gets
// its advertisement but no restart.
TEST(VarnCopperPhy, NegotiatedLinkAndVeto) {
  // The partner field uses the same ability bits as the PHY's own speeds. The expected speed
  // counts for down links as well: the check then reports 10G.
  struct Case {
    const char* name;
    bool tn;
    std::uint16_t partner;
    std::uint32_t request;
    bool veto;
    bool up;
    std::uint32_t speed;
    unsigned negotiations;
  };
  // The link comes up at the best speed both sides offer. A partner of 0x10 meets a request for
  // 10G and 1G at 1G, but shares nothing with a request for 10G alone, so that link stays down.
  const Case cases[] = {
      {"tn 10G", true, 0x11, kG10 | kG1, false, true, kG10, 1},
      {"tn 1G partner", true, 0x10, kG10 | kG1, false, true, kG1, 1},
      {"tn 1G not advertised", true, 0x10, kG10, false, false, kG10, 1},
      {"tn no cable", true, 0x00, kG10 | kG1, false, false, kG10, 1},
      {"tn vetoed", true, 0x11, kG10, true, false, kG10, 0},
      {"generic 1G", false, 0x10, kG10 | kG1, false, true, kG1, 1},
      {"generic vetoed", false, 0x11, kG10, true, false, kG10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is a TN PHY in the generic rows too, because the link is read back with the TN
    // check throughout; the tn flag only swaps the installed operations.
    CopperPort port({{"model", "tn"}, {"partner", c.partner}});
    if (c.tn) port.UseTn();
    // The veto has to be raised before the speed request, since the restart is what it holds back.
    // The 10G bit still reaches 7.0x20, while the negotiation count stays 0.
    if (c.veto) port.Wr(0x042D0, 1);
    EXPECT_EQ(varn_setup_phy_link_speed_generic(&port.hw, c.request, false), VARN_SUCCESS);
    EXPECT_EQ(port.Phy(kAn, 0x20), (c.request & kG10) != 0 ? 0x1000 : 0);
    EXPECT_EQ(port.mdio().negotiations(0), c.negotiations);
    EXPECT_EQ(port.Phy(kAn, 0) & 0x0200, 0) << "restart bit clears itself";
    std::uint32_t speed = 0;
    // Starting from true, the down rows show that the check really writes the flag.
    bool up = true;
    EXPECT_EQ(varn_check_phy_link_tnx(&port.hw, &speed, &up), VARN_SUCCESS);
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(speed, c.speed);
  }
}

TEST(VarnCopperPhy, TnLinkCheckPollsTenTimesAndReportsTheLastStatus) {
  std::uint32_t speed = 0;
  bool up = true;
  {
  CopperPort port({{"model", "tn"}});
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(varn_check_phy_link_tnx(&port.hw, &speed, &up), VARN_SUCCESS);
  EXPECT_FALSE(up);
  EXPECT_EQ(speed, kG10);
  unsigned reads = 0;
  // Op 3 is a read cycle. Counting only reads of 30.1, the status register being polled, keeps
  // other MDIO traffic out of the total.
  for (const auto& cycle : port.mdio().cycles())
    if (cycle.op == 3 && cycle.device == kVendor && cycle.reg == 1) ++reads;
  EXPECT_EQ(reads, 10u);
  // Ten polls at 10 us each make 100,000 ns. This is a lower bound only, as the MDIO cycles may
  // add time of their own.
  EXPECT_GE(sim::now_ns() - start, 100'000u);
  }
  CopperPort silent({{"model", "tn"}}, VARN_DEV_ID_FRANDLE_COPPER, {{"phy_silent", true}});
  EXPECT_EQ(varn_check_phy_link_tnx(&silent.hw, &speed, &up), VARN_ERR_PHY);
  EXPECT_FALSE(up);
}

TEST(VarnCopperPhy, SupportedSpeedsByTypeQueriedOnce) {
  struct Case {
    std::uint32_t mac_type;
    std::uint16_t phy_speeds;
    std::uint32_t want;
  };
  // The same ability bits give different answers by MAC type: 0x31 includes 100M on Frandle but
  // not on MendoEM_x, and on Mendo the 10G bit alone also brings 5G and 2.5G. A 0x20 on MendoEM_a
  // leaves no speed at all.
  const Case cases[] = {
      {VARN_MAC_FRANDLE, 0x31, kG10 | kG1 | kM100},
      {VARN_MAC_FRANDLE, 0x10, kG1},
      {VARN_MAC_MENDO, 0x01, kG10 | kG5 | kG2_5},
      {VARN_MAC_MENDOEM_X, 0x31, kG10 | kG1},
      {VARN_MAC_MENDOEM_A, 0x20, 0},
  };
  for (const Case& c : cases) {
    // Packs both inputs into one number for the failure message; the abilities stay below 0x100,
    // so they never overlap the type.
    SCOPED_TRACE(c.mac_type * 0x100 + c.phy_speeds);
    CopperPort port({{"model", "copper"}, {"speeds", c.phy_speeds}});
    port.hw.mac.type = c.mac_type;
    std::uint32_t speeds = 0;
    bool autoneg = false;
    EXPECT_EQ(varn_get_copper_link_capabilities_generic(&port.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_TRUE(autoneg);
    EXPECT_EQ(speeds, c.want);
    const std::size_t cycles = port.mdio().cycles().size();
    // An empty answer looks the same as the "not known yet" value 0, so the row without speeds
    // makes no claim about a second call.
    if (c.want != 0) {
      EXPECT_EQ(varn_get_copper_link_capabilities_generic(&port.hw, &speeds, &autoneg), VARN_SUCCESS);
      EXPECT_EQ(port.mdio().cycles().size(), cycles) << "known speeds are not read again";
    }
  }
  CopperPort silent({{"model", "copper"}}, VARN_DEV_ID_FRANDLE_COPPER, {{"phy_silent", true}});
  // The nonzero start shows that a failed query clears the speeds, while autoneg is still set to
  // true.
  std::uint32_t speeds = 7;
  bool autoneg = false;
  EXPECT_EQ(varn_get_copper_link_capabilities_generic(&silent.hw, &speeds, &autoneg), VARN_ERR_PHY);
  EXPECT_TRUE(autoneg);
  EXPECT_EQ(speeds, 0u);
}

TEST(VarnCopperPhy, FirmwareVersions) {
  std::uint16_t version = 0;
  {
  CopperPort port({{"model", "copper"}, {"firmware", 0x2A17}});
  EXPECT_EQ(varn_get_phy_firmware_version_generic(&port.hw, &version), VARN_SUCCESS);
  EXPECT_EQ(version, 0x2A17);
  }
  {
  CopperPort port({{"model", "tn"}, {"firmware", 0x2A17}});
  EXPECT_EQ(varn_get_phy_firmware_version_tnx(&port.hw, &version), VARN_SUCCESS);
  EXPECT_EQ(version, 0x2A17);
  EXPECT_EQ(varn_get_phy_firmware_version_generic(&port.hw, &version), VARN_SUCCESS);
  // The variable still holds 0x2A17 from the read above, so a 0 here proves that the generic
  // function wrote its result.
  EXPECT_EQ(version, 0) << "the TN PHY has its version elsewhere";
  }
  CopperPort silent({{"model", "tn"}}, VARN_DEV_ID_FRANDLE_COPPER, {{"phy_silent", true}});
  EXPECT_EQ(varn_get_phy_firmware_version_tnx(&silent.hw, &version), VARN_ERR_PHY);
}

TEST(VarnCopperPhy, PowerSwitch) {
  struct Case {
    const char* name;
    std::uint32_t fwsm;
    bool veto;
    bool start_down;
    bool on;
    bool down_after;
  };
  // Power-down takes effect only with neither manageability nor a veto in the way; power-up goes
  // through in every row.
  const Case cases[] = {
      {"off", 0, false, false, false, true},
      {"on", 0, false, true, true, false},
      {"off with manageability present", 0x4, false, false, false, false},
      {"on with manageability present", 0x4, false, true, true, false},
      {"off vetoed", 0, true, false, false, false},
      {"on vetoed", 0, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopperPort port({{"model", "tn"}, {"partner", 0x11}}, VARN_DEV_ID_FRANDLE_COPPER, {{"fwsm", c.fwsm}});
    port.UseTn();
    // 0x0800 is the power-down bit of 30.0. The 0x0001 is an unrelated bit that a careless
    // overwrite would lose, so it shows that the switch changes its own bit alone.
    port.SetPhy(kVendor, 0, c.start_down ? 0x0800 : 0x0001);
    // Negotiates before the veto is raised, because a vetoed port would not restart negotiation
    // and its link would be down for a reason other than power.
    EXPECT_EQ(varn_setup_phy_link_speed_generic(&port.hw, kG10, false), VARN_SUCCESS);
    if (c.veto) port.Wr(0x042D0, 1);
    EXPECT_EQ(varn_copper_phy_power_generic(&port.hw, c.on), VARN_SUCCESS);
    EXPECT_EQ((port.Phy(kVendor, 0) & 0x0800) != 0, c.down_after);
    EXPECT_EQ(port.Phy(kVendor, 0) & 0x0001, c.start_down ? 0 : 1) << "other bits kept";
    std::uint32_t speed = 0;
    bool up = false;
    (void)varn_check_phy_link_tnx(&port.hw, &speed, &up);
    // The partner offers 10G, so the power bit alone decides whether the link is up.
    EXPECT_EQ(up, !c.down_after);
  }
  CopperPort silent({{"model", "tn"}}, VARN_DEV_ID_FRANDLE_COPPER, {{"phy_silent", true}});
  EXPECT_EQ(varn_copper_phy_power_generic(&silent.hw, true), VARN_ERR_PHY);
}

// Only the TN copper port looks; a hot TN PHY is then not reset unless asked.
TEST(VarnCopperPhy, OverTemperature) {
  struct Case {
    std::uint16_t device_id;
    bool hot;
    VARN_STATUS want;
  };
  // In the last row the PHY is just as hot, but the device is not the TN copper port, so the check
  // reports success and the later reset goes ahead.
  const Case cases[] = {
      {VARN_DEV_ID_FRANDLE_COPPER_TN, true, VARN_ERR_OVERTEMP},
      {VARN_DEV_ID_FRANDLE_COPPER_TN, false, VARN_SUCCESS},
      {VARN_DEV_ID_FRANDLE_COPPER, true, VARN_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_id * 2 + c.hot);
    CopperPort port({{"model", "tn"}, {"overtemp", c.hot}}, c.device_id);
    port.hw.device_id = c.device_id;
    EXPECT_EQ(varn_tn_check_overtemp(&port.hw), c.want);
    port.hw.phy.type = VARN_PHY_TN;
    port.hw.phy.reset_when_hot = false;
    // Resets are counted from here, so any that happened during set-up do not matter.
    const unsigned before = port.mdio().resets(0);
    (void)varn_reset_phy_generic(&port.hw);
    EXPECT_EQ(port.mdio().resets(0) - before, c.want == VARN_ERR_OVERTEMP ? 0u : 1u);
    if (c.want == VARN_ERR_OVERTEMP) {
      // The PHY is still hot; only the flag changes. The refused attempt added nothing, so the
      // total since the starting count becomes 1.
      port.hw.phy.reset_when_hot = true;
      (void)varn_reset_phy_generic(&port.hw);
      EXPECT_EQ(port.mdio().resets(0) - before, 1u);
    }
  }
}

// ---- NL PHY reset and script ----

std::vector<std::uint16_t>& Nvm() {
  // Static because the EEPROM read slot holds a plain function that has no way to reach a test's
  // own data. The contents outlive a test, so every script test must load the image first.
  static std::vector<std::uint16_t> words;
  return words;
}
VARN_STATUS NvmRead(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  // An offset past the image fails and leaves the output untouched. Shortened images rely on this
  // to cut a script off at a chosen word.
  if (offset >= Nvm().size()) return VARN_ERR_EEPROM;
  *data = Nvm()[offset];
  return VARN_SUCCESS;
}

constexpr std::uint16_t kScriptAt = 0x60;

// An adapter EEPROM whose init-sequence list leads SR/LR modules (kind 5)
// to a script at 0x60: its check word, then the given words.
void LoadScript(const std::vector<std::uint16_t>& script) {
  // Replaces the whole image, so a size or contents left by an earlier case cannot leak in.
  Nvm().assign(0x100, 0);
  // Word 0x2B points to the list at 0x40, whose pairs of module kind and script address start one
  // word later, at 0x41; 0xFFFF closes the list.
  Nvm()[0x2B] = 0x40;
  Nvm()[0x41] = VARN_SFP_SRLR_CORE0;
  Nvm()[0x42] = kScriptAt;
  Nvm()[0x43] = 0xFFFF;
  // The check word must be skipped, so the first command sits at 0x61. Run as a command, 0x1234
  // would be a data block.
  Nvm()[kScriptAt] = 0x1234;
  // There is no bounds check: words 0x61 to 0xFF leave room for 159 script words.
  for (std::size_t i = 0; i < script.size(); ++i) Nvm()[kScriptAt + 1 + i] = script[i];
}

struct NlPort : CopperPort {
  // The module kind must equal the one LoadScript puts in the list, or the lookup finds no script.
  // The 30 ms reset ends well within the polling limit.
  NlPort() : CopperPort({{"model", "nl"}, {"reset_ms", 30}}, VARN_DEV_ID_FRANDLE_SFP) {
    hw.eeprom.ops.read = NvmRead;
    hw.phy.type = VARN_PHY_NL;
    hw.phy.sfp_type = VARN_SFP_SRLR_CORE0;
  }
  // Lists the registers of device 1 in the order they were written (op 1 is a write), which is
  // where the scripts' data lands.
  std::vector<std::uint16_t> Written() {
    std::vector<std::uint16_t> regs;
    for (const auto& cycle : mdio().cycles())
      if (cycle.op == 1 && cycle.device == 1) regs.push_back(cycle.reg);
    return regs;
  }
};

TEST(VarnNlPhy, ExampleScriptResetsThenWaitsAndWrites) {
  // 0x0005 waits 5 ms; 0x1002 writes two words from 0xC000 on, 0xAAAA there and 0x5555 to 0xC001;
  // 0xFFFF ends the script, so the block for 0xC010 is never run.
  LoadScript({0x0005, 0x1002, 0xC000, 0xAAAA, 0x5555, 0xFFFF, 0x1001, 0xC010, 0x7777});
  NlPort port;
  EXPECT_EQ(varn_reset_phy_nl(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.mdio().resets(0), 1u);
  EXPECT_EQ(port.Written(), (std::vector<std::uint16_t>{0xC000, 0xC001}));
  EXPECT_EQ(port.Phy(1, 0xC000), 0xAAAA);
  EXPECT_EQ(port.Phy(1, 0xC001), 0x5555);
  EXPECT_EQ(port.Phy(1, 0xC010), 0) << "nothing after the end marker";

  // The script alone: the 5 ms wait is real (virtual) time.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(varn_run_phy_nl_script(&port.hw, kScriptAt), VARN_SUCCESS);
  const std::uint64_t took = sim::now_ns() - start;
  EXPECT_GE(took, 5'000'000u);
  // The upper bound also shows that no reset is included, as that alone would take 30 ms.
  EXPECT_LT(took, 6'000'000u);
}

TEST(VarnNlPhy, BadScriptsStopAtTheOffendingWordKeepingEarlierWrites) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> script;
    std::size_t image_words;  // 0: whole image
    VARN_STATUS want;
    std::vector<std::uint16_t> written;
  };
  // With 0x65 words in the image, the block of four at 0x61 finds data only at 0x63 and 0x64, so
  // registers 0x0030 and 0x0031 are written before the third read fails. With 0x63 words, the two
  // zero delays pass and the read at 0x63 fails.
  const Case cases[] = {
      {"start marker ignored", {0xF000, 0x1001, 0x0010, 0x0001, 0xFFFF}, 0, VARN_SUCCESS, {0x0010}},
      {"bad control value", {0x1001, 0x0010, 0x0001, 0xF123, 0x1001, 0x0020, 0x0002}, 0, VARN_ERR_PHY, {0x0010}},
      {"bad command", {0x1001, 0x0010, 0x0001, 0x2000, 0xFFFF}, 0, VARN_ERR_PHY, {0x0010}},
      {"data runs off the image", {0x1004, 0x0030, 1, 2}, kScriptAt + 5, VARN_ERR_PHY, {0x0030, 0x0031}},
      {"no end marker", {0x0000, 0x0000}, kScriptAt + 3, VARN_ERR_PHY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadScript(c.script);
    // Cuts the image after loading, since loading always restores the full size.
    if (c.image_words != 0) Nvm().resize(c.image_words);
    NlPort port;
    EXPECT_EQ(varn_reset_phy_nl(&port.hw), c.want);
    EXPECT_EQ(port.Written(), c.written);
  }
}

TEST(VarnNlPhy, ResetVetoTimeoutAndMissingSequence) {
  {
    LoadScript({0x1001, 0x0010, 0x0001, 0xFFFF});
    NlPort port;
    port.Wr(0x042D0, 1);
    // A veto counts as success, yet skips both the reset and the script.
    EXPECT_EQ(varn_reset_phy_nl(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.mdio().resets(0), 0u);
    EXPECT_TRUE(port.Written().empty());
  }
  {
    // A reset longer than 100 polls of 10 ms never completes.
    LoadScript({0x1001, 0x0010, 0x0001, 0xFFFF});
    // Built on the plain rig because NlPort fixes the reset at 30 ms; the set-up the test needs is
    // repeated by hand below.
    PortRig rig(VARN_DEV_ID_FRANDLE_SFP, CopperPort::With({{"model", "nl"}, {"reset_ms", 1500}}, {}));
    ASSERT_EQ(varn_init_phy_ops_generic(&rig.hw), VARN_SUCCESS);
    rig.hw.phy.mdio_addr = 0;
    rig.hw.eeprom.ops.read = NvmRead;
    rig.hw.phy.sfp_type = VARN_SFP_SRLR_CORE0;
    EXPECT_EQ(varn_reset_phy_nl(&rig.hw), VARN_ERR_PHY);
    // The script must wait for the reset to complete, so after a timeout its register is still 0.
    EXPECT_EQ(rig.device().model().mdio().Peek(0, 1, 0x0010), 0);
  }
  {
    LoadScript({0x1001, 0x0010, 0x0001, 0xFFFF});
    NlPort port;
    // The image holds a valid script; only the missing module keeps it from being run.
    port.hw.phy.sfp_type = VARN_SFP_NOT_PRESENT;
    EXPECT_EQ(varn_reset_phy_nl(&port.hw), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_TRUE(port.Written().empty());
  }
}

// A script without an end marker in a full 64K-word EEPROM ends at the last
// word instead of wrapping around to the start.
TEST(VarnNlPhy, WalkEndsAtTheLastEepromWord) {
  LoadScript({});
  Nvm().assign(0x10000, 0x0000);  // delays of 0 ms everywhere
  // One write close to the end, 0x0009 to register 0x0050, shows that the walk really gets this
  // far.
  Nvm()[0xFFF0] = 0x1001;
  Nvm()[0xFFF1] = 0x0050;
  Nvm()[0xFFF2] = 0x0009;
  Nvm()[0] = 0xFFFF;               // an end marker a wrapped walk would find
  NlPort port;
  // A 16-bit offset can reach every word of this image, so NvmRead never fails and the walk has to
  // notice the end itself. Wrapping from 0xFFFF to 0 would meet the end marker there and return
  // success.
  EXPECT_EQ(varn_run_phy_nl_script(&port.hw, 0xFF00), VARN_ERR_PHY);
  EXPECT_EQ(port.Written(), (std::vector<std::uint16_t>{0x0050}));
}

}  // namespace
}  // namespace varn_test
