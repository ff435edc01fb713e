// The 40G module's link, loopback, LED, offload and time-sync operations on
// the simulated controller.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_link_rig.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

// Builds the JSON that configures the simulated controller. The firmware major version defaults to
// 6, so a test that leaves it out gets 6.x behaviour, which the auto-negotiation bit check in the
// link reset test depends on.
nlohmann::json LinkModel(std::uint16_t device_id, int fw_major = 6) {
  return {{"device_id", device_id}, {"fw_major", fw_major}};
}

using fjelk_test::OpenRig;
using fjelk_test::Opcodes;

// Counts how often one command opcode occurs in the recorded list. Tests compare the count before
// and after a call to show that the call sent, or did not send, that command.
std::size_t Count(const std::vector<std::uint16_t>& opcodes, std::uint16_t opcode) {
  return static_cast<std::size_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
}

// ---------------------------------------------------------------------------
// Link speeds and link reset

TEST(FjelkModuleLink, FirmwareSpeedsMapToAdapterLayerBits) {
  // One row pairs the speed value reported by the firmware with the bit the adapter layer uses for
  // the same speed.
  struct Case {
    std::uint32_t firmware, oxa;
  };
  // The mapping is not a shift: neighbouring firmware bits 0x08 and 0x10 become 0x80 and 0x200,
  // while 0x20 becomes 0x100. The last two rows fix the rule for anything but exactly one known
  // bit: 0x03 combines two valid speeds and still gives 0, as does 0x00.
  const Case cases[] = {{0x02, 0x8},   {0x04, 0x20},  {0x08, 0x80},   {0x20, 0x100}, {0x10, 0x200},
                        {0x01, 0x400}, {0x80, 0x800}, {0x40, 0x1000}, {0x03, 0},     {0x00, 0}};
  for (const Case& c : cases) EXPECT_EQ(_OxaFjelkSpeedFromFirmware(c.firmware), c.oxa) << c.firmware;
}

// Follows a full set of link settings to its three destinations: the PHY configuration bytes held
// by the firmware model, the flow-control registers and the settings stored for later reads. The
// registers start with values that differ from the expected ones, so a reset that skipped them
// would fail.
TEST(FjelkModuleLink, ResetLinkSendsSpeedsPauseBitsAndFlowControlRegisters) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  // The firmware model is configured before the adapter is opened, so whatever opening reads from
  // it already shows this value. Bit 0x10 is the auto-negotiation ability; the test that refuses
  // two forced speeds uses 0x03, the same value without it.
  rig.model().firmware().config().phy.abilities = 0x13;  // auto-negotiation
  OpenRig(rig);
  rig.SetRegister(0x1E4640, 0x18);  // both flow-control bits set
  // Starts with bit 0x4, which the reset has to replace with 0x8. The check below masks with 0x0C,
  // so an implementation that merely added the new bit would read 0x0C and fail.
  rig.SetRegister(0x1E2400, 0x4);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 0x200 | 0x80;  // 40G and 10G
  settings.FlowControl = 3;
  settings.LoopbackMode = 0;
  settings.Reserved[FJELK_LINK_SETTINGS_FEC_INDEX] = FJELK_FEC_KIND_A;
  OXA_LINK_STATE state = {};
  state.Size = sizeof state;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS) << rig.Log();
  const auto& config = rig.model().firmware().phy_config();
  // The advertised mask 0x280 goes through the speed mapping in reverse: 0x200 becomes firmware
  // bit 0x10 and 0x80 becomes 0x08, giving 0x18.
  EXPECT_EQ(config[4], 0x10 | 0x08);            // link speed byte
  EXPECT_EQ(config[5] & 0x03, 0x03);            // both pause bits
  EXPECT_EQ(config[5] & 0x20, 0x20);            // restart the link
  EXPECT_EQ(config[5] & 0x10, 0);               // firmware 6.x: no auto-negotiation bit
  EXPECT_EQ(config[14] & 0x1C, 0x04);           // the first FEC kind requested
  // The register held 0x18, so the expected 0x08 shows that bit 0x10 was cleared and bit 0x08
  // kept.
  EXPECT_EQ(rig.Register(0x1E4640) & 0x18, 0x08u);
  EXPECT_EQ(rig.Register(0x1E2400) & 0x0C, 0x08u);
  // The stored settings are the ones given.
  VOSK_LINK_SETTINGS stored = {};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &stored), OXA_SUCCESS);
  EXPECT_EQ(stored.AdvertisedSpeedDuplex, 0x280u);
  EXPECT_EQ(stored.FlowControl, 3u);
  EXPECT_EQ(state.LinkEstablished, 1);
  // Both 40G and 10G were advertised; the link reports the faster one as a single bit, not the
  // advertised mask.
  EXPECT_EQ(state.LinkSpeedDuplex, 0x200u);
  rig.Close();
}

// The counterpart of the previous test: with flow control 0, every register seeded here must lose
// its bits. It also shows that a null link state is accepted when the caller does not want the
// result.
TEST(FjelkModuleLink, NoFlowControlClearsTheRegistersAndThePauseBits) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  rig.SetRegister(0x1E4640, 0x18);
  rig.SetRegister(0x1E2400, 0x7);
  rig.SetRegister(0x1C0980, 0x5);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 0;
  settings.ForcedSpeedDuplex = 0x80;
  settings.FlowControl = 0;
  settings.LoopbackMode = 0;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.Register(0x1E4640) & 0x18, 0u);
  EXPECT_EQ(rig.Register(0x1E2400), 0u);
  EXPECT_EQ(rig.Register(0x1C0980), 0u);
  const auto& config = rig.model().firmware().phy_config();
  // A forced speed uses the same byte as an advertised one: 0x80 becomes firmware bit 0x08, and no
  // other speed bit may be set.
  EXPECT_EQ(config[4], 0x08);
  EXPECT_EQ(config[5] & 0x03, 0);
  EXPECT_EQ(config[5] & 0x08, 0x08);
  rig.Close();
}

// Several speeds without auto-negotiation cannot be forced on new firmware.
TEST(FjelkModuleLink, ForcingTwoSpeedsWithoutAutoNegotiationIsRefused) {
  // The refusal must come before command 0x0601 is sent, so the PHY keeps its previous
  // configuration. Hence the test compares the command count as well as the error code.
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  rig.model().firmware().config().phy.abilities = 0x03;  // no auto-negotiation
  OpenRig(rig);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 0;
  settings.ForcedSpeedDuplex = 0x200 | 0x80;
  settings.FlowControl = 1;
  settings.LoopbackMode = 0;
  const std::size_t before = Count(Opcodes(rig), 0x0601);
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), 0xC86A2005u);
  EXPECT_EQ(Count(Opcodes(rig), 0x0601), before);
  rig.Close();
}

// Two partitioning modes, each switched on by a device capability entry, treat the same kind of
// request differently. With entry 0x0003 the reset reports success and does nothing, not even the
// requested loopback. With entry 0x00F1 it reports an error, yet still applies the loopback.
TEST(FjelkModuleLink, NparChangesNothingAndFlex10AnswersNotAvailable) {
  {
    ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
    rig.model().firmware().config().device_capabilities.push_back({0x0003, 1, 0, 1, 0, 0});
    OpenRig(rig);
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = 0x200;
    settings.LoopbackMode = FJELK_LPBK_MAC;
    // Counts commands of every opcode, not just 0x0601, because in this mode the reset must not
    // talk to the firmware at all.
    const std::size_t before = Opcodes(rig).size();
    EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
    EXPECT_EQ(Opcodes(rig).size(), before);
    rig.Close();
  }
  {
    ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
    rig.model().firmware().config().device_capabilities.push_back({0x00F1, 1, 0, 1, 0, 0});
    OpenRig(rig);
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = 0x200;
    settings.FlowControl = 0;
    settings.LoopbackMode = FJELK_LPBK_MAC;
    EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), 0xC86A0007u);
    EXPECT_EQ(Count(Opcodes(rig), 0x0601), 0u);
    // The requested loopback is applied all the same.
    EXPECT_EQ(rig.model().firmware().link().loopback, 1);
    // Choosing a link mode directly meets the same refusal as the reset, with the same code.
    EXPECT_EQ(_OxaFjelkSetLinkMode(rig.handle(), 32), 0xC86A0007u);
    rig.Close();
  }
}

// Four busy answers: 100 + 200 + 400 + 800 ms before the fifth try.
TEST(FjelkModuleLink, CapabilitiesRetryABusyPhyWithDoublingWaits) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  // The fault is installed after the adapter is open, so none of its four busy answers can be used
  // up by opening.
  sim::FjelkFault busy;
  busy.kind = sim::FjelkFault::Kind::kReturnCode;
  busy.opcode = 0x0600;
  busy.count = 4;
  busy.return_code = 5;
  rig.model().firmware().SetFaults({busy});
  const std::uint64_t start = sim::now_ns();
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(rig.handle(), &capabilities), OXA_SUCCESS) << rig.Log();
  const std::uint64_t waited_ms = (sim::now_ns() - start) / 1000000;
  // The simulated clock makes the waits measurable. The four waits total 1500 ms and the lower
  // bound asks for 10 ms more. The upper bound rules out another doubling, since a fifth wait of
  // 1600 ms would bring the total to 3100 ms.
  EXPECT_GE(waited_ms, 1510u);
  EXPECT_LT(waited_ms, 2500u);
  EXPECT_EQ(capabilities, 0x200u);
  // A fifth busy answer is final.
  busy.count = 5;
  rig.model().firmware().SetFaults({busy});
  EXPECT_EQ(OxaGetLinkCapabilities(rig.handle(), &capabilities), 0xC86A0A02u);
  rig.Close();
}

// Covers the translation from PHY type bits to link mode numbers and physical layer bits, and the
// way back from a mode number to the PHY type mask. Different PHY types can share one mode, so the
// number of reported bits is not the number of modes.
TEST(FjelkModuleLink, LinkModesAndPhysicalLayers) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  // CR4 reported twice (PHY types 10 and 24), SR4 and an extension bit.
  rig.model().firmware().config().phy.phy_types_low = (1u << 10) | (1u << 24) | (1u << 25);
  rig.model().firmware().config().phy.phy_types_high = 0x01;
  // The active PHY type is a number, not a mask: 25 names the same type as bit 25 above, which is
  // why the current mode below is 36.
  rig.model().firmware().config().link.phy_type = 25;
  OpenRig(rig);
  std::uint32_t modes[FJELK_SUPPORTED_LINK_MODES] = {};
  std::uint32_t count = 0;
  (void)OxaGetSupportedLinkModes(rig.handle(), nullptr, &count);
  // The first call passes no array and fetches the count; this one passes the array together with
  // that count. Four type bits yield three modes, because bits 10 and 24 merge into one.
  ASSERT_EQ(OxaGetSupportedLinkModes(rig.handle(), modes, &count), OXA_SUCCESS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(modes[0], 32u);  // "CR4 40gb" once
  EXPECT_EQ(modes[1], 36u);  // "SR4 40gb"
  EXPECT_EQ(modes[2], 38u);  // "CR 25gb": PHY type 32, extension bit 0x01
  EXPECT_EQ(OxaGetLinkMode(rig.handle()), 36u);
  std::uint64_t layers = 0;
  ASSERT_EQ(OxaGetSupportedPhysicalLayers(rig.handle(), &layers), OXA_SUCCESS);
  // Three layer bits for three distinct modes; the doubly reported type adds nothing here either.
  EXPECT_EQ(layers, 0x8000u | 0x20000u | 0x2000000u);
  ASSERT_EQ(_OxaFjelkSetLinkMode(rig.handle(), 34), OXA_SUCCESS);  // "LR4 40gb"
  const auto& config = rig.model().firmware().phy_config();
  // Bytes 0 to 3 hold the PHY type mask, lowest byte first. The result 0x4000000 is bit 26 alone,
  // so setting a mode replaces the mask instead of adding to it. The cast keeps the shift by 24
  // unsigned; as an int, a byte of 0x80 or more would reach the sign bit.
  EXPECT_EQ(config[0] | config[1] << 8 | config[2] << 16 | static_cast<std::uint32_t>(config[3]) << 24,
            0x4000000u);
  rig.Close();
}

TEST(FjelkModuleLink, MediaTypes) {
  struct Case {
    std::uint8_t phy_type;
    std::uint16_t device;
    std::uint32_t media;
  };
  // The first three rows are decided by the active PHY type. The last one has 0xFF as its type, so
  // the answer has to come from the device.
  const Case cases[] = {{25, FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_MEDIA_FIBER},
                        {10, FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_MEDIA_DIRECT_ATTACH},
                        {4, FJELK_DEV_ID_DERVOSK_KX_B, FJELK_MEDIA_BACKPLANE},
                        {0xFF, FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_MEDIA_COPPER}};
  for (const Case& c : cases) {
    ModuleRig rig(LinkModel(c.device));
    rig.model().firmware().config().link.phy_type = c.phy_type;
    // Both type masks are cleared so that they cannot supply an answer; what remains is the active
    // PHY type and the device ID.
    rig.model().firmware().config().phy.phy_types_low = 0;
    rig.model().firmware().config().link.phy_types_low = 0;
    OpenRig(rig);
    const std::uint64_t start = sim::now_ns();
    // The braces turn the byte into an int, because a uint8_t would be printed as a character in
    // the failure message.
    EXPECT_EQ(OxaGetMediaType(rig.handle()), c.media) << int{c.phy_type};
    // The Aquantia board without a firmware media type answers at once.
    if (c.media == FJELK_MEDIA_COPPER) {
      // A retry or wait for the media type would advance the simulated clock, so the 50 ms limit
      // shows that this board does not go through one.
      EXPECT_LT(sim::now_ns() - start, 50'000'000u);
    }
    rig.Close();
  }
}

TEST(FjelkModuleLink, LineLoopbackSetsAndClearsBothBits) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  // Bit 0x100 stands for unrelated content. Switching loopback on must give 0x102 and switching it
  // off must give 0x100 again, so the code has to change bit 0x2 by itself rather than write the
  // whole register.
  rig.SetRegister(0x1E24E0, 0x100);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x1E24E0), 0x102u);
  EXPECT_EQ(rig.Register(0x1E3550) & 1u, 1u);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x1E24E0), 0x100u);
  EXPECT_EQ(rig.Register(0x1E3550) & 1u, 0u);
  rig.Close();
}

// The PHY of port p is reached on the MDIO interface of the PF the NVM
// assigns to port p: PF 0 drives port 1 and PF 1 port 0 here.
TEST(FjelkModuleLink, PhyIndexMapsToTheMdioOfThePortsPf) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  sim::FjelkNvm& nvm = rig.model().nvm();
  // Finds the port table the way the NVM lays it out: word 0x07 points to a section, and the sum
  // of that section's words 21 and 22, cut to 16 bits, is the table's start. Each PF has two words
  // there, so PF n begins at b + 2n.
  const std::uint32_t p = nvm.ReadWord(0x07);
  const std::uint32_t b = (nvm.ReadWord(p + 22) + nvm.ReadWord(p + 21)) & 0xFFFFu;
  nvm.WriteWord(b + 0, 1);
  nvm.WriteWord(b + 1, 0);
  nvm.WriteWord(b + 2, 0);
  nvm.WriteWord(b + 3, 0);
  nvm.WriteWord(b + 4, 7);  // PF 2: no port below 4, no entry
  nvm.WriteWord(b + 5, 0);
  nvm.WriteWord(b + 6, 3);  // PF 3 drives port 3
  nvm.WriteWord(b + 7, 0);
  OpenRig(rig);
  // The map is indexed by port and holds the PF. No PF drives port 2, so this marker must survive;
  // a lookup that cleared or defaulted unused entries would overwrite it.
  rig.record()->PhyMdioMap[2] = 0xEE;
  (void)OxaGetPhyAddress(rig.handle());
  EXPECT_EQ(rig.record()->PhyMdioMap[1], 0u);
  EXPECT_EQ(rig.record()->PhyMdioMap[0], 1u);
  EXPECT_EQ(rig.record()->PhyMdioMap[2], 0xEEu);
  // Port 3 reads back 3 because PF 3 drives it. Ports 0 and 1 are swapped, which tells a real
  // lookup from one that just returns the port number.
  EXPECT_EQ(rig.record()->PhyMdioMap[3], 3u);
  rig.Close();
}

// ---------------------------------------------------------------------------
// LEDs, offloads, time sync

// Pins 22 and 23 are LED pins of this function (capability 0x0061).
TEST(FjelkModuleLeds, OnlyThisPortsLedPinsChange) {
  // A pin must pass two tests before it may be changed: it is listed for this function, and its
  // register names this port. Pin 22 passes both, pin 23 is listed but belongs to port 1, and pin
  // 5 names this port but is not listed.
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  const std::uint32_t own = 1u << 7;                 // LED function, port 0
  const std::uint32_t other = (1u << 7) | 1u;        // LED function, port 1
  // Each pin has a 4-byte register from 0x88100 on. Bits 10 and 11 are set beforehand to prove
  // that the LED calls leave them alone: switching on turns 0xC80 into 0x1FC80, and switching off
  // brings back 0xC80.
  rig.SetRegister(0x88100 + 4 * 22, own | (3u << 10));
  rig.SetRegister(0x88100 + 4 * 23, other);
  rig.SetRegister(0x88100 + 4 * 5, own);             // not an LED pin of the function
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x88100 + 4 * 22), own | (3u << 10) | (0x1Fu << 12));
  EXPECT_EQ(rig.Register(0x88100 + 4 * 23), other);
  EXPECT_EQ(rig.Register(0x88100 + 4 * 5), own);
  // Blinking for 0 seconds: no toggling, the saved value comes back.
  ASSERT_EQ(OxaBlinkAdapterLeds(rig.handle(), 0, 500), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x88100 + 4 * 22), own | (3u << 10) | (0x1Fu << 12));
  // Two seconds at 500 ms: four intervals of virtual time.
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(OxaBlinkAdapterLeds(rig.handle(), 2, 500), OXA_SUCCESS);
  const std::uint64_t ms = (sim::now_ns() - start) / 1000000;
  EXPECT_GE(ms, 2000u);
  // Four intervals of 500 ms make 2000 ms. A fifth would reach 2500 ms and break this limit.
  EXPECT_LT(ms, 2400u);
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x88100 + 4 * 22), own | (3u << 10));
  rig.Close();
}

TEST(FjelkModuleOffloads, RequestEqualToTheEnabledMaskDoesNothing) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  ASSERT_EQ(_OxaFjelkSetSupportedOffloads(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->SupportedOffloads, FJELK_SUPPORTED_OFFLOADS);
  // The enabled mask is written straight into the record, as the baseline that the next request is
  // compared with. What the call does depends on the difference between the two, so the later
  // cases set their own baseline too.
  rig.record()->EnabledOffloads = 0x10;
  const std::size_t before = Opcodes(rig).size();
  EXPECT_EQ(_OxaFjelkSetOffloadMode(rig.handle(), 0x10), 0xC86A2026u);
  EXPECT_EQ(Opcodes(rig).size(), before);
  // A newly enabled checksum offload sets the MAC configuration with CRC on.
  EXPECT_EQ(_OxaFjelkSetOffloadMode(rig.handle(), 0x11), OXA_SUCCESS);
  // Going from 0x10 to 0x11 newly enables bit 0x01 alone, and that sends one command 0x0603. The
  // count covers the whole list, so opening the adapter must not have sent one either.
  EXPECT_EQ(Count(Opcodes(rig), 0x0603), 1u);
  // Time sync newly enabled: both enable bits.
  rig.record()->EnabledOffloads = 0;
  EXPECT_EQ(_OxaFjelkSetOffloadMode(rig.handle(), 0x10000), OXA_SUCCESS);
  // Shifting by 31 isolates the top bit, the enable bit in both registers.
  EXPECT_EQ(rig.Register(0x1E4200) >> 31, 1u);
  EXPECT_EQ(rig.Register(0x85020) >> 31, 1u);
  rig.record()->EnabledOffloads = 0x10000;
  EXPECT_EQ(_OxaFjelkSetOffloadMode(rig.handle(), 0), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x1E4200) >> 31, 0u);
  rig.Close();
}

// The offload feature query is installed and answers "not supported", even
// when the supported-offload mask carries the bit other families report.
TEST(FjelkModuleOffloads, FeatureQueryIsInstalledAndAnswersNone) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  // Takes the function out of the record's operation table and calls it directly, so the test sees
  // the module's own answer. The null check has to abort the test, since the next line calls
  // through the pointer.
  const auto query = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::IsSupportedOffload20000Set>(rig.record()->Operations);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query(rig.handle()), FALSE);
  rig.record()->SupportedOffloads |= 0x20000;
  EXPECT_EQ(query(rig.handle()), FALSE);
  rig.Close();
}

// Small changes go into an adjustment register as sign and magnitude: bit 31 is the sign and the
// lower 31 bits the amount, so -5 becomes 0x80000005. The largest amount that fits is 0x7FFFFFFF;
// from 0x80000000 on, in either direction, the system time is rewritten instead.
TEST(FjelkModuleTimeSync, SystemTimeAdjustments) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  struct Case {
    std::int64_t delta;
    bool small;
    std::uint32_t adjust;
  };
  const Case cases[] = {{-5, true, 0x80000005u},
                        {5, true, 5u},
                        {0x7FFFFFFF, true, 0x7FFFFFFFu},
                        {-0x7FFFFFFF, true, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // The marker 0xABCD is put back before each call, so a leftover value cannot pass as a fresh
    // write. For a delta of 0 and for large deltas the marker must still be there afterwards.
    rig.SetRegister(0x1E4280, 0xABCD);
    ASSERT_EQ(OxaAdjustTimeSyncSystemTime(rig.handle(), c.delta), OXA_SUCCESS);
    EXPECT_EQ(rig.Register(0x1E4280), c.adjust) << c.delta;
  }
  rig.SetRegister(0x1E4280, 0xABCD);
  ASSERT_EQ(OxaAdjustTimeSyncSystemTime(rig.handle(), 0), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x1E4280), 0xABCDu);
  // Large adjustments move the system time itself, the most negative one
  // included (modulo 2^64, without overflow).
  const std::int64_t large[] = {0x80000000ll, -0x80000000ll, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t delta : large) {
    // Low word 0x10 and high word 1 form the time 0x100000010. Adding -0x80000000 gives
    // 0x80000010, which borrows from the high word and leaves it 0, so the two halves cannot be
    // adjusted separately.
    rig.SetRegister(0x1E4100, 0x10);
    rig.SetRegister(0x1E4120, 0x1);
    rig.SetRegister(0x1E4280, 0xABCD);
    ASSERT_EQ(OxaAdjustTimeSyncSystemTime(rig.handle(), delta), OXA_SUCCESS);
    // Converting the delta to unsigned first makes the sum wrap modulo 2^64, which is well defined
    // even for the smallest int64 value.
    const std::uint64_t expected = 0x100000010ull + static_cast<std::uint64_t>(delta);
    EXPECT_EQ(rig.Register(0x1E4100), static_cast<std::uint32_t>(expected)) << delta;
    EXPECT_EQ(rig.Register(0x1E4120), static_cast<std::uint32_t>(expected >> 32)) << delta;
    EXPECT_EQ(rig.Register(0x1E4280), 0xABCDu);
  }
  rig.Close();
}

TEST(FjelkModuleTimeSync, TimeStampsAndClock) {
  ModuleRig rig(LinkModel(FJELK_DEV_ID_DERVOSK_QSFP_A));
  OpenRig(rig);
  // A nonzero start value shows that a call without a timestamp clears the output as well as
  // returning its code.
  std::uint64_t stamp = 7;
  EXPECT_EQ(OxaGetTimeSyncTxTimestamp(rig.handle(), &stamp), 0xC86A2030u);
  EXPECT_EQ(stamp, 0u);
  // Bit 0x10 marks a transmit timestamp as present. The next two registers are its low and high
  // words, giving 0x22 above 0x00000011.
  rig.SetRegister(0x1E4220, 0x10);
  rig.SetRegister(0x1E41C0, 0x11);
  rig.SetRegister(0x1E41E0, 0x22);
  ASSERT_EQ(OxaGetTimeSyncTxTimestamp(rig.handle(), &stamp), OXA_SUCCESS);
  EXPECT_EQ(stamp, 0x2200000011ull);
  // Receive latches 1 and 3: the value of latch 3.
  rig.SetRegister(0x85140, 0xA);
  rig.SetRegister(0x850C0 + 32, 0x1);
  rig.SetRegister(0x85040 + 32, 0x2);
  rig.SetRegister(0x850C0 + 96, 0x3);
  rig.SetRegister(0x85040 + 96, 0x4);
  ASSERT_EQ(OxaGetTimeSyncRxTimestamp(rig.handle(), &stamp), OXA_SUCCESS);
  EXPECT_EQ(stamp, 0x400000003ull);
  rig.SetRegister(0x85140, 0);
  EXPECT_EQ(OxaGetTimeSyncRxTimestamp(rig.handle(), &stamp), 0xC86A2030u);
  // The nominal clock 1600 x 1000^1: 60 % above is refused, 40 % accepted.
  ASSERT_EQ(_OxaFjelkSetDefaultTimeSyncSettings(rig.handle()), OXA_SUCCESS);
  // 2560 / 1600 is 1.6 and 2240 / 1600 is 1.4. The defaults must be set first, because they supply
  // the nominal value these are measured against.
  OXA_SCALED_VALUE clock = {2560, 1};
  EXPECT_EQ(OxaSetTimeSyncClock(rig.handle(), &clock), 1u);
  clock = {2240, 1};
  ASSERT_EQ(OxaSetTimeSyncClock(rig.handle(), &clock), OXA_SUCCESS);
  // The increment is the mantissa times 2^33 divided by 1000, rounded down: 2240 gives
  // 19241453486. That exceeds 32 bits, so the high register gets 4 and the low one 2061584302.
  const std::uint64_t increment = 2240ull * 0x200000000ull / 1000;
  EXPECT_EQ(rig.Register(0x1E4040), static_cast<std::uint32_t>(increment));
  EXPECT_EQ(rig.Register(0x1E4060), static_cast<std::uint32_t>(increment >> 32));
  // The frequency adjustment stops at 1.5 x the nominal mantissa.
  rig.SetRegister(0x1E4040, 2000);
  rig.SetRegister(0x1E4060, 0);
  ASSERT_EQ(OxaAdjustTimeSyncFrequency(rig.handle(), 1, 1000), OXA_SUCCESS);
  // The limit follows from the nominal 1600, not from the 2240 set above: 1600 x 1.5 is 2400.
  EXPECT_EQ(rig.Register(0x1E4040), 2400u);
  rig.Close();
}

}  // namespace
