// Link check and link reset against the model's alignment and partner knobs,
// ResetLink's loopback requests, flow control, optics identification, bus
// information, the bad-link check, the LED and MDIO access.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace kavra_test {
namespace {

// Each case sets up its device through the model's knobs, runs an adapter call or one of the lower
// prask_ routines, and compares the hardware record, the model's registers and the log with the
// expected outcome. A plain Open(0) is enough for link, bus, LED and MDIO access. The optics,
// bad-link and stop tests use kKavraFullOpen and OxaStartAdapter first, because they rely on what
// the start finds out or switches on. The helper below turns spaces and hyphens into underscores,
// as gtest accepts only letters, digits and underscores in case names.
std::string KavraLinkName(std::string name) {
  for (char& ch : name) ch = (ch == ' ' || ch == '-') ? '_' : ch;
  return name;
}

// Keeps two views of the link apart: link_up is the hardware record's and needs aligned lanes,
// while established is what the caller is told and needs just a partner. The never-aligned case
// has 0 for the first and 1 for the second.
struct KavraLinkCase {
  const char* name;
  nlohmann::json model;
  std::uint64_t pulses;
  std::uint8_t link_up;
  std::uint8_t established;
};

class KavraLinkCheck : public ::testing::TestWithParam<KavraLinkCase> {};

TEST_P(KavraLinkCheck, LinkResetPulsesUntilTheLanesAlign) {
  const KavraLinkCase& c = GetParam();
  KavraRig rig(c.model);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The open may log on its own; the check at the end is about the state query alone.
  rig.ClearLog();
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  ASSERT_EQ(OxaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(rig.model().link_reset_pulses(), c.pulses);
  EXPECT_EQ(_OxaKavraHw(rig.handle())->link_up, c.link_up);
  EXPECT_EQ(state.LinkEstablished, c.established);
  EXPECT_EQ(state.MediaAvailable, c.established);
  EXPECT_EQ(state.LinkSpeedDuplex, c.established ? 128u : 0xFFFFu);
  // The line is expected when a partner is present but the lanes were not aligned at first.
  // Without a partner the pulses are sent too, yet the line must not appear.
  const bool unaligned_line = c.established && c.pulses != 0;
  EXPECT_EQ(rig.Log().find("XPCSS Not Aligned while Status:LU is set.") != std::string::npos, unaligned_line);
}

// The check gives up after eight pulses: both the never-aligned and the no-partner case use them
// all, while lanes that align after three stop it at three.
INSTANTIATE_TEST_SUITE_P(
    Knobs, KavraLinkCheck,
    ::testing::Values(KavraLinkCase{"aligned", nlohmann::json::object(), 0, 1, 1},
                      KavraLinkCase{"never aligned", {{"lanes_never_align", true}}, 8, 0, 1},
                      KavraLinkCase{"aligned after three", {{"align_after_link_resets", 3}}, 3, 1, 1},
                      KavraLinkCase{"no partner", {{"link", false}}, 8, 0, 0}),
    [](const auto& info) { return KavraLinkName(info.param.name); });

// loopback is the requested mode, where 255 asks to leave loopback alone, and loopback_after is
// the mode the device must report once the reset has returned.
struct KavraResetLinkCase {
  const char* name;
  bool link;
  bool with_settings;
  std::uint32_t loopback;
  OXA_STATUS status;
  std::uint32_t loopback_after;
};

class KavraResetLink : public ::testing::TestWithParam<KavraResetLinkCase> {};

TEST_P(KavraResetLink, AppliesTheLoopbackRequest) {
  const KavraResetLinkCase& c = GetParam();
  KavraRig rig({{"link", c.link}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.LoopbackMode = c.loopback;
  settings.FlowControl = 3;
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  EXPECT_EQ(OxaResetLink(rig.handle(), c.with_settings ? &settings : nullptr, &state), c.status);
  EXPECT_EQ(state.LoopbackMode, c.loopback_after);
  // Bit 0x20 of register 0 is the loopback switch, so the reported mode and the register have to
  // agree.
  EXPECT_EQ(rig.model().Register(0x0) & 0x20u, c.loopback_after != 0 ? 0x20u : 0u);
  // The cache holds the request, not the result: after the refused mode 7 it says 7 although the
  // device runs without loopback.
  if (c.with_settings) EXPECT_EQ(rig.record()->CachedLinkSettings.LoopbackMode, c.loopback);
}

// Two cases have no partner. With mode 1 the reset still succeeds, since MAC loopback needs no
// other end, but with 255 it fails with 0xC86A2008. An unknown mode gives 0xC86A2001 even with a
// good link.
INSTANTIATE_TEST_SUITE_P(
    Requests, KavraResetLink,
    ::testing::Values(KavraResetLinkCase{"no settings", true, false, 0, OXA_SUCCESS, 0},
                      KavraResetLinkCase{"flow control only", true, true, 255, OXA_SUCCESS, 0},
                      KavraResetLinkCase{"remove loopback", true, true, 0, OXA_SUCCESS, 0},
                      KavraResetLinkCase{"mac loopback without partner", false, true, 1, OXA_SUCCESS, 1},
                      KavraResetLinkCase{"unknown mode", true, true, 7, 0xC86A2001, 0},
                      KavraResetLinkCase{"no partner", false, true, 255, 0xC86A2008, 0}),
    [](const auto& info) { return KavraLinkName(info.param.name); });

TEST(KavraLoopbackMode, RemovingLoopbackClearsWhatMacLoopbackSet) {
  KavraRig rig({{"link", false}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  ASSERT_TRUE(prask_set_loopback_mode(hw, 1));
  EXPECT_EQ(rig.model().Register(0x4050) & 0x400u, 0x400u);
  // Taken while loopback is on: the two refused modes below must leave this register as it is,
  // loopback bit included.
  const std::uint32_t ctrl = rig.model().Register(0x0);
  EXPECT_FALSE(prask_set_loopback_mode(hw, 255));
  EXPECT_FALSE(prask_set_loopback_mode(hw, 2));
  EXPECT_EQ(rig.model().Register(0x0), ctrl);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.LoopbackMode = 0;
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), 0xC86A2008u);  // no partner once unlooped
  EXPECT_EQ(rig.model().Register(0x0) & 0x20u, 0u);
  const std::string log = rig.Log();
  // Both requests return false but are logged differently: 255 as a choice not to touch loopback,
  // 2 as an invalid mode.
  EXPECT_NE(log.find("Loopback mode \"prask_lbm_invalid\" specified - not setting loopback."), std::string::npos);
  EXPECT_NE(log.find("Invalid loopback mode 0x2 specified."), std::string::npos);
}

// A flow control type, the control bits it sets, and whether the pause time and the water marks
// must reach their registers or read 0.
struct KavraFlowCase {
  std::uint32_t type;
  std::uint32_t ctrl_bits;  // of 0x18000080
  bool pause_time;
  bool water_marks;
};

class KavraFlowControl : public ::testing::TestWithParam<KavraFlowCase> {};

TEST_P(KavraFlowControl, SetsTheControlBitsPauseTimeAndWaterMarks) {
  const KavraFlowCase& c = GetParam();
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  // Placed in the hardware record before the link reset, because that reset is what carries them
  // into the registers.
  hw->fc_low_water = 0x1000;
  hw->fc_high_water = 0x2000;
  hw->fc_send_xon = 1;
  // Set for all types, so the 0 expected for some of them shows that the reset cleared the pause
  // time again.
  ASSERT_EQ(OxaSetFlowControlPauseTime(rig.handle(), 0x4000), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  // Leaves loopback alone, so flow control is the one thing this reset changes.
  settings.LoopbackMode = 255;
  settings.FlowControl = c.type;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Register(0x0) & 0x18000080u, c.ctrl_bits);
  std::uint32_t pause = 0;
  ASSERT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &pause), OXA_SUCCESS);
  EXPECT_EQ(pause, c.pause_time ? 0x4000u : 0u);
  // The low mark 0x1000 is combined with bit 31, which stands for fc_send_xon: 0x80000000 + 0x1000
  // = 0x80001000.
  EXPECT_EQ(rig.model().Register(0x108), c.water_marks ? 0x80001000u : 0u);
  EXPECT_EQ(rig.model().Register(0x110), c.water_marks ? 0x2000u : 0u);
  VOSK_LINK_SETTINGS now{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &now), OXA_SUCCESS);
  EXPECT_EQ(now.FlowControl, c.type);
  EXPECT_EQ(now.AdvertisedSpeedDuplex, 128u);
  EXPECT_EQ(now.ForcedSpeedDuplex, 0xFFFFu);
}

// Types 1 and 2 set one bit each, 0x8000000 and 0x10000000, and type 3 sets both, 0x18000000. Type
// 0 sets just 0x80 and type 4 none of the three. Pause time and water marks go with bit
// 0x10000000, so types 2 and 3 have them.
INSTANTIATE_TEST_SUITE_P(Types, KavraFlowControl,
                         ::testing::Values(KavraFlowCase{0, 0x80, false, false},
                                           KavraFlowCase{1, 0x8000000, false, false},
                                           KavraFlowCase{2, 0x10000000, true, true},
                                           KavraFlowCase{3, 0x18000000, true, true},
                                           KavraFlowCase{4, 0, false, false}));

// A device id and module vendor, with the phy_type number and the log line they must lead to.
struct KavraOpticsCase {
  const char* name;
  std::uint16_t device_id;
  const char* vendor;
  std::uint32_t type;
  const char* line;
};

class KavraOptics : public ::testing::TestWithParam<KavraOpticsCase> {};

TEST_P(KavraOptics, IdentifiedFromTheEepromDeviceIdAndTheModuleVendor) {
  const KavraOpticsCase& c = GetParam();
  KavraRig rig({{"device_id", c.device_id}, {"xpak_vendor", c.vendor}});
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  // The optics type is read after the start, which is the step that identifies the module.
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaKavraHw(rig.handle())->phy_type, c.type);
  EXPECT_NE(rig.Log().find(c.line), std::string::npos);
  // Only the Hestran optics are reset with the MAC, once their type is known.
  EXPECT_EQ(rig.model().optics_resets(), 0u);
  // Runs with the type already known, so this reset can tell whether the optics have to be reset
  // along with the MAC.
  ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().optics_resets(), c.type == 4 ? 1u : 0u);
}

// For the XPAK id the vendor decides: VEMRA gives type 3 and VEMRB type 1, so the fifth character
// counts as well. The CX4 and LR ids give 4 and 2 with the same vendor, and SR ends as unknown,
// type 0.
INSTANTIATE_TEST_SUITE_P(
    Devices, KavraOptics,
    ::testing::Values(KavraOpticsCase{"first", KAVRA_DEV_ID_CX4, "VEMRA", 4, "Identified Hestran optics"},
                      KavraOpticsCase{"second", KAVRA_DEV_ID_SR, "VEMRA", 0, "Unknown physical layer module"},
                      KavraOpticsCase{"third makers module", KAVRA_DEV_ID_XPAK, "VEMRA", 3, "Identified Kortash optics"},
                      KavraOpticsCase{"third other module", KAVRA_DEV_ID_XPAK, "VEMRB", 1, "Identified Fimbro optics"},
                      KavraOpticsCase{"fourth", KAVRA_DEV_ID_LR, "VEMRA", 2, "Identified Lusmer optics"}),
    [](const auto& info) { return KavraLinkName(info.param.name); });

// Bus knobs and the type, speed and width codes that the hardware record must hold after reading
// them.
struct KavraBusCase {
  nlohmann::json model;
  std::uint32_t type;
  std::uint32_t speed;
  std::uint32_t width;
};

class KavraBus : public ::testing::TestWithParam<KavraBusCase> {};

TEST_P(KavraBus, ReadFromTheStatusRegister) {
  const KavraBusCase& c = GetParam();
  KavraRig rig(c.model);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  prask_read_bus_info(hw);
  EXPECT_EQ(hw->bus_type, c.type);
  EXPECT_EQ(hw->bus_speed, c.speed);
  EXPECT_EQ(hw->bus_width, c.width);
  EXPECT_EQ(rig.record()->PciX, c.type == 2 ? 1u : 0u);
  EXPECT_NE(rig.Log().find(c.type == 2 ? "PCI-X mode detected" : "PCI-X mode is not detected"), std::string::npos);
}

// On plain PCI, m66 raises the speed code from 1 to 2, and bus64 turned off lowers the width code
// from 2 to 1. On PCI-X, pcix_speed 1, 2 and 3 give 3, 4 and 5. The last case sets m66 as well and
// still gives 5, so that bit does not count there.
INSTANTIATE_TEST_SUITE_P(Status, KavraBus,
                         ::testing::Values(KavraBusCase{nlohmann::json::object(), 1, 1, 2},
                                           KavraBusCase{{{"m66", true}, {"bus64", false}}, 1, 2, 1},
                                           KavraBusCase{{{"pcix", true}}, 2, 2, 2},
                                           KavraBusCase{{{"pcix", true}, {"pcix_speed", 1}}, 2, 3, 2},
                                           KavraBusCase{{{"pcix", true}, {"pcix_speed", 2}}, 2, 4, 2},
                                           KavraBusCase{{{"pcix", true}, {"pcix_speed", 3}, {"m66", true}}, 2, 5, 2}));

TEST(KavraOpenPci, ThePciCommandFlagTunesConfigurationDword0x39) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Dword 0x39 is byte offset 0x39 * 4 = 0xE4. It is still 0 after an open without the flag, so
  // the later value comes from the second open.
  EXPECT_EQ(rig.machine().functions[0]->config.Read(0xE4, 4), 0u);
  ASSERT_EQ(rig.Open(0x08000000), OXA_SUCCESS);
  EXPECT_EQ(rig.machine().functions[0]->config.Read(0xE4, 4), 0x2E0000u);
  EXPECT_NE(rig.Log().find("Setting pci dword 0x39 = 0x002e0000"), std::string::npos);
}

// A device id and a link fault count, and whether the check must call the link bad.
struct KavraBadLinkCase {
  std::uint16_t device_id;
  std::uint32_t faults;
  bool bad;
};

class KavraBadLink : public ::testing::TestWithParam<KavraBadLinkCase> {};

TEST_P(KavraBadLink, OnlyHestranOpticsAndOnlyAJumpAbove250) {
  const KavraBadLinkCase& c = GetParam();
  KavraRig rig({{"device_id", c.device_id}, {"link_faults", c.faults}});
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  // Needed before the check, since the optics type it depends on is found by the start.
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(prask_check_for_bad_link(_OxaKavraHw(rig.handle())), c.bad ? TRUE : FALSE);
  EXPECT_EQ(rig.Log().find("BAD LINK! too many LFC/RFC since last check") != std::string::npos, c.bad);
}

// 251 faults are reported and 250 are not, so the limit itself still passes. The LR id stands for
// other optics, where even 1000 faults go unreported.
INSTANTIATE_TEST_SUITE_P(Counters, KavraBadLink,
                         ::testing::Values(KavraBadLinkCase{KAVRA_DEV_ID_CX4, 251, true},
                                           KavraBadLinkCase{KAVRA_DEV_ID_CX4, 250, false},
                                           KavraBadLinkCase{KAVRA_DEV_ID_LR, 1000, false}));

TEST(KavraStop, TheHardwareStopResetsOnceAndTurnsTheUnitsOff) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // Switched on first, so that the cleared bit 0x2 of register 0x600 is the work of the stop.
  ASSERT_EQ(OxaSetTransmitUnit(rig.handle(), TRUE), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  ASSERT_EQ(hw->adapter_stopped, 0u);
  const std::uint64_t resets = rig.model().global_resets();
  EXPECT_EQ(prask_adapter_stop(hw), 0u);  // the reset bit cleared itself
  EXPECT_EQ(hw->adapter_stopped, 1u);
  EXPECT_EQ(rig.model().global_resets(), resets + 1);
  EXPECT_EQ(rig.model().Register(0x600) & 0x2u, 0u);
  // The second stop returns early because adapter_stopped is already 1; the reset count below
  // stays where the first call left it.
  EXPECT_EQ(prask_adapter_stop(hw), 0u);
  EXPECT_EQ(rig.model().global_resets(), resets + 1);
  EXPECT_NE(rig.Log().find("Exiting because the adapter is already stopped!!!"), std::string::npos);
}

TEST(KavraStop, TheModuleStopTurnsUnitsAndInterruptsOff) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  // Units and interrupts are all switched on beforehand, so each check after the stop has
  // something to undo.
  ASSERT_EQ(OxaSetInterrupts(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Register(0x90), 0xFFFFFFFFu);
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Register(0x600) & 0x2u, 0u);
  EXPECT_EQ(rig.model().Register(0x100) & 0x2u, 0u);
  // All ones in 0x98, the register that takes causes out of the mask, turn every interrupt off.
  EXPECT_EQ(rig.model().Register(0x98), 0xFFFFFFFFu);
  EXPECT_EQ(_OxaKavraHw(rig.handle())->adapter_stopped, 1u);
  // Stopped, a start runs again but the hardware stays initialised.
  const std::uint64_t resets = rig.model().global_resets();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // The start after a stop must not reset the hardware a second time; the explicit reset that
  // follows adds the one expected pulse.
  EXPECT_EQ(rig.model().global_resets(), resets);
  ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().global_resets(), resets + 1);
}

TEST(KavraLed, OnClearsAndOffSetsBit18) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Off comes first, so the 0 read at the end must come from switching the LED on.
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Register(0x0) & 0x40000u, 0x40000u);
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Register(0x0) & 0x40000u, 0u);
}

TEST(KavraMdio, ReachesTheOpticsModuleAtTheChosenDevice) {
  KavraRig rig({{"xpak_vendor", "VEMRA"}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Device 2 is refused with status 1, while 1, 3 and 4 are accepted below.
  EXPECT_EQ(OxaSetPhyMdioDevice(rig.handle(), 2), 1u);
  ASSERT_EQ(OxaSetPhyMdioDevice(rig.handle(), 1), OXA_SUCCESS);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), 0x803C, &value), OXA_SUCCESS);
  // The vendor name starts at 0x803A with one character per register, so 0x803C holds the third
  // letter of VEMRA.
  EXPECT_EQ(value, 'M');
  ASSERT_EQ(OxaSetPhyMdioDevice(rig.handle(), 3), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyRegister16(rig.handle(), 0x20, 0xCAFE), OXA_SUCCESS);
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), 0x20, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xCAFE);
  // The register number stays 0x20 and just the device changes, so 0xCAFE here would mean that the
  // devices share their registers.
  ASSERT_EQ(OxaSetPhyMdioDevice(rig.handle(), 4), OXA_SUCCESS);
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), 0x20, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);  // another device's register
}

}  // namespace
}  // namespace kavra_test
