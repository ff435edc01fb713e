// The 10G module's link, loopback, link-mode, statistics and register
// operations over the simulated controller: link reset with the caller's
// settings, pause times, physical layers, the part number's size, the
// loopback sequences by port kind, the Sulvek/Frandle link modes, the
// accumulated counters and the FIFO and packet-buffer windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/clock.h"

namespace varn_test {
namespace {

// Drives the module's link, loopback, statistics and register entries on a simulated controller
// and compares their answers with the controller's state. A test opens a ModuleRig for one device
// id, prepares registers or the hardware record, calls an entry on the rig's handle, then looks at
// registers, analog and PHY registers, traced writes or log text. Waits run on the simulated
// clock, so delays of seconds can be checked by their bounds. The loopback tests go through set,
// query and clear in that order, since the query reads back what the set step left. Bit 15 of the
// register named here marks the MAC loopback.
constexpr std::uint32_t kMacControl = 0x4240;

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// ---------------------------------------------------------------------------
// Link reset

TEST(VarnLinkReset, LoopbackRequestSkipsTheCapabilityCheckAndTheLinkSetUp) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Drops what opening logged, because the checks below also prove that certain lines are absent.
  rig.ClearLog();
  VOSK_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 0xFFFF;  // far outside the capabilities
  settings.LoopbackMode = VARN_LOOPBACK_MAC;
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS);
  const std::string log = rig.Log();
  // The missing lines are the proof that both steps were skipped. The success result alone would
  // not show whether the speed mask had been checked.
  EXPECT_FALSE(Has(log, "OXA_LOOPBACK_MODE_NONE is set"));
  EXPECT_FALSE(Has(log, "Calling varn_setup_link"));
  EXPECT_TRUE(Has(log, " LoopbackMode                 = 0x1"));
  EXPECT_NE(rig.Register(kMacControl) & 0x8000u, 0u);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_MAC);
  EXPECT_EQ(state.Size, sizeof(OXA_LINK_STATE));
  EXPECT_EQ(state.LoopbackMode, VARN_LOOPBACK_MAC);
  EXPECT_EQ(rig.record()->CachedLinkSettings.LoopbackMode, VARN_LOOPBACK_MAC);

  // Back to no loopback: the MAC loopback is reverted, the link set up again.
  settings = rig.record()->CachedLinkSettings;
  // Without a loopback the capability check applies again, so the advertised speeds have to be
  // replaced by supported ones before the next reset.
  settings.LoopbackMode = VARN_LOOPBACK_NONE;
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(rig.handle(), &capabilities), OXA_SUCCESS);
  settings.AdvertisedSpeedDuplex = capabilities;
  rig.ClearLog();
  // The state argument is optional: a null pointer is accepted and the reset still does its work.
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  EXPECT_TRUE(Has(rig.Log(), "Calling varn_setup_link"));
  EXPECT_EQ(rig.Register(kMacControl) & 0x8000u, 0u);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_NONE);
}

TEST(VarnLinkReset, SpeedsOutsideTheCapabilitiesAreRefusedWithBothMasksLogged) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(rig.handle(), &capabilities), OXA_SUCCESS);
  ASSERT_NE(capabilities, 0u);
  // The cases build their unsupported mask by adding bit 0x2. If the port supported that speed,
  // the mask would be valid and the refusal could not be tested.
  ASSERT_EQ(capabilities & 0x2u, 0u);  // 10 Mb/s is no fibre speed
  // A row gives both speed masks, and the mask its mode does not use is out of range on purpose.
  // With auto-negotiation on, a forced mask of 0xFFFF does no harm; with it off, an advertised
  // mask of 0xFFFF does none.
  struct Case {
    std::uint32_t autoneg, advertised, forced;
    OXA_STATUS result;
    const char* line;
  };
  // The expected text contains the capabilities read at run time. The string has to outlive the
  // case table, which keeps a bare pointer to its characters.
  const std::string unsupported = "Unsupported autoneg speed settings 0x" + [&] {
    char text[64];
    std::snprintf(text, sizeof text, "%X, adapter capabilities 0x%X", capabilities | 0x2u, capabilities);
    return std::string(text);
  }();
  const Case cases[] = {
      {1, capabilities | 0x2u, 0xFFFF, OXA_INVALID_PARAMETER, unsupported.c_str()},
      {1, capabilities, 0xFFFF, OXA_SUCCESS, "Calling varn_setup_link"},
      {0, 0xFFFF, 0x2, OXA_INVALID_PARAMETER, "Forcing an unsupported speed"},
      {0, 0xFFFF, capabilities & 0x80u, OXA_SUCCESS, "Forced link reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    VOSK_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
    settings.AutoNegotiation = c.autoneg;
    settings.AdvertisedSpeedDuplex = c.advertised;
    settings.ForcedSpeedDuplex = c.forced;
    settings.LoopbackMode = VARN_LOOPBACK_NONE;
    rig.ClearLog();
    OXA_LINK_STATE state{};
    EXPECT_EQ(OxaResetLink(rig.handle(), &settings, &state), c.result);
    const std::string log = rig.Log();
    EXPECT_TRUE(Has(log, c.line)) << log;
    // A refused speed must stop before the link is touched, while a forced speed goes through the
    // same set-up call as a negotiated one.
    EXPECT_EQ(Has(log, "Calling varn_setup_link"), c.result == OXA_SUCCESS);
    // The state is filled either way.
    EXPECT_EQ(state.Size, sizeof(OXA_LINK_STATE));
  }
}

TEST(VarnLinkQueries, SmallAnswersByPort) {
  // The frame value is the port's own limit. The expected answer can be lower, as it is cut to the
  // largest contiguous allocation.
  struct Case {
    std::uint16_t device;
    std::uint32_t media;
    std::uint32_t frame;
  };
  const Case cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, VARN_OXA_MEDIA_FIBER, 8128},
      {VARN_DEV_ID_FRANDLE_SFP, VARN_OXA_MEDIA_FIBER, 0x3E00},
      {VARN_DEV_ID_YARVEL_COPPER, VARN_OXA_MEDIA_COPPER, 0x3E00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    OXA_ADAPTER_HANDLE h = rig.handle();
    EXPECT_EQ(OxaGetMediaType(h), c.media);
    std::uint32_t frame = 0;
    ASSERT_EQ(OxaGetMaximumFrameSize(h, &frame), OXA_SUCCESS);
    EXPECT_EQ(frame, std::min(c.frame, OxaGetMaximumContiguousAllocationSize()));
    // The query also stores its answer in the adapter record, so the two have to agree.
    EXPECT_EQ(rig.record()->MaximumFrameSize, frame);
    // An MDIO port address has five bits, so 31 is the highest and 32 the first value to refuse.
    EXPECT_EQ(OxaSetPhyAddress(h, 32), OXA_INVALID_PARAMETER);
    EXPECT_EQ(OxaSetPhyAddress(h, 5), OXA_SUCCESS);
    EXPECT_EQ(OxaGetPhyAddress(h), 5);
    // The interrupt cause's link-status bit answers at once.
    rig.SetRegister(0x800, 0);
    // Taken with the cause register at 0. Without this FALSE, the TRUE that follows would not show
    // that bit 20 made the difference.
    const BOOLEAN quiet = OxaIsLinkStatusChanged(h);
    rig.SetRegister(0x800, 0x100000);
    EXPECT_EQ(OxaIsLinkStatusChanged(h), TRUE);
    EXPECT_EQ(quiet, FALSE);
  }
  // PHY firmware only from the TN and copper PHYs.
  ModuleRig fibre(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(fibre.Open(0), OXA_SUCCESS);
  std::uint32_t version = 0;
  // This fibre port has neither of those PHYs, so the query is answered with a status and no
  // version is expected.
  EXPECT_EQ(OxaGetPhyFirmwareVersion(fibre.handle(), &version), VARN_OXA_FEATURE_NOT_ENABLED);
}

// MendoEM_x with its external copper PHY: a link change latched in the PHY's
// alarms (gated by the summary and vendor flags) is a change, and the
// internal link is set up again for it; the manageability interface bit
// leaves the PHY to the firmware.
TEST(VarnLinkQueries, MendoEmxCopperPhyAlarmsReportAChange) {
  // The rows switch off one condition at a time. A change needs summary bit 0, vendor bit 2 and
  // alarm bit 0 together, and the interface selection must not hand the PHY to the firmware.
  struct Case {
    const char* name;
    std::uint32_t mng_if_sel;
    std::uint16_t summary, vendor, autoneg_alarms;
    BOOLEAN changed;
  };
  const Case cases[] = {
      {"link alarm", 0, 0x1, 0x4, 0x1, TRUE},
      {"no link alarm", 0, 0x1, 0x4, 0x0, FALSE},
      {"summary flag clear", 0, 0x0, 0x4, 0x1, FALSE},
      {"vendor flags clear", 0, 0x1, 0x0, 0x1, FALSE},
      {"managed by the firmware", 0x1000000, 0x1, 0x4, 0x1, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
                  {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})},
                   {"mendoem", {{"mng_if_sel", c.mng_if_sel}}}});
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    // Has to come before the register writes below. The alarm path depends on the PHY type found
    // here, and the next line makes sure that it is 7.
    _OxaVarnInitAndIdentifyPhy(h);
    ASSERT_EQ(rig.hw()->phy.type, 7u);
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 30, 0xFC00, c.summary), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 30, 0xFC01, c.vendor), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 30, 0xCC00, 0), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 7, 0xFC00, 0x200), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 7, 0xCC01, c.autoneg_alarms), OXA_SUCCESS);
    // Clears the interrupt cause, whose link-status bit would otherwise report a change without
    // the PHY being asked.
    rig.SetRegister(0x800, 0);
    // Turns on every log class, since the last check looks for the line written on entry to the
    // internal link set-up.
    rig.SetLogMask(~0u);
    rig.ClearLog();
    EXPECT_EQ(OxaIsLinkStatusChanged(h), c.changed);
    // The set-up has to follow the alarm exactly: run when a change is reported and left out in
    // the four other cases.
    EXPECT_EQ(Has(rig.Log(), "Entering varn_setup_internal_link_t_Mendoem"), c.changed == TRUE);
  }
}

// ---------------------------------------------------------------------------
// Pause time, physical layers, part number

TEST(VarnLinkPauseTime, OddQueuesTakeTheHighHalfAndKeepTheEvenNeighbour) {
  // Two queues share one 32-bit register, found at 0x3200 + 4 * (queue / 2). Queues 2 and 3
  // therefore both use 0x3204, the even one in the low half and the odd one in the high half.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x3204, 0x11112222);
  rig.family()->CurrentTxQueue = 3;
  EXPECT_EQ(OxaSetFlowControlPauseTime(rig.handle(), 0xABCD), OXA_SUCCESS);
  // The low half still holds the 0x2222 written at the start. A plain write of the whole register
  // would have wiped the pause time of queue 2.
  EXPECT_EQ(rig.Register(0x3204), 0xABCD2222u);
  std::uint32_t time = 0;
  EXPECT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &time), OXA_SUCCESS);
  EXPECT_EQ(time, 0xABCDu);
  rig.family()->CurrentTxQueue = 2;
  EXPECT_EQ(OxaSetFlowControlPauseTime(rig.handle(), 0x0042), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x3204), 0xABCD0042u);
  EXPECT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &time), OXA_SUCCESS);
  EXPECT_EQ(time, 0x42u);
  // The register of queues 0 and 1 stays at zero, which would catch a wrong index.
  EXPECT_EQ(rig.Register(0x3200), 0u);
}

TEST(VarnLinkLayers, NoModuleGivesAnEmptyMask) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", false}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  _OxaVarnInitAndIdentifyPhy(rig.handle());
  ASSERT_EQ(rig.hw()->phy.sfp_type, 0xFFFEu);
  // Starts as a value that is no answer, so the zero below must have been stored by the call.
  std::uint64_t layers = 0xDEAD;
  EXPECT_EQ(OxaGetSupportedPhysicalLayers(rig.handle(), &layers), OXA_SUCCESS);
  EXPECT_EQ(layers, 0u);
  EXPECT_EQ(OxaGetSfpType(rig.handle()), 2u);
}

TEST(VarnLinkPba, TooSmallBufferReportsWhatThePartNumberNeeds) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM), OXA_SUCCESS);
  // The number form: ten characters and the terminator.
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x15, 0x1234), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x16, 0x5678), OXA_SUCCESS);
  char text[32] = {};
  // The size is both input and output: the room offered going in, and the room needed coming out
  // when the buffer is too small.
  std::uint32_t size = 4;
  EXPECT_EQ(_OxaVarnReadPbaString(rig.handle(), text, &size), VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  size = 11;
  EXPECT_EQ(_OxaVarnReadPbaString(rig.handle(), text, &size), OXA_SUCCESS);
  // The two words 0x1234 and 0x5678 are spelled as hex digits, with a dash and a zero put in
  // before the last two.
  EXPECT_STREQ(text, "123456-078");

  // The string form: a block of 9 words (length word included) holds 16
  // characters and needs 17 bytes, not 11.
  constexpr std::uint16_t kBlock = 0x200;
  // The first word is the block's length and counts itself, leaving eight words of two characters.
  // The high byte comes first, so 0x4142 reads as AB.
  const std::uint16_t words[] = {9, 0x4142, 0x4344, 0x4546, 0x4748, 0x494A, 0x4B4C, 0x4D4E, 0x4F50};
  for (std::uint16_t i = 0; i < 9; ++i) ASSERT_EQ(OxaWriteEeprom16(rig.handle(), kBlock + i, words[i]), OXA_SUCCESS);
  // The value 0xFAFA in word 0x15 selects the string form. Word 0x16 is then the address of the
  // block and no longer part of the number.
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x15, 0xFAFA), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x16, kBlock), OXA_SUCCESS);
  size = 11;
  EXPECT_EQ(_OxaVarnReadPbaString(rig.handle(), text, &size), VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 17u);
  // Uses the 17 that the refused call has just stored, the usual way to ask for the size and then
  // read.
  EXPECT_EQ(_OxaVarnReadPbaString(rig.handle(), text, &size), OXA_SUCCESS);
  EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(_OxaVarnReadPbaString(rig.handle(), text, nullptr), OXA_INVALID_PARAMETER);
  // The number reader refuses the string form.
  std::uint32_t number = 0;
  EXPECT_EQ(OxaReadPbaNumber(rig.handle(), &number), VARN_OXA_EEPROM_READ_FAILED);
}

// ---------------------------------------------------------------------------
// Loopbacks

TEST(VarnLoopback, FrandleMacLoopbackRevertRestoresTheLinkModeAndRestartsThePipeline) {
  for (const bool one_gig : {false, true}) {
    SCOPED_TRACE(one_gig ? "1 Gb/s requested" : "10 Gb/s requested");
    ModuleRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    // Auto-negotiation is switched off so that the forced speed decides: 0x20 leads to link mode 0
    // and 0x80 to link mode 1.
    rig.record()->CachedLinkSettings.AutoNegotiation = 0;
    rig.record()->CachedLinkSettings.ForcedSpeedDuplex = one_gig ? 0x20 : 0x80;
    VARN_HW* hw = rig.hw();
    hw->mac.saved_autoneg_control = 0xC000;  // link mode 6
    // Marks the saved value as valid. The revert takes its link mode from there and not from the
    // register.
    hw->mac.link_settings_saved = true;
    // Link mode 4 differs from the saved mode 6, so the revert cannot pass by leaving the register
    // as it found it. Bit 9 stands for settings that must survive both steps.
    rig.SetRegister(kAutoc, 0x8000 | 0x200);
    ASSERT_EQ(_OxaVarnApplyLoopbackMode(rig.handle(), VARN_LOOPBACK_MAC), OXA_SUCCESS);
    const std::uint32_t applied = rig.Register(kAutoc);
    EXPECT_EQ(applied & 0xE000u, one_gig ? 0u : 0x2000u);
    // Bits 0 and 12 are both set while the loopback is on. After the revert bit 0 has to be gone
    // and bit 12 still set.
    EXPECT_EQ(applied & 0x1001u, 0x1001u);
    EXPECT_NE(rig.Register(kMacControl) & 0x8000u, 0u);
    // Starts as a value that is no expected mode, so the query has to store one.
    std::uint32_t mode = 7;
    ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, VARN_LOOPBACK_MAC);

    const unsigned restarts = rig.model().link().restarts();
    EXPECT_EQ(_OxaVarnRevertLoopbackMode(rig.handle(), VARN_LOOPBACK_MAC), OXA_SUCCESS);
    const std::uint32_t reverted = rig.Register(kAutoc);
    EXPECT_EQ(reverted & 0xE000u, 0xC000u);
    EXPECT_EQ(reverted & 0x1001u, 0x1000u);
    EXPECT_EQ(reverted & 0x200u, 0x200u);  // other bits kept
    EXPECT_GT(rig.model().link().restarts(), restarts);  // the pipeline ran again
    // Checks the value the model's link is running with as well, because a register holding the
    // right mode does not prove that the link took it over.
    EXPECT_EQ(rig.model().link().active_autoc() & 0xE000u, 0xC000u);
    EXPECT_EQ(rig.Register(kMacControl) & 0x8000u, 0u);
    EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_NONE);
  }
}

TEST(VarnLoopback, TnPhyLoopbackTakesFourSecondsAndReadsBack) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_COPPER_TN, {{"phys", {{{"model", "tn"}, {"address", 1}}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  _OxaVarnInitAndIdentifyPhy(rig.handle());
  ASSERT_EQ(rig.hw()->phy.type, 2u);
  // Measured on the simulated clock, so the four seconds cost the test run no real waiting.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaVarnApplyLoopbackMode(rig.handle(), VARN_LOOPBACK_PHY), OXA_SUCCESS);
  EXPECT_GE(sim::now_ns() - start, 4'000'000'000ull);
  // Reads the PHY behind the module's back: port 1, device 3, register 0, where bit 14 is the
  // standard loopback bit of the PCS control register.
  EXPECT_NE(rig.model().mdio().Peek(1, 3, 0) & 0x4000u, 0u);
  std::uint32_t mode = 0;
  ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_PHY);
  EXPECT_EQ(_OxaVarnRevertLoopbackMode(rig.handle(), VARN_LOOPBACK_PHY), OXA_SUCCESS);
  EXPECT_EQ(rig.model().mdio().Peek(1, 3, 0) & 0x4000u, 0u);
  ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_NONE);
}

TEST(VarnLoopback, UnsupportedKindsWriteNothing) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Recording starts after the open, so the writes made by bringing the adapter up are not counted
  // against the refused requests.
  rig.model().Trace(true);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaVarnSetPhyLoopback(rig.handle()), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(_OxaVarnApplyLoopbackMode(rig.handle(), 5), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_TRUE(rig.model().traced_writes().empty());
  // The refusal must also come before the long wait that a supported PHY loopback goes through.
  EXPECT_LT(sim::now_ns() - start, 1'000'000'000ull);
  // Pretends that a loopback is active. Reverting an unknown kind reports an error but still
  // resets the remembered mode, so a later reset does not try to revert it again.
  rig.family()->LoopbackMode = VARN_LOOPBACK_PHY;
  EXPECT_EQ(_OxaVarnRevertLoopbackMode(rig.handle(), 9), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_NONE);
}

TEST(VarnLoopback, FrandleTransceiverLoopbackUsesAnalogPageFourUnderTheSemaphore) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaGetMediaType(rig.handle()), VARN_OXA_MEDIA_FIBER);
  // Saves link mode 2 for the revert. Applying the loopback must give 0x7000, link mode 3 with bit
  // 12, and reverting 0x5000, link mode 2 with bit 12.
  rig.hw()->mac.saved_autoneg_control = 0x4000;
  rig.hw()->mac.link_settings_saved = true;
  sim::VarnLink& link = rig.model().link();
  ASSERT_EQ(_OxaVarnApplyLoopbackMode(rig.handle(), VARN_LOOPBACK_TRANSCEIVER), OXA_SUCCESS);
  // Analog registers are reached through a page selection. The checks on page 4 here and on page 0
  // below show together that the page was selected before the write.
  EXPECT_EQ(link.analog_page(4, 0x86) & 0x2u, 0x2u);
  EXPECT_EQ(link.analog_page(4, 0) & 0x1u, 0x1u);
  EXPECT_EQ(link.analog_page(0, 0x86), 0u);  // not another page's register
  EXPECT_EQ(rig.Register(kAutoc) & 0xF000u, 0x7000u);
  // Bit 3 is the semaphore guarding the analog registers. Left set, it would keep the next user
  // out.
  EXPECT_EQ(rig.model().adapter().sync_bits() & 0x8u, 0u);  // given back
  std::uint32_t mode = 0;
  ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_TRANSCEIVER);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_TRANSCEIVER);

  EXPECT_EQ(_OxaVarnRevertLoopbackMode(rig.handle(), VARN_LOOPBACK_TRANSCEIVER), OXA_SUCCESS);
  EXPECT_EQ(link.analog_page(4, 0x86) & 0x2u, 0u);
  EXPECT_EQ(link.analog_page(4, 0) & 0x1u, 0u);
  EXPECT_EQ(rig.Register(kAutoc) & 0xF000u, 0x5000u);
  ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_NONE);

  // Clearing the external loopback puts the default analog table back, page by page.
  EXPECT_EQ(_OxaVarnClearExternalLoopback(rig.handle()), OXA_SUCCESS);
  // One value from page 4 and two each from pages 7 and 13 are sampled, so a restore that stayed
  // on a single page would fail.
  EXPECT_EQ(link.analog_page(4, 0x79), 0x34u);
  EXPECT_EQ(link.analog_page(7, 3), 0xC0u);
  EXPECT_EQ(link.analog_page(7, 11), 0xA0u);
  EXPECT_EQ(link.analog_page(13, 11), 0x88u);
  EXPECT_EQ(link.analog_page(13, 41), 0x98u);
}

TEST(VarnLoopback, FrandleAnalogStepsAreSkippedWithoutTheSemaphore) {
  // The firmware's sync bit 0x100 is held for the whole test, so the module cannot take the
  // semaphore.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"firmware_sync_bits", 0x100}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const OXA_STATUS status = _OxaVarnSetTransceiverLoopback(rig.handle());
  // The failure has to reach the caller although the rest of the sequence goes on and the usual
  // completion line is logged.
  EXPECT_NE(status, OXA_SUCCESS);
  EXPECT_EQ(rig.model().link().analog_page(4, 0x86), 0u);
  // The register writes outside the semaphore still happen.
  EXPECT_EQ(rig.Register(kAutoc) & 0xF000u, 0x7000u);
  EXPECT_TRUE(Has(rig.Log(), "Applied transceiver loopback mode."));
}

// A sideband register file behind the hardware record's sideband operations:
// 0x5054 bit 31 (the class A kick) clears after `kick_reads` reads, never
// when it is negative.
std::map<std::uint32_t, std::uint32_t> g_sideband;
// Set by the test: how many reads after a kick still show bit 31 set. The two variables below hold
// the reads left for the current kick and a count of reads that found the bit set.
int g_kick_reads = 0;
int g_kick_left = 0;
std::uint32_t g_5054_reads = 0;

// Stands in for the record's read operation. Registers live in a map under target and number, and
// one not written before is created with the value 0.
VARN_STATUS SidebandRead(VARN_HW*, std::uint32_t reg, std::uint32_t target, std::uint32_t* value) {
  std::uint32_t& stored = g_sideband[target << 24 | reg];
  // Masking with 0x3FFF drops the port's part of the number, so 0x5054 of port 0 and 0x9054 of
  // port 1 both match 0x1054.
  if ((reg & 0x3FFF) == 0x1054 && (stored & 0x80000000u) != 0) {
    ++g_5054_reads;
    // With three kick reads the counter goes 3, 2, 1 and the bit is still shown; the fourth read
    // finds 0 and clears it. A negative setting ends the test of the condition at once, so the bit
    // stays.
    if (g_kick_reads >= 0 && g_kick_left-- <= 0) stored &= ~0x80000000u;
  }
  *value = stored;
  return VARN_SUCCESS;
}
VARN_STATUS SidebandWrite(VARN_HW*, std::uint32_t reg, std::uint32_t target, std::uint32_t value) {
  g_sideband[target << 24 | reg] = value;
  // Writing bit 31 starts a new kick and reloads the counter, so a sequence with two kicks waits
  // for each of them.
  if ((reg & 0x3FFF) == 0x1054 && (value & 0x80000000u) != 0) g_kick_left = g_kick_reads;
  return VARN_SUCCESS;
}

// Runs the sequence on both ports and once with a kick that does not end. The last case has to
// give up after a fixed number of polls instead of hanging.
TEST(VarnLoopback, ClassASidebandPollIsBounded) {
  struct Case {
    std::uint8_t port;
    int kick_reads;
    OXA_STATUS result;
  };
  const Case cases[] = {{0, 3, OXA_SUCCESS}, {1, 3, OXA_SUCCESS}, {0, -1, VARN_OXA_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << int{c.port} << " kick reads " << c.kick_reads);
    ModuleRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    VARN_HW* hw = rig.hw();
    // Replaced after the open, so that bringing the adapter up still uses the model's own sideband
    // access.
    hw->mac.ops.read_gemdrak_sb_reg = SidebandRead;
    hw->mac.ops.write_gemdrak_sb_reg = SidebandWrite;
    hw->bus.lan_id = c.port;
    g_sideband.clear();
    g_kick_reads = c.kick_reads;
    g_5054_reads = 0;
    // The port's registers lie 0x4000 apart: 0x420C of port 0 is 0x820C on port 1.
    const std::uint32_t base = 0x4000u * c.port;
    // Starts with bit 29 and the 0x300 field set. The loopback has to clear the bit and turn the
    // field into 0x400; clearing it brings bit 29 back and leaves the field empty.
    g_sideband[base + 0x420C] = (1u << 29) | 0x300u;
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(_OxaVarnSetTransceiverLoopback(rig.handle()), c.result);
    const std::uint64_t took = sim::now_ns() - start;
    if (c.result == OXA_SUCCESS) {
      EXPECT_EQ(g_sideband[base + 0x420C], 0x400u);
      EXPECT_EQ(g_sideband[base + 0x4224], 1u << 22);
      EXPECT_EQ(g_sideband[base + 0x4010], 1u << 11);
      EXPECT_EQ(g_sideband[base + 0x4100], 0x600u);
      EXPECT_EQ(g_sideband[base + 0x5054] & 0x40u, 0x40u);
      // The sequence kicks twice. With three kick reads each kick costs four reads, three that
      // still see the bit and one that sees it clear, eight in all.
      EXPECT_EQ(g_5054_reads, 2u * (c.kick_reads + 1));
      std::uint32_t mode = 0;
      ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
      EXPECT_EQ(mode, VARN_LOOPBACK_TRANSCEIVER);
      EXPECT_EQ(_OxaVarnClearTransceiverLoopback(rig.handle()), OXA_SUCCESS);
      EXPECT_EQ(g_sideband[base + 0x420C], 1u << 29);
      EXPECT_EQ(g_sideband[base + 0x4224], 0u);
    } else {
      // 1000 polls 1 ms apart, and the sequence stops there.
      EXPECT_EQ(g_5054_reads, VARN_SIDEBAND_POLLS);
      EXPECT_GE(took, 1'000'000'000ull);
      EXPECT_LT(took, 2'000'000'000ull);
      // A register that was neither read nor written has no map entry, so a count of 0 proves that
      // the sequence stopped before reaching it.
      EXPECT_EQ(g_sideband.count(0x5900), 0u);
    }
    // Nothing of the other port was touched.
    for (const auto& [key, value] : g_sideband) {
      // For port 0 the two top bits of the number must be 0x4000 and for port 1 0x8000. Entries of
      // other targets are left out of this check.
      if ((key >> 24) == 0) EXPECT_EQ(key & 0xC000u, 0x4000u + base) << std::hex << key;
    }
  }
}

TEST(VarnLoopback, SidebandClassesBAndCWriteTheirOwnSteps) {
  // The maps list the register values expected after setting and after clearing the loopback. They
  // hold just the registers that the class is known to touch here.
  struct Case {
    std::uint16_t device;
    std::map<std::uint32_t, std::uint32_t> set, cleared;
  };
  const Case cases[] = {
      // Class B sets and clears bit 0 of 0x5900; class C writes it whole:
      // 1 to set, 0x254 to clear (its upper half starts as 0xFFFF).
      {VARN_DEV_ID_MENDOEM_A_SFP, {{0x4010, 0x400}, {0x5900, 0xFFFF0001u}}, {{0x4010, 0}, {0x5900, 0xFFFF0000u}}},
      {VARN_DEV_ID_MENDOEM_A_SGMII_A,
       {{0x5054, 0x40}, {0x4010, 0x400}, {0x5900, 0x1}, {0x4100, 0x600}},
       {{0x5054, 0}, {0x4010, 0}, {0x5900, 0x254}, {0x4100, 0x600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    rig.hw()->mac.ops.read_gemdrak_sb_reg = SidebandRead;
    rig.hw()->mac.ops.write_gemdrak_sb_reg = SidebandWrite;
    // Port 0 keeps the register numbers free of a port offset, so the tables can be used as they
    // stand.
    rig.hw()->bus.lan_id = 0;
    g_sideband.clear();
    // The filled upper half tells the two ways of writing apart: changing one bit keeps 0xFFFF
    // there, while writing the whole register loses it.
    g_sideband[0x5900] = 0xFFFF0000u;
    EXPECT_EQ(_OxaVarnSetTransceiverLoopback(rig.handle()), OXA_SUCCESS);
    for (const auto& [reg, value] : c.set) EXPECT_EQ(g_sideband[reg], value) << std::hex << reg;
    std::uint32_t mode = 0;
    ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, VARN_LOOPBACK_TRANSCEIVER);
    EXPECT_EQ(_OxaVarnClearTransceiverLoopback(rig.handle()), OXA_SUCCESS);
    // Clearing does not undo everything: 0x4100 is expected to keep its 0x600 for the third class.
    for (const auto& [reg, value] : c.cleared) EXPECT_EQ(g_sideband[reg], value) << std::hex << reg;
  }
}

TEST(VarnLoopback, SulvekMacLoopbackSetsAndClearsTheAnalogBits) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  sim::VarnLink& link = rig.model().link();
  // Gives the low half of the register a value of its own, so that a write of the whole byte
  // instead of its upper four bits would show.
  link.set_analog(11, 0x05);
  VOSK_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
  settings.LoopbackMode = VARN_LOOPBACK_MAC;
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  EXPECT_EQ(link.analog(0x24) & 0x10u, 0x10u);
  for (std::uint8_t reg : {11, 12, 13}) EXPECT_EQ(link.analog(reg) & 0xF0u, 0xF0u);
  EXPECT_EQ(link.analog(11) & 0x0Fu, 0x05u);
  // Any later selection clears them first (the MAC loopback bit goes with the revert).
  settings.LoopbackMode = VARN_LOOPBACK_TRANSCEIVER;
  // Goes straight from one loopback to another. The old one has to be reverted before the new one
  // is applied, or its analog bits would remain set beside the new ones.
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  EXPECT_EQ(link.analog(0x24) & 0x10u, 0u);
  for (std::uint8_t reg : {11, 12, 13}) EXPECT_EQ(link.analog(reg) & 0xF0u, 0u);
  EXPECT_EQ(link.analog(11), 0x05u);
  EXPECT_EQ(link.analog(0x24) & 0x1u, 0x1u);  // the transceiver loopback now
  // Besides bit 0 of register 0x24, this loopback also needs bit 4 of register 7.
  EXPECT_EQ(link.analog(7) & 0x10u, 0x10u);
  EXPECT_EQ(rig.Register(kMacControl) & 0x8000u, 0u);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_TRANSCEIVER);
}

TEST(VarnLoopback, YarvelCopperExternalLoopbackReportsThePhyState) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_COPPER, {{"phys", {{{"model", "copper"}, {"address", 1}}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  _OxaVarnInitAndIdentifyPhy(rig.handle());
  ASSERT_EQ(rig.hw()->phy.type, 3u);
  ASSERT_EQ(OxaGetMediaType(rig.handle()), VARN_OXA_MEDIA_COPPER);
  const std::uint8_t address = static_cast<std::uint8_t>(rig.hw()->phy.mdio_addr);
  // The PHY state sits in the register from bit 9 up. State 4 counts as an established loopback
  // and state 2 does not, but the call succeeds in both cases and only the log tells them apart.
  for (const std::uint16_t phy_state : {std::uint16_t{4u << 9}, std::uint16_t{2u << 9}}) {
    SCOPED_TRACE(phy_state);
    ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 7, 0xC810, phy_state), OXA_SUCCESS);
    rig.ClearLog();
    EXPECT_EQ(_OxaVarnApplyLoopbackMode(rig.handle(), VARN_LOOPBACK_EXTERNAL), OXA_SUCCESS);
    // Bit 15 of register 0xE400 in device 1 switches the external loopback on, and the revert has
    // to clear it again.
    EXPECT_NE(rig.model().mdio().Peek(address, 1, 0xE400) & 0x8000u, 0u);
    const bool established = phy_state == (4u << 9);
    EXPECT_TRUE(Has(rig.Log(), established ? "External loopback mode  established." : "External loopback mode NOT established."));
    std::uint32_t mode = 0;
    ASSERT_EQ(_OxaVarnGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, VARN_LOOPBACK_EXTERNAL);
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(_OxaVarnRevertLoopbackMode(rig.handle(), VARN_LOOPBACK_EXTERNAL), OXA_SUCCESS);
    // The revert waits for the PHY to settle, at least two seconds on the simulated clock.
    EXPECT_GE(sim::now_ns() - start, 2'000'000'000ull);
    EXPECT_EQ(rig.model().mdio().Peek(address, 1, 0xE400) & 0x8000u, 0u);
    // The simulated state does not move by itself, so the revert finds the value written above: 4
    // is reported as not moved, 2 as moved to auto-negotiation.
    EXPECT_TRUE(Has(rig.Log(), established ? "PHY state NOT moved to autonegotiation." : "PHY state  moved to autonegotiation."));
  }
}

// ---------------------------------------------------------------------------
// Link modes

TEST(VarnLinkMode, FrandleSerialModeWritesBothRegistersWithRestart) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Marks nothing as saved, so the call itself has to store the new settings for later restores.
  rig.hw()->mac.link_settings_saved = false;
  // Bits 16 and 17 choose the serial type and 0x5 stands for unrelated bits. Mode 17 has to write
  // 0 into the field and keep the 5.
  rig.SetRegister(kAutoc2, 0x30000u | 0x5);
  rig.SetRegister(kAutoc, 0xA000u | 0x200u);
  rig.model().Trace(true);
  EXPECT_EQ(OxaSetLinkMode(rig.handle(), 17), OXA_SUCCESS);
  std::vector<std::uint32_t> autoc;
  std::vector<std::uint32_t> autoc2;
  for (const auto& w : rig.model().traced_writes()) {
    if (w.offset == kAutoc) autoc.push_back(w.value);
    if (w.offset == kAutoc2) autoc2.push_back(w.value);
  }
  ASSERT_FALSE(autoc.empty());
  ASSERT_FALSE(autoc2.empty());
  // Looks at the first traced write and not at the register afterwards, so a later write cannot
  // hide a wrong value.
  EXPECT_EQ(autoc2.front(), 0x5u);
  // Link mode 3 together with bit 12, the restart. Without the restart the new mode would stand in
  // the register but the link would not take it up.
  EXPECT_EQ(autoc.front() & 0xF000u, 0x6000u | 0x1000u);
  EXPECT_EQ(autoc.front() & 0x200u, 0x200u);
  EXPECT_TRUE(rig.hw()->mac.link_settings_saved);
  EXPECT_EQ(rig.hw()->mac.saved_autoneg_control & 0xE000u, 0x6000u);
  EXPECT_EQ(OxaGetLinkMode(rig.handle()), 17u);

  // Recognised on both types: 10G without auto-negotiation over CX4.
  rig.SetRegister(kAutoc, 0x2000u | 0x100u);
  EXPECT_EQ(OxaGetLinkMode(rig.handle()), 7u);
  EXPECT_EQ(OxaSetLinkMode(rig.handle(), 16), OXA_SUCCESS);
  // Modes 16 and 17 differ in the serial field alone: 2 here against 0 for mode 17.
  EXPECT_EQ(rig.Register(kAutoc2) & 0x30000u, 0x20000u);
  EXPECT_EQ(OxaGetLinkMode(rig.handle()), 16u);
}

TEST(VarnLinkMode, SupportedModesByMacType) {
  // The codes are compared in order, so the list's sequence is part of what callers can rely on.
  struct Case {
    std::uint16_t device;
    OXA_STATUS result;
    std::vector<std::uint32_t> codes;
  };
  const Case cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, OXA_SUCCESS, {6, 7, 8, 9, 10, 11, 12, 13}},
      {VARN_DEV_ID_FRANDLE_SFP, OXA_SUCCESS, {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12}},
      {VARN_DEV_ID_YARVEL_SFP, 0xC86A2026, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    std::uint32_t codes[32] = {};
    // Starts wrong on purpose. The refusing type must store 0 too, because the count is used to
    // build the vector below.
    std::uint32_t count = 99;
    EXPECT_EQ(_OxaVarnGetSupportedLinkMode(rig.handle(), codes, &count), c.result);
    EXPECT_EQ(std::vector<std::uint32_t>(codes, codes + count), c.codes);
  }
}

// ---------------------------------------------------------------------------
// Statistics

TEST(VarnStatistics, ShortBufferIsRefusedBeforeTheHandle) {
  // Exactly the smallest size accepted; one byte less has to be refused.
  std::vector<std::uint8_t> buffer(1600);
  // With two bad arguments the answer shows which check runs first: 1599 bytes is refused for its
  // size although the handle is null. With 1600 the same null handle is what gets reported.
  EXPECT_EQ(_OxaVarnGetAdapterStatistics(nullptr, buffer.data(), 1599), VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(_OxaVarnGetAdapterStatisticsSulvek(nullptr, buffer.data(), 1599), VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(_OxaVarnGetAdapterStatistics(nullptr, buffer.data(), 1600), VARN_OXA_INVALID_HANDLE);
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), buffer.data(), 1599), VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), buffer.data(), 1600), OXA_SUCCESS);
}

// Returns the totals accumulated so far. The read also empties the hardware counters, so calling
// it twice does not count anything twice.
VARN_STATISTICS Read(ModuleRig& rig) {
  VARN_STATISTICS s{};
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), &s, sizeof s), OXA_SUCCESS);
  return s;
}

TEST(VarnStatistics, CountersAccumulateUntilCleared) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  (void)Read(rig);  // whatever the power-up left
  // Starts the totals from zero, after the read above has emptied the registers that would
  // otherwise add to them.
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  rig.SetRegister(0x4074, 5);           // good packets received
  rig.SetRegister(0x4088, 0xFFFFFFF0);  // good octets received, low
  rig.SetRegister(0x408C, 1);           // and high
  rig.SetRegister(0x41A4, 2);           // link XON received
  rig.SetRegister(0x8700 + 8 * 3, 4);   // transmit counter of queue 3
  VARN_STATISTICS s = Read(rig);
  EXPECT_EQ(s.Counter[58], 5u);
  // The low and high registers are joined into one number: 1 above 0xFFFFFFF0 gives 0x1FFFFFFF0.
  // Adding the halves separately would lose the upper part.
  EXPECT_EQ(s.Counter[62], 0x1FFFFFFF0ull);
  EXPECT_EQ(s.Counter[17], 2u);
  // Checks a counter that is kept for one queue; queue 3 has its register 8 * 3 bytes into the
  // block.
  EXPECT_EQ(s.Counter[142], 4u);
  // The registers cleared when read: a second reading adds only what came since.
  rig.SetRegister(0x4074, 7);
  s = Read(rig);
  // 5 from the first read and 7 from this one. The counters that were not refilled keep their
  // totals, since their registers now read 0.
  EXPECT_EQ(s.Counter[58], 12u);
  EXPECT_EQ(s.Counter[62], 0x1FFFFFFF0ull);
  EXPECT_EQ(s.Counter[17], 2u);
  EXPECT_EQ(s.Counter[4], 0u);  // the general variant leaves the missed total alone
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  s = Read(rig);
  EXPECT_EQ(s.Counter[58], 0u);
  EXPECT_EQ(s.Counter[62], 0u);
}

TEST(VarnStatistics, SulvekTakesBackMissedAndBroadcastPackets) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  (void)Read(rig);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  // Packets missed by buffer 0 and, on the next line, by buffer 7. The two ends of the block show
  // that the whole range is summed.
  rig.SetRegister(0x3FA0, 2);
  rig.SetRegister(0x3FA0 + 4 * 7, 3);
  rig.SetRegister(0x4074, 20);   // good packets, missed ones counted in
  rig.SetRegister(0x4078, 4);    // broadcast
  rig.SetRegister(0x407C, 10);   // multicast, broadcast counted in
  rig.SetRegister(0xCF60, 6);    // receive XON
  rig.SetRegister(0x3F60, 9);    // transmit XON
  const VARN_STATISTICS s = Read(rig);
  // The total of 2 + 3; the next two checks find the same numbers kept by buffer.
  EXPECT_EQ(s.Counter[4], 5u);
  EXPECT_EQ(s.Counter[5], 2u);
  EXPECT_EQ(s.Counter[12], 3u);
  // This controller counts missed packets as good ones, so 20 becomes 20 - 5 = 15. Multicast
  // likewise includes broadcast, and 10 - 4 leaves 6.
  EXPECT_EQ(s.Counter[58], 15u);
  EXPECT_EQ(s.Counter[59], 4u);
  EXPECT_EQ(s.Counter[60], 6u);
  EXPECT_EQ(s.Counter[16], 9u);
  EXPECT_EQ(s.Counter[17], 6u);
}

// Revision-0 Sulvek takes the general variant: no missed-packet total, and the
// receive XON counter from 0x41A4.
TEST(VarnStatistics, RevisionZeroSulvekUsesTheGeneralVariant) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A, nlohmann::json::object(), 1, 0);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  (void)Read(rig);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  rig.SetRegister(0x3FA0, 2);
  rig.SetRegister(0x4074, 20);
  rig.SetRegister(0x41A4, 3);
  rig.SetRegister(0xCF60, 6);
  const VARN_STATISTICS s = Read(rig);
  // The total stays 0 although buffer 0 did miss packets, which its own counter in the next line
  // shows. The good packets are therefore left at 20.
  EXPECT_EQ(s.Counter[4], 0u);
  EXPECT_EQ(s.Counter[5], 2u);
  EXPECT_EQ(s.Counter[58], 20u);
  // Both XON registers hold a value, and 3 shows that 0x41A4 was the one used.
  EXPECT_EQ(s.Counter[17], 3u);
}

// ---------------------------------------------------------------------------
// Registers, FIFO and packet-buffer windows

TEST(VarnRegisters, WindowBoundsAndPortIo) {
  ModuleRig yarvel(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(yarvel.Open(0), OXA_SUCCESS);
  std::uint32_t value = 0;
  // The last dword inside the 0x20000-byte window; the next one has to be refused.
  EXPECT_EQ(OxaReadMacRegister32(yarvel.handle(), 0x1FFFC, &value), OXA_SUCCESS);
  EXPECT_EQ(OxaReadMacRegister32(yarvel.handle(), 0x20000, &value), 0xC86A2006u);
  // Takes the port range away. Both port accessors have to check for it before they touch
  // anything.
  yarvel.record()->IoBarAddress = 0;
  EXPECT_EQ(_OxaVarnReadMacRegister32Io(yarvel.handle(), 0x8, &value), VARN_OXA_NO_IO_PORTS);
  EXPECT_EQ(_OxaVarnWriteMacRegister32Io(yarvel.handle(), 0x8, 0), VARN_OXA_NO_IO_PORTS);
  ModuleRig mendo(VARN_DEV_ID_MENDO_SFP);
  ASSERT_EQ(mendo.Open(0), OXA_SUCCESS);
  // The window depends on the controller: this one accepts an offset that lies beyond Yarvel's
  // end.
  EXPECT_EQ(OxaReadMacRegister32(mendo.handle(), 0x3FFFC, &value), OXA_SUCCESS);
}

TEST(VarnRegisters, FifoAndPacketBufferWindows) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  VARN_ADAPTER* family = rig.family();
  rig.model().Trace(true);
  std::uint32_t value = 0;
  // The first dword of the transmit part: control 0xC600 at address 0.
  ASSERT_NE(family->RxFifoSize, 0u);
  // The FIFO is addressed in dwords while the sizes are in bytes. Receive comes first, so its size
  // divided by 4 is the index of the first transmit dword.
  ASSERT_EQ(_OxaVarnReadFifo(rig.handle(), family->RxFifoSize / 4, &value), OXA_SUCCESS);
  ASSERT_FALSE(rig.model().traced_writes().empty());
  EXPECT_EQ(rig.model().traced_writes().back().offset, 0xC600u);
  // The address starts again from 0 in the transmit part, so bit 30 of the control word is all
  // that is left.
  EXPECT_EQ(rig.model().traced_writes().back().value, 0x40000000u);
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 1, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, family->RxFifoSize / 4);
  // The end is one past the last dword, and a read at exactly that index is refused below.
  EXPECT_EQ(end, (family->RxFifoSize + family->TxFifoSize) / 4);
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 0, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, family->RxFifoSize / 4);
  EXPECT_EQ(OxaGetFifoRange(rig.handle(), 3, &start, &end), VARN_OXA_NOT_IMPLEMENTED);
  // Past the end of the FIFO.
  EXPECT_EQ(_OxaVarnReadFifo(rig.handle(), (family->RxFifoSize + family->TxFifoSize) / 4, &value),
            OXA_INVALID_PARAMETER);
  // A receive-part write: address, data in the 32-dword window, then the write bit.
  rig.model().Trace(true);
  // Dword 0x45 is byte 0x114. The address written is rounded down to 0x110, and the data goes to
  // 0x3610 + 0x14 = 0x3624, as 0x114 leaves 0x14 when divided by 32.
  ASSERT_EQ(_OxaVarnWriteFifo(rig.handle(), 0x45, 0xCAFE), OXA_SUCCESS);
  const auto& writes = rig.model().traced_writes();
  // Recording was started again just before, so the earlier FIFO read is not among these three.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].offset, 0x3600u);
  EXPECT_EQ(writes[0].value, 0x110u);
  EXPECT_EQ(writes[1].offset, 0x3610u + (0x45 * 4) % 32);
  // The same address again, now with bit 31. It has to come last because it starts the write and
  // the data must already be in the window.
  EXPECT_EQ(writes[2].value, 0x80000110u);

  // Packet-buffer memory: dword 539 through the first region, 540 the second.
  rig.model().Trace(true);
  rig.SetRegister(0x82CC, 0x80000000u);
  ASSERT_EQ(_OxaVarnReadPacketBufferMemory32(rig.handle(), 539, &value), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnReadPacketBufferMemory32(rig.handle(), 540, &value), OXA_SUCCESS);
  std::vector<std::uint32_t> offsets;
  for (const auto& w : rig.model().traced_writes()) offsets.push_back(w.offset);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0x82CC, 0x2F30, 0x82CC}));
  // 539 / 4 is 134, or 0x86, and the upper bits add 0x600, so the whole value is 0x686.
  EXPECT_EQ(rig.model().traced_writes()[1].value, (539u / 4) | (3u << 9) | (1u << 9));
  // The second region counts from the end of the first, in groups of four dwords, so the first
  // region's size is taken off before the division.
  EXPECT_EQ(rig.model().traced_writes()[2].value, (540u - family->RxPacketBufferMemorySize / 4) / 4);

  // Throttle of vector 24 goes to the second block.
  rig.model().Trace(true);
  ASSERT_EQ(_OxaVarnSetInterruptThrottleRate(rig.handle(), 24, 0x1FF), OXA_SUCCESS);
  ASSERT_EQ(rig.model().traced_writes().size(), 1u);
  EXPECT_EQ(rig.model().traced_writes()[0].offset, 0x12300u);
  // The rate starts at bit 3, so 0x1FF becomes 0xFF8. The mask keeps bits 0 to 2 and 12 to 15
  // clear, and for this rate it changes nothing.
  EXPECT_EQ(rig.model().traced_writes()[0].value, (0x1FFu << 3) & ~0xF007u);
}

TEST(VarnRegisters, PacketBufferSplitByVariant) {
  // The two variants keep the split in different registers: one row names the buffer control and
  // the enable bits that have to be set with it.
  struct Case {
    std::uint16_t device;
    std::uint32_t buffer_control;  // bit 6: one buffer
    std::uint32_t enable_register, enable_bits;
  };
  const Case cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, 0x3D00, 0x50A0, 1u << 31},
      {VARN_DEV_ID_YARVEL_SFP, 0x2430, 0x8120, 0xDu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    // Starts with one buffer, bit 6, and an unrelated bit 0 that both switches have to preserve.
    rig.SetRegister(c.buffer_control, 0x40 | 0x1);
    std::uint32_t count = 0;
    (void)OxaConfigurePacketBuffers(rig.handle(), TRUE, &count);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(rig.family()->TxFifoLayout, 1u);
    EXPECT_EQ(rig.Register(c.buffer_control), 0x1u);
    EXPECT_EQ(rig.Register(c.enable_register) & c.enable_bits, c.enable_bits);
    const bool general = c.device != VARN_DEV_ID_SULVEK_FIBER_A;
    // The map 0x00FAC688 sends priorities 0 to 7 to buffers 0 to 7 in three-bit fields. The Sulvek
    // variant leaves both registers at 0.
    EXPECT_EQ(rig.Register(0x3020), general ? 0x00FAC688u : 0u);
    EXPECT_EQ(rig.Register(0xC800), general ? 0x00FAC688u : 0u);
    EXPECT_EQ(OxaConfigurePacketBuffers(rig.handle(), FALSE, &count), OXA_SUCCESS);
    EXPECT_EQ(rig.family()->RxFifoLayout, 0u);
    // Back to 0x40 | 0x1: bit 6 is set again and bit 0 has survived both changes.
    EXPECT_EQ(rig.Register(c.buffer_control), 0x41u);
    EXPECT_EQ(rig.Register(0x3020), 0u);
    if (!general) EXPECT_EQ(rig.Register(0x50A0) & (1u << 31), 0u);
  }
}

TEST(VarnRegisters, ChipIdentificationFieldsAreBitReversed) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // B = 8 (bit 2 is its top bit), D = 1 (bit 30 its lowest), G negative, I set.
  const std::uint64_t v = (1ull << 2) | (1ull << 12) | (1ull << 30) | (1ull << 63);
  // The 64-bit value is spread over two registers, low half first, and has to come back unchanged
  // in Raw.
  rig.SetRegister(0x1603C, static_cast<std::uint32_t>(v));
  rig.SetRegister(0x16040, static_cast<std::uint32_t>(v >> 32));
  VARN_CHIP_IDENTIFICATION id{};
  ASSERT_EQ(_OxaVarnGetChipIdentification(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id.Valid, 1u);
  EXPECT_EQ(id.Raw, v);
  EXPECT_EQ(id.B, 8u);
  EXPECT_EQ(id.D, 1u);
  EXPECT_EQ(id.GNegative, 1u);
  EXPECT_EQ(id.HNegative, 0u);
  EXPECT_EQ(id.I, 1u);
  EXPECT_EQ(id.A + id.C + id.E + id.G + id.H, 0u);
  // B outside 6-12 is no valid record; nothing at all is no record.
  rig.SetRegister(0x1603C, 0);
  // Bit 63 is still set in the upper register, so this is a record with content that is refused
  // for its B of 0. The next case is empty altogether.
  EXPECT_EQ(_OxaVarnGetChipIdentification(rig.handle(), &id), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(id.Valid, 0u);
  rig.SetRegister(0x16040, 0);
  EXPECT_EQ(_OxaVarnGetChipIdentification(rig.handle(), &id), VARN_OXA_NOT_IMPLEMENTED);
}

TEST(VarnLeds, BlinkTogglesForTheTimeAndRestoresTheLedControl) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The whole register has to come back at the end, whatever the blinking did to it.
  const std::uint32_t saved = rig.Register(0x200);
  struct Case {
    std::uint32_t seconds, interval;
    std::uint64_t at_least_ms;
  };
  // A time of 0 and an interval of 0 both mean no blinking, so the second case returns at once
  // despite its two seconds.
  for (const Case& c : {Case{0, 250, 0}, Case{2, 0, 0}, Case{1, 250, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s every " << c.interval << " ms");
    rig.model().Trace(true);
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(OxaBlinkAdapterLeds(rig.handle(), c.seconds, c.interval), OXA_SUCCESS);
    const std::uint64_t took_ms = (sim::now_ns() - start) / 1'000'000;
    EXPECT_GE(took_ms, c.at_least_ms);
    // The upper bound matters as much as the lower one: it catches an extra interval, which would
    // add 250 ms.
    EXPECT_LT(took_ms, c.at_least_ms + 100);
    std::vector<std::uint32_t> leds;
    for (const auto& w : rig.model().traced_writes())
      if (w.offset == 0x200) leds.push_back(w.value);
    ASSERT_GE(leds.size(), 2u);
    // Blinking first takes over the low byte with 0x4E and leaves the settings of the upper three
    // bytes alone.
    EXPECT_EQ(leds.front(), (saved & ~0xFFu) | 0x4E);
    EXPECT_EQ(leds.back(), saved);
    EXPECT_EQ(rig.Register(0x200), saved);
    // Four toggles in one second at 250 ms, then the final off; without a
    // time only the off between the two control writes.
    EXPECT_EQ(leds.size(), c.at_least_ms != 0 ? 2u + 5u : 3u);
  }
}

}  // namespace
}  // namespace varn_test
