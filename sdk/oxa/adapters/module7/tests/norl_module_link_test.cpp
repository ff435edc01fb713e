// The 100G module's link operations on the simulated controller opened
// through the adapter layer: link reset with MAC loopback and without it,
// a reset asking speeds the module cannot run, the link state from the
// firmware and from the link status register, link status events, media and
// SFP type, link-mode names and forward error correction.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_link.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kLinkFlashSize = 8u << 20;
constexpr std::uint32_t kLinkLogMask = 0x1000 | 0x2000 | 0x20 | 0x40;
constexpr std::uint64_t k100G = 1ull << 51;

const std::vector<std::uint8_t>& LinkFactoryImage() {
  static const std::vector<std::uint8_t> image = [] {
    sim::NorlImageOptions o;
    o.flash_size = kLinkFlashSize;
    o.device_id = 0x7A00;
    return sim::BuildNorlDefaultImage(o);
  }();
  return image;
}

VOSK_LINK_SETTINGS Settings(std::uint32_t speeds, std::uint32_t loopback) {
  VOSK_LINK_SETTINGS s{};
  s.Size = sizeof(s);
  s.AutoNegotiation = 1;
  s.AdvertisedSpeedDuplex = speeds;
  s.FlowControl = 3;
  s.ForcedSpeedDuplex = speeds;
  s.LoopbackMode = loopback;
  return s;
}

// The module function of the test machine ("norl1") with a controller of
// the test's own (revision 0: commands and events on the rings), opened by
// the adapter layer; the link slots of a transmit/receive open are added.
class NorlModuleLink : public NorlFunctionTest {
 protected:
  NorlModuleLink() : NorlFunctionTest(kLinkFlashSize, kLinkLogMask) {}

  void SetUp() override {
    NorlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    flash_->Write(0, LinkFactoryImage().data(), LinkFactoryImage().size());
    config_.device_id = 0x7A00;
    config_.revision = 0;
    config_.flash_size = kLinkFlashSize;
    config_.factory_image = false;
  }

  // Powers the controller and opens the adapter with the flags.
  void Open(std::uint32_t flags = kPortToolFlags) {
    sim::NorlModel::ConfigureFunction(*function_, config_);
    model_ = std::make_shared<sim::NorlModel>(config_);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info, &handle_, flags), OXA_SUCCESS) << Log();
    _OxaNorlSetupLinkOperations(OxaGetAdapterStructure(handle_), NORL_INIT_TXRX);
    sim::advance_ns(1'000'000'000);  // the link of power-up is up
    model_->RecordCommands(true);
  }
  std::vector<sim::NorlSeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<sim::NorlSeenCommand> out;
    for (const sim::NorlSeenCommand& c : model_->commands_seen())
      if ((c.command[2] | c.command[3] << 8) == opcode) out.push_back(c);
    return out;
  }
  void Fault(std::uint16_t opcode, std::uint32_t skip = 0, std::uint32_t count = 0) {
    sim::NorlFault f;
    f.kind = sim::NorlFault::Kind::kReturnCode;
    f.opcode = opcode;
    f.return_code = 14;
    f.skip = skip;
    f.count = count;
    model_->firmware().AddFault(f);
  }
  sim::NorlPort& port() { return model_->firmware().function_port(); }

  sim::NorlModelConfig config_;
};

int NorlModuleLinkCount(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// MAC loopback: the PHY is told to keep the link down, and the state reports
// the loopback's link; leaving loopback brings the real link back.
TEST_F(NorlModuleLink, ResetIntoMacLoopbackAndOut) {
  Open();
  VOSK_LINK_SETTINGS settings = Settings(0x4000, 1);
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  ASSERT_EQ(OxaResetLink(handle_, &settings, &state), OXA_SUCCESS) << Log();
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
  EXPECT_EQ(state.LoopbackMode, 1u);
  EXPECT_EQ(state.FlowControl, 3u);
  EXPECT_TRUE(port().MacLoopback());
  EXPECT_FALSE(port().LinkUp(sim::now_ns()));           // the PHY's own link is down
  EXPECT_EQ(port().phy_config()[16] & 0x28, 0x20);      // link enable clear, auto update set
  EXPECT_EQ(port().configured_phy_low(), k100G);        // 0x4000 within the cable's types
  ASSERT_EQ(CommandsOf(0x0605).size(), 1u);
  EXPECT_EQ(CommandsOf(0x0605)[0].command[18], 2);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "MAC Loopback successfully set to enabled\n"), 1);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "unsupported speed"), 0);

  settings = Settings(0x8000, 0);
  ASSERT_EQ(OxaResetLink(handle_, &settings, &state), OXA_SUCCESS) << Log();
  EXPECT_FALSE(port().MacLoopback());
  EXPECT_EQ(state.LoopbackMode, 0u);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);            // from the firmware's 100G link
  EXPECT_EQ(state.MediaType, NORL_OXA_MEDIA_DIRECT_ATTACH);
  EXPECT_EQ(state.MediaAvailable, 1);
  EXPECT_EQ(port().configured_phy_low(), sim::kNorlDefaultMediaPhyTypes);  // every type
  EXPECT_EQ(port().phy_config()[16] & 0x28, 0x28);
  EXPECT_EQ(CommandsOf(0x0605)[1].command[18], 6);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "MAC Loopback successfully set to disabled\n"), 1);
}

// 10G and 25G asked of the cable: the best of them comes up.
TEST_F(NorlModuleLink, ResetToSlowerSpeeds) {
  Open();
  VOSK_LINK_SETTINGS settings = Settings(0x1000 | 0x80, 0);
  OXA_LINK_STATE state{};
  ASSERT_EQ(OxaResetLink(handle_, &settings, &state), OXA_SUCCESS) << Log();
  EXPECT_EQ(state.LinkSpeedDuplex, 0x1000u);
  EXPECT_EQ(port().configured_phy_low(), (1ull << 13) | (1ull << 20) | (1ull << 21) | (1ull << 22));
  // Forced: the forced speed decides.
  settings.AutoNegotiation = 0;
  settings.ForcedSpeedDuplex = 0x80;
  ASSERT_EQ(OxaResetLink(handle_, &settings, &state), OXA_SUCCESS) << Log();
  EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Forced link reset\n"), 1);
  // Without settings the adapter's stored ones are asked for.
  OxaGetAdapterStructure(handle_)->CachedLinkSettings = Settings(0x1000, 0);
  ASSERT_EQ(OxaResetLink(handle_, nullptr, &state), OXA_SUCCESS) << Log();
  EXPECT_EQ(state.LinkSpeedDuplex, 0x1000u);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Autoneg link reset\n"), 2);
}

// A 25G-only module asked for 100G: no PHY type is configured, the link is
// still restarted, and the reset ends without a link.
TEST_F(NorlModuleLink, UnsupportedSpeedEndsWithoutLink) {
  config_.firmware.port.media_phy_low = sim::kNorlSfp28PhyTypes;
  Open();
  VOSK_LINK_SETTINGS settings = Settings(0x4000, 0);
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaResetLink(handle_, &settings, &state), NORL_OXA_NO_LINK) << Log();
  EXPECT_EQ(port().configured_phy_low(), 0u);
  EXPECT_EQ(CommandsOf(0x0605).size(), 1u);
  const std::string log = Log();
  EXPECT_EQ(NorlModuleLinkCount(log, "AutoNeg an unsupported speed\n"), 1);
  EXPECT_EQ(NorlModuleLinkCount(log, "Reseting the link has been finished with success, but there is no link\n"), 1);
  EXPECT_EQ(state.LinkEstablished, 0);
}

// Failures of the firmware on the way, each with its message and status.
TEST_F(NorlModuleLink, ResetFailures) {
  Open();
  VOSK_LINK_SETTINGS settings = Settings(0x4000, 0);
  // The capabilities query of OxaGetLinkCapabilities comes first: its failure is only reported.
  Fault(0x0600, 0, 2);
  EXPECT_EQ(OxaResetLink(handle_, &settings, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "ERROR: Failed to get link capabilities\n"), 1);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Cannot get PHY capabilities: -100\n"), 1);
  Fault(0x0600, 1, 1);
  EXPECT_EQ(OxaResetLink(handle_, &settings, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Cannot get PHY capabilities: -100\n"), 2);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "ERROR: Failed to get link capabilities\n"), 1);
  Fault(0x0601, 0, 1);
  EXPECT_EQ(OxaResetLink(handle_, &settings, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Cannot set PHY configuration: -100\n"), 1);
  Fault(0x0605, 0, 1);
  EXPECT_EQ(OxaResetLink(handle_, &settings, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Could not restart the link, error: 0xFFFFFF9C\n"), 1);
  // The query before the restart passes; every refresh after it fails.
  Fault(0x0607, 1, 0);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaResetLink(handle_, &settings, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  const std::string text = std::string("Failed to get the updated link info: ") + _OxaNorlGetStatusString(-100) + "\n";
  EXPECT_EQ(NorlModuleLinkCount(Log(), text), 1);
  EXPECT_EQ(CommandsOf(0x0607).size(), 13u);  // one in each of the last three resets, then ten refreshes
  EXPECT_GE(sim::now_ns() - before, 1'900'000'000u);
  model_->firmware().ClearFaults();
  VOSK_LINK_SETTINGS bad = Settings(0x4000, 2);
  EXPECT_EQ(OxaResetLink(handle_, &bad, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "ERROR: Failed to set Loopback mode = 0x2\n"), 1);
}

// The link state's two firmware queries: the first failing ends it; the
// second failing leaves speed, media and flow control at 0.
TEST_F(NorlModuleLink, StateWhenTheFirmwareFails) {
  Open();
  OXA_LINK_STATE state{};
  Fault(0x0607, 0, 1);
  EXPECT_EQ(OxaGetLinkState(handle_, &state), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Couldn't get link info.\n"), 1);
  Fault(0x0607, 1, 1);
  ASSERT_EQ(OxaGetLinkState(handle_, &state), OXA_SUCCESS);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Couldn't get link info.\n"), 2);
  EXPECT_EQ(state.Size, 36u);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.MediaAvailable, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0u);
  EXPECT_EQ(state.MediaType, 0u);
  EXPECT_EQ(state.FlowControl, 0u);
  model_->firmware().ClearFaults();
  ASSERT_EQ(OxaGetLinkState(handle_, &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
  EXPECT_EQ(state.MediaType, NORL_OXA_MEDIA_DIRECT_ATTACH);
  EXPECT_EQ(state.FlowControl, 3u);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "Link status: UP, speed: 0x4000, loopback: 0x0\n"), 1);
}

// An adapter opened without init flags reads the link status register only.
TEST_F(NorlModuleLink, StateOfAnAdapterWithoutFlagsFromTheRegister) {
  Open(0);
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  ASSERT_EQ(OxaGetLinkState(handle_, &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.MediaAvailable, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
  port().Restart(false, sim::now_ns());
  ASSERT_EQ(OxaGetLinkState(handle_, &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, 0);
  EXPECT_EQ(state.LinkSpeedDuplex, 0u);
  EXPECT_TRUE(model_->commands_seen().empty());
}

// Link events: none on an empty queue; a restart's events are seen once.
TEST_F(NorlModuleLink, LinkStatusChangeFromEvents) {
  Open();
  EXPECT_FALSE(OxaIsLinkStatusChanged(handle_));
  OXA_LINK_STATE state{};
  ASSERT_EQ(OxaGetLinkState(handle_, &state), OXA_SUCCESS);  // turns link events on
  port().Restart(true, sim::now_ns());
  sim::advance_ns(600'000'000);
  EXPECT_TRUE(OxaIsLinkStatusChanged(handle_));
  EXPECT_FALSE(OxaIsLinkStatusChanged(handle_));
}

// Media, SFP type and link-mode name of the cable's 100G link.
TEST_F(NorlModuleLink, MediaAndLinkMode) {
  Open();
  EXPECT_EQ(OxaGetMediaType(handle_), NORL_OXA_MEDIA_DIRECT_ATTACH);
  EXPECT_EQ(OxaGetSfpType(handle_), 0u);
  EXPECT_EQ(OxaGetLinkMode(handle_), 48u);
  bool named = false;
  const OXA_LINK_MODE_NAME_ENTRY* table = _OxaGetLinkModeNameTable();
  for (std::uint32_t i = 0; i < OXA_LINK_MODE_NAME_ENTRY_COUNT; ++i)
    if (table[i].Used && table[i].Code == 48) named = std::string(table[i].Name) == "CR4 100gb";
  EXPECT_TRUE(named);
  std::uint32_t speeds = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(handle_, &speeds), OXA_SUCCESS);
  EXPECT_EQ(speeds, 0x4000u | 0x2000u | 0x1000u | 0x80u);
}

// Without the tools queue the link mode is the "Unknown" code registered
// before anything else, and the firmware is not asked.
TEST_F(NorlModuleLink, LinkModeWithoutTheToolsQueueIsUnknown) {
  Open(0x60000000);  // EEPROM and flash access: commands go through the tools queue
  std::uint32_t ours = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle_, NORL_TOOLS_ATQBAL, &ours), OXA_SUCCESS);
  // Another agent's ring in the tools queue registers.
  ASSERT_EQ(OxaWriteMacRegister32(handle_, NORL_TOOLS_ATQBAL, ours ^ 0x1000), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(handle_, NORL_TOOLS_ATQLEN, 0x80000020), OXA_SUCCESS);
  _OxaClearLinkModeNameTable();
  EXPECT_EQ(_OxaNorlGetLinkMode(handle_), 0u);
  EXPECT_TRUE(CommandsOf(0x0607).empty());
  EXPECT_STREQ(OxaGetLinkModeName(0), "Unknown");
  ASSERT_EQ(OxaWriteMacRegister32(handle_, NORL_TOOLS_ATQLEN, 0), OXA_SUCCESS);  // given back
  EXPECT_EQ(_OxaNorlGetLinkMode(handle_), 48u);
  EXPECT_EQ(CommandsOf(0x0607).size(), 1u);
  EXPECT_STREQ(OxaGetLinkModeName(48), "CR4 100gb");
}

TEST(NorlLinkModes, ByPhyType) {
  struct Case {
    std::uint64_t low, high;
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0x10, 0, 2, "Copper"},          {0x30, 0, 0, "Unknown"},          {0, 0, 0, "Unknown"},
      {0, 1, 57, "KR2 100gb"},         {0, 8, 52, "AOC/ACC 100gb"},     {0, 0x20, 0, "Unknown"},
      {1ull << 21, 0, 0, "Unknown"},   {1ull << 22, 0, 38, "CR 25gb"},  {1ull << 35, 0, 29, "XLAUI"},
      {1ull << 63, 0, 56, "DR 100gb"}, {1ull << 57, 0, 0, "Unknown"},   {1ull << 8, 0, 62, "2500BASE-X"},
      {1ull << 4, 1, 2, "Copper"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    EXPECT_EQ(_OxaNorlLinkModeOf(c.low, c.high, &name), c.code) << std::hex << c.low << " " << c.high;
    EXPECT_STREQ(name, c.name);
  }
}

TEST(NorlLinkSpeeds, GroupsAndCodes) {
  std::uint64_t low = 0, high = 0;
  _OxaNorlPhyTypesOfSpeeds(0x4, &low, &high);
  EXPECT_EQ(low, 0x3u);
  low = high = 0;
  _OxaNorlPhyTypesOfSpeeds(0x4000, &low, &high);
  EXPECT_EQ(low, 0xFFF8000000000000ull);
  EXPECT_EQ(high, 0x1Fu);
  low = high = 0;
  _OxaNorlPhyTypesOfSpeeds(0x1000 | 0x200, &low, &high);
  EXPECT_EQ(low, 0xFFFF80000ull);
  EXPECT_EQ(_OxaNorlSpeedsOfPhyTypes(0x1, 0), 0x8u);
  EXPECT_EQ(_OxaNorlSpeedsOfPhyTypes(1ull << 50, 0), 0x2000u);
  EXPECT_EQ(_OxaNorlSpeedsOfPhyTypes(0, 0x10), 0x4000u);
  EXPECT_EQ(_OxaNorlSpeedsOfPhyTypes(1ull << 29 | 1ull << 30, 0), 0x1200u);
  EXPECT_EQ(_OxaNorlSpeedFromLinkSpeed(0x1), 0x2u);
  EXPECT_EQ(_OxaNorlSpeedFromLinkSpeed(0x40), 0x100u);
  EXPECT_EQ(_OxaNorlSpeedFromLinkSpeed(0x400), 0x4000u);
  EXPECT_EQ(_OxaNorlSpeedFromLinkSpeed(0x800), 0u);
  EXPECT_EQ(_OxaNorlSpeedFromLinkSpeed(0x3), 0u);
}

// FEC: abilities from the module's options, a requested mode stored in the
// PHY configuration and read back.
TEST_F(NorlModuleLink, ForwardErrorCorrection) {
  Open();
  std::uint32_t bits = 0;
  ASSERT_EQ(OxaGetFecCapabilities(handle_, &bits), OXA_SUCCESS);
  EXPECT_EQ(bits, 0xDu);  // options 0x41
  struct Step {
    std::uint32_t set, caps_bit7, options, read_back;
  };
  const Step steps[] = {{0xC, 0x80, 0x41, 2}, {0x2, 0x80, 0x41, 2}, {0x4, 0, 0x4B, 4}, {0x8, 0, 0x55, 8}, {0x1, 0, 0x41, 1}};
  for (const Step& s : steps) {
    ASSERT_EQ(OxaSetFecMode(handle_, s.set), OXA_SUCCESS) << s.set;
    EXPECT_EQ(port().phy_config()[16] & 0x80, s.caps_bit7) << s.set;
    EXPECT_EQ(port().phy_config()[22], s.options) << s.set;
    EXPECT_EQ(_OxaNorlFamily(handle_)->requested_fec_mode, s.set);
    std::uint32_t mode = 0;
    ASSERT_EQ(OxaGetFecMode(handle_, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, s.read_back) << s.set;
  }
  Fault(0x0600, 0, 1);
  EXPECT_EQ(OxaGetFecCapabilities(handle_, &bits), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(NorlModuleLinkCount(Log(), "_OxaNorlGetFecCapabilities: ERROR: Failed to get PHY capabilities\n"), 1);
}

}  // namespace
}  // namespace norl_test
