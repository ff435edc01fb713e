// The 40G module's counters, filters and default link settings on the
// simulated controller.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_link_rig.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::OpenRig;
using fjelk_test::Opcodes;

// Every slot starts as 0xDEAD, so a counter the call leaves unwritten shows up as a wrong value
// instead of a plausible 0. EXPECT is used because ASSERT cannot return from a function with a
// result.
std::vector<std::uint64_t> Statistics(ModuleRig& rig) {
  std::vector<std::uint64_t> counters(FJELK_STATISTICS_COUNTERS, 0xDEAD);
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), counters.data(), FJELK_STATISTICS_BYTES), OXA_SUCCESS);
  return counters;
}

// Each test gets its own rig and machine, so register values, faults and filters do not carry
// over.
class FjelkModuleStats : public ::testing::Test {
 protected:
  void SetUp() override { OpenRig(rig_); }
  void TearDown() override { rig_.Close(); }
  ModuleRig rig_{nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}};
};

// Frames from the wire with a bad FCS (the model counts them as CRC errors,
// and with bad-frame storing on also as received bytes and broadcasts).
void Inject(ModuleRig& rig, std::uint32_t count, std::size_t size) {
  // No FCS is computed: the last four bytes stay zero where the checksum belongs. The six leading
  // FF bytes make the destination broadcast.
  std::vector<std::uint8_t> frame(size, 0);
  for (std::size_t i = 0; i < 6; ++i) frame[i] = 0xFF;
  for (std::uint32_t i = 0; i < count; ++i) rig.model().datapath().InjectFromWire(frame);
}

// Counters count from the clear: a 32-bit port counter, a 64-bit pair and
// a VSI counter.
TEST_F(FjelkModuleStats, CountersAreRelativeToTheClear) {
  rig_.SetRegister(0x256BE0, 0x80000000u);  // store bad frames
  // Raises the raw registers before the clear. Without the snapshot the later checks would see 8
  // CRC errors instead of 5.
  Inject(rig_, 3, 100);
  ASSERT_EQ(OxaClearAdapterStatistics(rig_.handle()), OXA_SUCCESS);
  std::vector<std::uint64_t> counters = Statistics(rig_);
  EXPECT_EQ(counters[13], 0u);
  EXPECT_EQ(counters[0], 0u);
  EXPECT_EQ(counters[3], 0u);
  Inject(rig_, 5, 100);
  // These frames show only in counter 70: bytes stay at 5 x 100 = 500, and CRC errors and
  // broadcasts stay at 5.
  Inject(rig_, 2, 30);  // undersize
  counters = Statistics(rig_);
  EXPECT_EQ(counters[13], 5u);    // CRC errors (get statistics)
  EXPECT_EQ(counters[0], 500u);   // received bytes, a register pair (second group)
  EXPECT_EQ(counters[3], 5u);     // received broadcasts
  EXPECT_EQ(counters[70], 2u);    // undersize
  // Counters never written stay 0.
  for (std::uint32_t k : {5u, 11u, 12u, 68u, 79u, 82u, 89u, 100u}) EXPECT_EQ(counters[k], 0u) << k;
  // Matches the five CRC errors; the two undersize frames are not added.
  EXPECT_EQ(OxaGetHwStatFailures(rig_.handle()), 5u);
}

// A register below its snapshot (it wrapped after the clear) counts modulo
// its width: 32 bits alone, 64 bits as a pair.
TEST_F(FjelkModuleStats, WrappedRegisterCountsModuloItsWidth) {
  rig_.SetRegister(0x256BE0, 0x80000000u);
  Inject(rig_, 3, 100);
  std::uint64_t counter = 0xDEAD;
  // The register holds 3 and the snapshot is 0xFFFFFFF0, so the 32-bit difference is 3 + 16 = 19 =
  // 0x13. A second offset of 0 means there is no high half.
  _OxaFjelkReadStatisticsCounter(rig_.handle(), 0x300080, 0, &counter, 0xFFFFFFF0u);
  EXPECT_EQ(counter, 0x13u);
  // The pair holds 3 x 100 = 300 bytes, below the snapshot of 2^32, so the result wraps at 64 bits
  // to 0xFFFFFFFF0000012C.
  _OxaFjelkReadStatisticsCounter(rig_.handle(), 0x300000, 0x300004, &counter, 0x100000000ull);
  EXPECT_EQ(counter, 300u - 0x100000000ull);
  // No wrap here: 3 - 1 = 2.
  _OxaFjelkReadStatisticsCounter(rig_.handle(), 0x300080, 0, &counter, 1);
  EXPECT_EQ(counter, 2u);
}

TEST_F(FjelkModuleStats, UpdateRefreshesOnlyTheGroupsAsked) {
  ASSERT_EQ(OxaClearAdapterStatistics(rig_.handle()), OXA_SUCCESS);
  rig_.SetRegister(0x256BE0, 0x80000000u);
  Inject(rig_, 4, 100);
  // The stored counters are read directly, because getting the statistics would refresh them and
  // hide which group an update touched.
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(rig_.handle());
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(OxaUpdatePacketCounters(rig_.handle(), 1, 0), OXA_SUCCESS);
  // The register already holds 400 bytes by now, so 0 proves that the first flag alone does not
  // read this group.
  EXPECT_EQ(link->statistics[0], 0u);  // second group
  ASSERT_EQ(OxaUpdatePacketCounters(rig_.handle(), 0, 1), OXA_SUCCESS);
  EXPECT_EQ(link->statistics[0], 400u);
  EXPECT_EQ(link->statistics[13], 0u);  // only by get statistics
}

TEST_F(FjelkModuleStats, BufferLengthAndNullBuffer) {
  std::vector<std::uint8_t> buffer(FJELK_STATISTICS_BYTES, 0xAA);
  // One byte short is refused before anything is copied, so the 0xAA fill survives.
  EXPECT_EQ(OxaGetAdapterStatistics(rig_.handle(), buffer.data(), FJELK_STATISTICS_BYTES - 1), 0xC86A0002u);
  EXPECT_EQ(buffer[0], 0xAA);
  // The null buffer goes to the module's own function, which answers 1 rather than an
  // adapter-layer status.
  EXPECT_EQ(_OxaFjelkGetAdapterStatistics(rig_.handle(), nullptr, FJELK_STATISTICS_BYTES), 1u);
  EXPECT_EQ(OxaGetAdapterStatistics(rig_.handle(), buffer.data(), FJELK_STATISTICS_BYTES), OXA_SUCCESS);
}

// Promiscuous modes go broadcast, unicast, multicast; the first refusal ends it.
TEST_F(FjelkModuleStats, PromiscuousStepsInOrderAndStopAtTheFirstFailure) {
  // The opcode list also holds what the open sent, so only entries past this size are counted.
  std::size_t before = Opcodes(rig_).size();
  ASSERT_EQ(OxaSetPromiscuousMode(rig_.handle(), 0x7), OXA_SUCCESS) << rig_.Log();
  const std::vector<std::uint16_t> sent = Opcodes(rig_);
  EXPECT_EQ(std::count(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(), 0x0254), 3);
  sim::FjelkFault refuse;
  refuse.kind = sim::FjelkFault::Kind::kReturnCode;
  refuse.opcode = 0x0254;
  // Lets the first 0x0254 through and refuses the second: broadcast succeeds, unicast fails and
  // multicast is never sent, which gives the count of 2 below.
  refuse.skip = 1;
  refuse.return_code = 5;
  rig_.model().firmware().SetFaults({refuse});
  before = Opcodes(rig_).size();
  EXPECT_EQ(OxaSetPromiscuousMode(rig_.handle(), 0), 0xC86A0A02u);
  const std::vector<std::uint16_t> after = Opcodes(rig_);
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), 0x0254), 2);
  EXPECT_NE(rig_.Log().find("Failed to set/remove unicast filters"), std::string::npos);
}

// VLAN filtering installs 127 MAC/VLAN filters (VLANs 1-127) and removes
// them again before a second enable.
TEST_F(FjelkModuleStats, VlanFilteringInstallsAndReplaces127Filters) {
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig_.handle(), mac), OXA_SUCCESS);
  std::array<std::uint8_t, 6> address{};
  std::memcpy(address.data(), mac, 6);
  // The firmware model looks filters up by VSI, address and VLAN together, so the checks need the
  // main VSI's number.
  const std::uint16_t vsi = _OxaFjelkFamily(rig_.handle())->main_vsi.vsi_number;
  EXPECT_FALSE(OxaSetVlanFilterTableEntry(rig_.handle(), 5));
  ASSERT_EQ(OxaEnableVlanFiltering(rig_.handle(), TRUE), OXA_SUCCESS) << rig_.Log();
  // Both ends of the range are probed, and 128 just past it.
  EXPECT_TRUE(rig_.model().firmware().HasMacFilter(vsi, address, 1));
  EXPECT_TRUE(rig_.model().firmware().HasMacFilter(vsi, address, 127));
  EXPECT_FALSE(rig_.model().firmware().HasMacFilter(vsi, address, 128));
  EXPECT_TRUE(_OxaFjelkIsVlanIdEnabled(rig_.handle(), 127));
  EXPECT_FALSE(_OxaFjelkIsVlanIdEnabled(rig_.handle(), 128));
  const std::vector<std::uint16_t> before = Opcodes(rig_);
  ASSERT_EQ(OxaEnableVlanFiltering(rig_.handle(), TRUE), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = Opcodes(rig_);
  // The search starts after the first enable's commands. If no remove was sent, first_remove is
  // the end iterator and the comparison below fails.
  const auto first_remove = std::find(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(), 0x0251);
  const auto first_add = std::find(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(), 0x0250);
  EXPECT_LT(first_remove, first_add);
  ASSERT_EQ(OxaEnableVlanFiltering(rig_.handle(), FALSE), OXA_SUCCESS);
  EXPECT_FALSE(rig_.model().firmware().HasMacFilter(vsi, address, 1));
  EXPECT_FALSE(_OxaFjelkIsVlanIdEnabled(rig_.handle(), 1));
}

// Each device has its own scope, so the first rig is destroyed before the second sets the driver
// handle and log again.
TEST(FjelkModuleDefaults, DefaultLinkSettingsByDevice) {
  {
    ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_25G_B}});
    // Set before the open so that the firmware reports it from the start. It differs from the
    // second device's 0x03 only in bit 0x10, and AutoNegotiation follows that bit.
    rig.model().firmware().config().phy.abilities = 0x13;  // auto-negotiation
    OpenRig(rig);
    VOSK_LINK_SETTINGS settings = {};
    ASSERT_EQ(_OxaFjelkSetDefaultLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
    EXPECT_EQ(settings.Size, 36u);
    EXPECT_EQ(settings.Reserved[FJELK_LINK_SETTINGS_FEC_INDEX], 10u);
    EXPECT_EQ(settings.AutoNegotiation, 1u);
    EXPECT_EQ(settings.AdvertisedSpeedDuplex, settings.ForcedSpeedDuplex);
    rig.Close();
  }
  {
    ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
    rig.model().firmware().config().phy.abilities = 0x03;  // no auto-negotiation
    OpenRig(rig);
    VOSK_LINK_SETTINGS settings = {};
    ASSERT_EQ(_OxaFjelkSetDefaultLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
    EXPECT_EQ(settings.Reserved[FJELK_LINK_SETTINGS_FEC_INDEX], 1u);
    EXPECT_EQ(settings.AutoNegotiation, 0u);
    EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0x200u);
    // A slow platform advertises 32 and sends nothing.
    _OxaFjelkHw(rig.handle())->slow_platform = 1;
    // Taken just before the call, so an equal size afterwards means no command was sent. The
    // settings still hold 0x200 from the previous call, so the 32 must come from this one.
    const std::size_t before = Opcodes(rig).size();
    ASSERT_EQ(_OxaFjelkSetDefaultLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
    EXPECT_EQ(settings.AdvertisedSpeedDuplex, 32u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 128u);
    EXPECT_EQ(Opcodes(rig).size(), before);
    // Put back so that the release runs with the flag as it was in the first call.
    _OxaFjelkHw(rig.handle())->slow_platform = 0;
    rig.Close();
  }
}

}  // namespace
