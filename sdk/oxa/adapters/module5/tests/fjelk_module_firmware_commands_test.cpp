// The 40G module's commands that change firmware state, against the
// simulated controller's firmware: RSS key and lookup table, the own MAC
// filter, post-update, alternate RAM and its close (also at bring-up on a
// Flex10 board), UDP tunnels and the transmit/receive set-up.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/fjelk_firmware.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kPortToolFlags;

using fjelk_test::Model;

// Sends the module's state-changing commands to simulated firmware, then looks into the firmware
// model to see whether the state really changed. Refusals are arranged in the JSON before the rig
// is built, by pairing an opcode with the return code it should give, so the module meets them as
// ordinary firmware answers. Some commands are called directly after the open, while the Flex10
// and transmit/receive tests check work that the open does itself. Where a routine only logs its
// failure, the log text is the evidence.
nlohmann::json WithFault(std::uint16_t device_id, std::uint16_t opcode, std::uint16_t code) {
  nlohmann::json m = Model(device_id);
  m["faults"] = nlohmann::json::array({{{"kind", "return_code"}, {"opcode", opcode}, {"code", code}}});
  return m;
}

// The published RSS verification key (40 bytes).
constexpr std::array<std::uint8_t, 40> kSampleKey = {
    0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
    0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
    0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

TEST(FjelkFirmwareCommands, RssByFirmwareStoresTheKeyAndTableOfTheMainVsi) {
  ModuleRig rig(Model(FJELK_DEV_ID_ROSKIM_QSFP));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(rig.handle());
  ASSERT_EQ(_OxaFjelkSetupRssByAq(rig.handle()), OXA_SUCCESS) << rig.Log();
  // The module keeps the main VSI as a SEID, while the firmware model is asked by VSI number. The
  // two differ by 512, so SEID 515 would be VSI 3.
  const auto vsi = static_cast<std::uint16_t>(family->main_vsi_seid - 512);
  const std::vector<std::uint8_t>* key = rig.model().firmware().rss_key(vsi);
  ASSERT_NE(key, nullptr);
  // The stored key is longer than the sample: 40 bytes of sample key followed by 12 that must be
  // zero.
  ASSERT_EQ(key->size(), 52u);
  EXPECT_TRUE(std::equal(kSampleKey.begin(), kSampleKey.end(), key->begin()));
  EXPECT_TRUE(std::all_of(key->begin() + 40, key->end(), [](std::uint8_t b) { return b == 0; }));
  const std::vector<std::uint8_t>* lut = rig.model().firmware().rss_lut(true, vsi);
  ASSERT_NE(lut, nullptr);
  ASSERT_EQ(lut->size(), family->hw.dev_caps.rss_table_size);
  // The table spreads its entries in turn over queues 0 to 7, so entry 9 holds 1.
  for (std::size_t n = 0; n < lut->size(); ++n) ASSERT_EQ((*lut)[n], n % 8) << n;
}

TEST(FjelkFirmwareCommands, RssKeyRefusedByFirmwareIsAnAdminQueueFailure) {
  // Opcode 0x0B02 is the one that sets the RSS key, so the refusal hits the key step of the
  // set-up.
  ModuleRig rig(WithFault(FJELK_DEV_ID_ROSKIM_QSFP, 0x0B02, sim::kFjelkRcInvalid));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(_OxaFjelkSetupRssByAq(rig.handle()), 0xC86A0A02u);
  EXPECT_NE(rig.Log().find("ERROR: failed to setup RSS Key (SC"), std::string::npos);
  EXPECT_EQ(rig.model().firmware().rss_lut(true, 0), nullptr);
}

TEST(FjelkFirmwareCommands, OwnMacFilterIsRemovedOnce) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  const sim::FjelkFirmware& fw = rig.model().firmware();
  const auto mac = rig.model().firmware().config().mac;
  const auto vsi = static_cast<std::uint16_t>(_OxaFjelkFamily(rig.handle())->main_vsi_seid - 512);
  // The open has already installed this filter; without that the removal below would prove
  // nothing.
  ASSERT_TRUE(fw.HasMacFilter(vsi, mac, 0));
  _OxaFjelkRemoveMacSaDaFilter(rig.handle());
  EXPECT_FALSE(fw.HasMacFilter(vsi, mac, 0));
  // Has to be checked before the second removal, which logs this very text.
  EXPECT_EQ(rig.Log().find("ERROR: can't remove MAC/VLAN filter\n"), std::string::npos);
  // The filter is gone: the firmware refuses a second removal, which is only logged.
  _OxaFjelkRemoveMacSaDaFilter(rig.handle());
  EXPECT_NE(rig.Log().find("ERROR: can't remove MAC/VLAN filter\n"), std::string::npos);
}

// The fault code is an int so that -1 can stand outside the 16-bit range of return codes. It is
// narrowed only once a fault is known to be wanted.
struct PostUpdateCase {
  int fault_code;  // -1: none
  OXA_STATUS expected;
  std::uint32_t post_updates;
};

class FjelkPostUpdate : public ::testing::TestWithParam<PostUpdateCase> {};

TEST_P(FjelkPostUpdate, AnswerByFirmwareReturnCode) {
  const PostUpdateCase c = GetParam();
  ModuleRig rig(c.fault_code < 0 ? Model(FJELK_DEV_ID_DERVOSK_QSFP_A)
                                 : WithFault(FJELK_DEV_ID_DERVOSK_QSFP_A, 0x0720,
                                             static_cast<std::uint16_t>(c.fault_code)));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaOemPostUpdate(rig.handle()), c.expected);
  // The count tells a post-update that ran from one the firmware does not support, as the caller
  // gets OXA_SUCCESS for both.
  EXPECT_EQ(rig.model().firmware().post_updates(), c.post_updates);
}

INSTANTIATE_TEST_SUITE_P(Codes, FjelkPostUpdate,
                         ::testing::Values(PostUpdateCase{-1, OXA_SUCCESS, 1},
                                           // "Not supported" counts as done.
                                           PostUpdateCase{sim::kFjelkRcBadOpcode, OXA_SUCCESS, 0},
                                           PostUpdateCase{sim::kFjelkRcIo, 0xC86A0A02u, 0}));

TEST(FjelkFirmwareCommands, AltRamWordsAndBlocksReadBack) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetAltRamSize(h, &size), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkWriteAltRam32(h, 13, 0x80000001u), OXA_SUCCESS);
  std::uint32_t value = 0;
  ASSERT_EQ(_OxaFjelkReadAltRam32(h, 13, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x80000001u);
  std::uint32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Fills the last eight words, size - 8 to size - 1, so this is the highest block of this length
  // that fits.
  ASSERT_EQ(_OxaFjelkWriteAltRam(h, size - 8, 8, block), OXA_SUCCESS);
  std::uint32_t back[8] = {};
  ASSERT_EQ(_OxaFjelkReadAltRam(h, size - 8, 8, back), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(block, back, sizeof block), 0);
  // Read from the firmware model, so a write and a read that were both off by the same offset
  // would not pass.
  EXPECT_EQ(rig.model().firmware().alt_ram(size - 1), 8u);
  // Past the end of the alternate RAM.
  EXPECT_EQ(_OxaFjelkReadAltRam32(h, size, &value), 0xC86A2040u);
  // Valid indexes end at size - 1. Writes past the end have their own code, one above that of
  // reads.
  EXPECT_EQ(_OxaFjelkWriteAltRam32(h, size, 1), 0xC86A2041u);
  // The start is valid, but eight words from size - 4 run four past the end, so the whole range
  // has to be checked and not just its first word.
  EXPECT_EQ(_OxaFjelkReadAltRam(h, size - 4, 8, back), 0xC86A2040u);
}

TEST(FjelkFirmwareCommands, ClosingAnUnchangedAltRamConfigurationNeedsNoReset) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  // The return value also carries the need for a reset, so plain OXA_SUCCESS here means that none
  // is called for.
  EXPECT_EQ(_OxaFjelkCloseAltRamConfiguration(rig.handle()), OXA_SUCCESS);
  EXPECT_FALSE(rig.model().firmware().alt_ram_open());
}

// A Flex10 board whose firmware reports the alternate RAM configuration
// still open (capability 0x00F1: enabled, mode 1, status bit 0).
nlohmann::json Flex10Model() {
  nlohmann::json m = Model(FJELK_DEV_ID_DERVOSK_FLEX10_A);
  nlohmann::json caps = nlohmann::json::array();
  // The defaults are copied first because the key holds a whole list; with the new entry alone the
  // model would lose its other capabilities.
  for (const sim::FjelkCapability& c : sim::FjelkDefaultDeviceCapabilities())
    caps.push_back({c.id, c.major, c.minor, c.number, c.logical, c.physical});
  // The fields follow the order used in the loop: id, major, minor, number, logical, physical. The
  // last three, all 1, are the enabled flag, the mode and the status word with bit 0 set.
  caps.push_back({0x00F1, 1, 0, 1, 1, 1});
  m["device_capabilities"] = caps;
  return m;
}

TEST(FjelkFirmwareCommands, Flex10BringUpClosesTheOpenAltRamConfiguration) {
  ModuleRig rig(Flex10Model());
  // Checked before the open, so that the closed state seen afterwards must be the work of the
  // bring-up.
  ASSERT_TRUE(rig.model().firmware().alt_ram_open());
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_FALSE(rig.model().firmware().alt_ram_open());
  // The module's cached capability has to be cleared along with the firmware's state, or later
  // code would still take the configuration for open.
  EXPECT_EQ(_OxaFjelkHw(rig.handle())->dev_caps.flex10_status & 1, 0u);
  EXPECT_NE(rig.Log().find("Entering _OxaFjelkCloseAltRamConfiguration."), std::string::npos);
}

TEST(FjelkFirmwareCommands, Flex10BringUpFailsWhenTheCloseIsRefused) {
  // WithFault() starts from the plain model and would lack the open configuration, so the fault is
  // added to the Flex10 model by hand.
  nlohmann::json m = Flex10Model();
  m["faults"] = nlohmann::json::array({{{"kind", "return_code"}, {"opcode", 0x0904}, {"code", sim::kFjelkRcIo}}});
  ModuleRig rig(m);
  // A refused close is not just logged: it fails the whole open, and the firmware keeps the
  // configuration open.
  EXPECT_EQ(rig.Open(kPortToolFlags), 0xC86A2002u);
  EXPECT_NE(rig.Log().find("Can't finish AltRAM configuration.\n"), std::string::npos);
  EXPECT_TRUE(rig.model().firmware().alt_ram_open());
}

TEST(FjelkFirmwareCommands, Flex10DeviceWithClosedConfigurationSendsNoClose) {
  // The same device id as in Flex10Model() but without the added capability, so the reported
  // status decides on the close and not the id alone.
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_FLEX10_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.Log().find("Entering _OxaFjelkCloseAltRamConfiguration."), std::string::npos);
}

TEST(FjelkFirmwareCommands, UdpTunnelsTakeFreeFilterIndexes) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_HANDLE h = rig.handle();
  const sim::FjelkFirmware& fw = rig.model().firmware();
  // Both start at 0xFF so that an index left unwritten is noticed: two untouched values would be
  // equal and fail the comparison below.
  std::uint8_t first = 0xFF, second = 0xFF;
  ASSERT_EQ(_OxaFjelkAddUdpTunnel(h, 4789, 0, &first), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkAddUdpTunnel(h, 6081, 1, &second), OXA_SUCCESS);
  EXPECT_NE(first, second);
  EXPECT_EQ(fw.udp_tunnel_port(first), 4789);
  EXPECT_EQ(fw.udp_tunnel_port(second), 6081);
  std::uint8_t again = 0xFF;
  // A port can be added only once. The repeat is refused even though other filter indexes may be
  // free.
  EXPECT_EQ(_OxaFjelkAddUdpTunnel(h, 4789, 0, &again), 0xC86A0006u);
  // Removal goes by the filter index handed out by the add, not by the port, so callers have to
  // keep that index.
  ASSERT_EQ(_OxaFjelkDelUdpTunnel(h, first), OXA_SUCCESS);
  EXPECT_FALSE(fw.udp_tunnel_port(first).has_value());
  // The index is already free, so a second removal fails, with the same code as the duplicate add.
  EXPECT_EQ(_OxaFjelkDelUdpTunnel(h, first), 0xC86A0006u);
  // The freed index is taken again.
  ASSERT_EQ(_OxaFjelkAddUdpTunnel(h, 4790, 0, &again), OXA_SUCCESS);
  EXPECT_EQ(again, first);
}

TEST(FjelkFirmwareCommands, TxRxSetUpReadsTheQueueIndexAndStopsLldpOnRoskim) {
  ModuleRig rig(Model(FJELK_DEV_ID_ROSKIM_QSFP));
  // All ones before the open, so any bit the set-up clears stands out afterwards.
  rig.SetRegister(0xBE480, 0xFFFFFFFFu);
  ASSERT_EQ(rig.Open(0xF1001000u), OXA_SUCCESS) << rig.Log();
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(rig.handle());
  // The queue index sits in the eleven bits from bit 2 up. A register value of 0x104 gives 65, and
  // on port 1 the module would keep 64.
  const std::uint32_t bits = (rig.Register(0xBE494) >> 2) & 0x7FF;
  EXPECT_EQ(family->queue_index, bits - family->hw.port);
  // Only bit 13 (0x2000) is cleared; the other bits must survive, so the register has to be read,
  // changed and written back.
  EXPECT_EQ(rig.Register(0xBE480), 0xFFFFDFFFu);
  EXPECT_FALSE(rig.model().firmware().lldp_agent_running());
  EXPECT_EQ(rig.Log().find("ERROR: disable LLDP agent failed\n"), std::string::npos);
  // The open's cached loopback word (0xFFFF) has bit 9 set.
  EXPECT_EQ(family->alt_mac_loopback, 1u);
}

TEST(FjelkFirmwareCommands, TxRxSetUpLeavesLldpRunningOnDervosk) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  // The same open flags as in the Roskim test, so the device is what decides whether the LLDP
  // agent is stopped.
  ASSERT_EQ(rig.Open(0xF1001000u), OXA_SUCCESS) << rig.Log();
  EXPECT_TRUE(rig.model().firmware().lldp_agent_running());
}

}  // namespace
