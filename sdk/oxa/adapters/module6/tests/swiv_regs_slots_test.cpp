// The switch family's link, loopback, offload, RSS, VLAN-table, statistics
// and empty slots, through the adapter layer's public operations on a
// simulated PEP; and the mailbox set-up the operation sets end with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/swiv_regs.h"

namespace {

using swiv_regs_test::SwivRegsRig;

// Link status words (configuration offset 0x82: speed bits 0-3, width bits
// 4-9) and the speed bit the PEP reports.
struct SwivRegsLinkCase {
  std::uint16_t link_status;
  std::uint32_t speed_bit;
  OXA_STATUS status;
  std::uint8_t link_up;
};

class SwivRegsSlotsLink : public ::testing::TestWithParam<SwivRegsLinkCase> {};

// Negotiated speed and width together select one bit. Opening still succeeds on a link without a
// bit, and the state then reports it as down.
TEST_P(SwivRegsSlotsLink, NegotiatedPcieLinkGivesTheSpeedBitAndLinkState) {
  const SwivRegsLinkCase& c = GetParam();
  SwivRegsRig rig;
  rig.pci().config.Set16(0x82, c.link_status);
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // A leftover value, so that the failing cases show that the answer is set to 0 and not just
  // left.
  std::uint32_t speed = 0xDEAD;
  EXPECT_EQ(_OxaSwivGetLinkCapabilities(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetLinkCapabilities(rig.handle(), &speed), c.status);
  EXPECT_EQ(speed, c.speed_bit);
  OXA_LINK_STATE state{};
  // Succeeds even when the capability call above fails: a missing speed means link down here, not
  // an error.
  ASSERT_EQ(OxaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.Size, 36u);
  EXPECT_EQ(state.LinkEstablished, c.link_up);
  EXPECT_EQ(state.MediaAvailable, c.link_up);
  EXPECT_EQ(state.LinkSpeedDuplex, c.speed_bit);
  EXPECT_EQ(state.LoopbackMode, 0u);
}

// Equal bandwidth gives an equal bit: speed 1 at x2 and speed 2 at x1 are both 1024. The bits do
// not rise with bandwidth, since speed 1 goes 32, 1024, 2048 and then 128 from x1 to x8, so they
// must not be compared as numbers.
INSTANTIATE_TEST_SUITE_P(
    Links, SwivRegsSlotsLink,
    ::testing::Values(SwivRegsLinkCase{0x1011, 32, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1021, 1024, OXA_SUCCESS, 1},
                      SwivRegsLinkCase{0x1041, 2048, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1081, 128, OXA_SUCCESS, 1},
                      SwivRegsLinkCase{0x1012, 1024, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1022, 2048, OXA_SUCCESS, 1},
                      SwivRegsLinkCase{0x1042, 128, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1082, 4096, OXA_SUCCESS, 1},
                      SwivRegsLinkCase{0x1013, 2048, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1023, 128, OXA_SUCCESS, 1},
                      SwivRegsLinkCase{0x1043, 4096, OXA_SUCCESS, 1}, SwivRegsLinkCase{0x1083, 8192, OXA_SUCCESS, 1},
                      // x16, an untrained link and an unknown speed: no speed bit.
                      SwivRegsLinkCase{0x1103, 0, SWIV_OXA_NO_LINK_SPEED, 0},
                      SwivRegsLinkCase{0x0000, 0, SWIV_OXA_NO_LINK_SPEED, 0},
                      SwivRegsLinkCase{0x1044, 0, SWIV_OXA_NO_LINK_SPEED, 0},
                      SwivRegsLinkCase{0x1040, 0, SWIV_OXA_NO_LINK_SPEED, 0}));

TEST(SwivRegsSlotsLoopback, ResetLinkSetsAndClearsTheSwitchLoopback) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.Write(0x1, 0x30);  // other bits of register 1 stay
  OXA_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = SWIV_LOOPBACK_SWITCH;  // the speed is not checked in loopback
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS);
  // Loopback is bit 0x4, added to the 0x30 written above.
  EXPECT_EQ(rig.model().Bar0(0x1), 0x34u);
  EXPECT_TRUE(sim::SwivRegsSwitchLoopback(rig.model()));
  EXPECT_EQ(state.LoopbackMode, SWIV_LOOPBACK_SWITCH);
  // The mode is checked in three places: the returned state, the slot and the settings kept by the
  // adapter layer.
  std::uint32_t mode = 0;
  ASSERT_EQ(_OxaSwivGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, SWIV_LOOPBACK_SWITCH);
  OXA_LINK_SETTINGS kept{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &kept), OXA_SUCCESS);
  EXPECT_EQ(kept.LoopbackMode, SWIV_LOOPBACK_SWITCH);

  // Asking again for the mode in force changes nothing.
  rig.ClearLog();
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig.Log().find("Setting loopback mode to"), std::string::npos);

  settings.LoopbackMode = SWIV_LOOPBACK_NONE;
  // Leaving loopback goes through the speed check again, so a speed that the link supports is
  // needed here.
  settings.ForcedSpeedDuplex = 4096;  // the default link, 8 GT/s x4
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Bar0(0x1), 0x30u);
  EXPECT_EQ(state.LoopbackMode, SWIV_LOOPBACK_NONE);
  EXPECT_EQ(state.LinkSpeedDuplex, 4096u);
}

// The autoneg value picks the field that is checked: the advertised mask when 1, the forced speed
// when 0. The other one is ignored.
struct SwivRegsResetLinkCase {
  const char* name;
  std::uint32_t autoneg;
  std::uint32_t advertised;
  std::uint32_t forced;
  OXA_STATUS status;
  const char* log;
};

class SwivRegsSlotsResetLink : public ::testing::TestWithParam<SwivRegsResetLinkCase> {};

TEST_P(SwivRegsSlotsResetLink, SpeedsBeyondTheLinkAreRefusedAndLoopbackStaysOff) {
  const SwivRegsResetLinkCase& c = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.Write(0x1, 0x4);  // loopback on: only a successful reset turns it off
  OXA_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = SWIV_LOOPBACK_NONE;
  settings.AutoNegotiation = c.autoneg;
  settings.AdvertisedSpeedDuplex = c.advertised;
  settings.ForcedSpeedDuplex = c.forced;
  rig.ClearLog();
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), c.status);
  EXPECT_NE(rig.Log().find(c.log), std::string::npos);
  // A refused request must return before it touches register 1, which keeps the 0x4.
  EXPECT_EQ(rig.model().Bar0(0x1), c.status == OXA_SUCCESS ? 0u : 0x4u);
}

// The default link can do 4096 alone. The advertised 4096 | 8192 = 0x3000 is refused as a whole,
// although one of its bits is supported. 0xFFFF fills the field that is not in use; as a forced
// speed it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsSlotsResetLink,
    ::testing::Values(
        SwivRegsResetLinkCase{"Forced", 0, 0xFFFF, 4096, OXA_SUCCESS, "Forced link reset\n"},
        SwivRegsResetLinkCase{"ForcedNone", 0, 4096, 0xFFFF, OXA_INVALID_PARAMETER,
                              "Forcing an unsupported speed (0xFFFF)\n"},
        SwivRegsResetLinkCase{"ForcedTooFast", 0, 0xFFFF, 8192, OXA_INVALID_PARAMETER,
                              "Forcing an unsupported speed (0x2000)\n"},
        SwivRegsResetLinkCase{"Autoneg", 1, 4096, 0xFFFF, OXA_SUCCESS, "Autoneg link reset\n"},
        SwivRegsResetLinkCase{"AutonegTooFast", 1, 4096 | 8192, 0xFFFF, OXA_INVALID_PARAMETER,
                              "Unsupported autoneg speed settings 0x3000, adapter capabilities 0x1000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsSlotsLink, DefaultSettingsFollowAutonegotiation) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  OXA_LINK_SETTINGS s{};
  // Autonegotiation is an input; the values set below it are leftovers that the call must replace.
  s.AutoNegotiation = 1;
  s.LoopbackMode = 6;
  s.FlowControl = 3;
  _OxaSwivGetDefaultLinkSettings(rig.handle(), &s);
  EXPECT_EQ(s.Size, 36u);
  EXPECT_EQ(s.AdvertisedSpeedDuplex, 4096u);
  EXPECT_EQ(s.ForcedSpeedDuplex, 0xFFFFu);
  EXPECT_EQ(s.LoopbackMode, 0u);
  EXPECT_EQ(s.FlowControl, 0u);
  // The same record is used again, so the advertised 4096 from the first call must be replaced,
  // not only the forced speed filled in.
  s.AutoNegotiation = 0;
  _OxaSwivGetDefaultLinkSettings(rig.handle(), &s);
  EXPECT_EQ(s.AdvertisedSpeedDuplex, 0xFFFFu);
  EXPECT_EQ(s.ForcedSpeedDuplex, 4096u);
}

struct SwivRegsOffloadCase {
  const char* name;
  std::uint32_t from;
  std::uint32_t to;
  OXA_STATUS status;
  std::uint32_t rss_control;  // register 0x2100 afterwards
};

class SwivRegsSlotsOffload : public ::testing::TestWithParam<SwivRegsOffloadCase> {};

TEST_P(SwivRegsSlotsOffload, ModeChangesTouchOnlyTheRssRegisters) {
  const SwivRegsOffloadCase& c = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // This fills in the supported mask, so the extra bit can only be added after it.
  ASSERT_EQ(_OxaSwivSetupSupportedOffloads(rig.handle()), OXA_SUCCESS);
  // Let a segmentation bit the family lacks reach it past the adapter layer.
  OxaGetAdapterStructure(rig.handle())->SupportedOffloads |= 0x20000;
  if (c.from != 0) ASSERT_EQ(OxaSetOffloadMode(rig.handle(), c.from), OXA_SUCCESS);
  // Written after the starting mode is in place, whose own RSS set-up would overwrite it. 0x55
  // then survives only if the change leaves RSS alone.
  rig.Write(0x2100, 0x55);
  EXPECT_EQ(OxaSetOffloadMode(rig.handle(), c.to), c.status);
  EXPECT_EQ(rig.Read(0x2100), c.rss_control);
}

// Only a change of bit 0x1000000 writes 0x2100: on gives 0x33, off gives 0, also when another
// offload is switched on in the same call.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsSlotsOffload,
    ::testing::Values(SwivRegsOffloadCase{"ChecksumOn", 0, 0x4, OXA_SUCCESS, 0x55},
                      SwivRegsOffloadCase{"ChecksumOff", 0x4, 0, OXA_SUCCESS, 0x55},
                      SwivRegsOffloadCase{"Unsupported", 0, 0x20000, SWIV_OXA_FEATURE_UNSUPPORTED, 0x55},
                      SwivRegsOffloadCase{"RssOn", 0, 0x1000000, OXA_SUCCESS, 0x33},
                      SwivRegsOffloadCase{"RssOff", 0x1000000, 0, OXA_SUCCESS, 0},
                      SwivRegsOffloadCase{"RssOffChecksumOn", 0x1000000, 0x10, OXA_SUCCESS, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsSlotsRss, EnableProgramsKeyDecodersAndAnIdentityTable) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivEnableRss(rig.handle(), TRUE), OXA_SUCCESS);
  // 7 from bit 24 up selects 2^7 = 128 table entries, the size reported below.
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.Read(0x38 + i), 0x07000000u) << i;
  EXPECT_EQ(rig.Read(0x800), 0xDA565A6Du);
  EXPECT_EQ(rig.Read(0x809), 0xFA01ACBEu);
  EXPECT_EQ(rig.Read(0x2100), 0x33u);
  // Four entries share a register, lowest in the low byte: register 5 holds entries 20 to 23, 0x14
  // to 0x17. Index 134 further down falls in register 33, which wraps to 1, byte 2, hence 6.
  EXPECT_EQ(rig.Read(0x1000 + 5), 0x17161514u);
  for (std::uint32_t k : {0u, 1u, 2u, 3u, 77u, 127u}) EXPECT_EQ(OxaGetRssLookupTableEntry(rig.handle(), k), k) << k;
  // Indexes wrap over the 32 table registers.
  EXPECT_EQ(OxaGetRssLookupTableEntry(rig.handle(), 128 + 6), 6u);
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(OxaGetRssHwSpecs(rig.handle(), &a, &b), OXA_SUCCESS);
  EXPECT_EQ(a, 128u);
  EXPECT_EQ(b, 128u);
}

TEST(SwivRegsSlotsOffload, SupportedMaskAndBit17) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivSetupSupportedOffloads(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaGetAdapterStructure(rig.handle())->SupportedOffloads, 0x010020DDu);
  // The answer follows the record's mask: 0x010020DD lacks 0x20000, and adding the bit there is
  // enough to turn it.
  EXPECT_EQ(_OxaSwivIsOffloadBit17Supported(rig.handle()), FALSE);
  OxaGetAdapterStructure(rig.handle())->SupportedOffloads |= 0x20000;
  EXPECT_EQ(_OxaSwivIsOffloadBit17Supported(rig.handle()), TRUE);
}

// The slot compares the caller's record with the one stored in the adapter and then replaces it.
// Packet type and payload length are stored but do not count as a change; the segment size does.
TEST(SwivRegsSlotsTxOffload, ContextChangesOnlyWhenMoreThanPerPacketFieldsDiffer) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  SWIV_TX_OFFLOAD_RECORD r{};
  r.PacketType = 0x10;
  r.MacHeaderLength = 14;
  r.IpHeaderLength = 20;
  r.L4HeaderLength = 20;
  r.SegmentSize = 1448;
  ASSERT_EQ(_OxaSwivSetupTxOffloadContext(rig.handle(), &r), OXA_SUCCESS);
  SWIV_TX_OFFLOAD_RECORD stored{};
  std::memcpy(&stored, record->TxOffloadParameters, sizeof stored);
  EXPECT_EQ(stored.ContextChanged, 1);  // differs from the empty record
  // Same headers, another packet type and payload: no new context.
  r.PacketType = 0x20;
  r.PayloadLength = 99;
  ASSERT_EQ(_OxaSwivSetupTxOffloadContext(rig.handle(), &r), OXA_SUCCESS);
  std::memcpy(&stored, record->TxOffloadParameters, sizeof stored);
  // The flag is worked out afresh for each call; the 1 from before must not stay.
  EXPECT_EQ(stored.ContextChanged, 0);
  EXPECT_EQ(stored.PacketType, 0x20);
  EXPECT_EQ(stored.PayloadLength, 99);
  r.SegmentSize = 9000;
  ASSERT_EQ(_OxaSwivSetupTxOffloadContext(rig.handle(), &r), OXA_SUCCESS);
  std::memcpy(&stored, record->TxOffloadParameters, sizeof stored);
  EXPECT_EQ(stored.ContextChanged, 1);
}

struct SwivRegsDescriptorCase {
  const char* name;
  std::uint32_t enabled;
  std::uint16_t packet_type;
  // MAC, IP and L4 header lengths, in that order.
  std::uint16_t headers[3];
  std::uint32_t segment;
  std::uint32_t result;
  std::uint8_t bytes[4];  // descriptor bytes 12-15 afterwards
};

class SwivRegsSlotsDescriptor : public ::testing::TestWithParam<SwivRegsDescriptorCase> {};

// With no offload for the packet type the result depends on RSS: 0 when bit 0x1000000 is enabled,
// 1 when it is not, and the descriptor is unchanged in both cases.
TEST_P(SwivRegsSlotsDescriptor, OffloadBitsOfTheTransmitDescriptor) {
  const SwivRegsDescriptorCase& c = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  // Set directly, so the mode switch and its register writes stay out of this test.
  record->EnabledOffloads = c.enabled;
  SWIV_TX_OFFLOAD_RECORD r{};
  r.PacketType = c.packet_type;
  r.MacHeaderLength = c.headers[0];
  r.IpHeaderLength = c.headers[1];
  r.L4HeaderLength = c.headers[2];
  r.SegmentSize = c.segment;
  std::memcpy(record->TxOffloadParameters, &r, sizeof r);
  std::uint8_t descriptor[16] = {};
  // Byte 15 already holds a bit that the call must keep, so flags have to be added, not assigned.
  descriptor[15] = 0x01;
  EXPECT_EQ(_OxaSwivSetupTxOffloadInDescriptor(rig.handle(), 0, descriptor), c.result);
  EXPECT_EQ(std::memcmp(descriptor + 12, c.bytes, 4), 0)
      << int(descriptor[12]) << " " << int(descriptor[13]) << " " << int(descriptor[14]) << " " << int(descriptor[15]);
  EXPECT_EQ(_OxaSwivSetupTxOffloadInDescriptor(rig.handle(), 0, nullptr), 1u);
}

// Segmentation puts the segment size in bytes 12 and 13, low byte first, and the header sum in
// byte 14: 1448 = 0x05A8 gives A8 05, and 14 + 20 + 20 = 54. It adds 0x0C to byte 15, a checksum
// adds 0x04. Headers may total 168 but not 169, and the segment must exceed 64; a refusal returns
// 1 and leaves the bytes alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsSlotsDescriptor,
    ::testing::Values(
        SwivRegsDescriptorCase{"Segmentation", 0x2000, 0x10, {14, 20, 20}, 1448, 0, {0xA8, 0x05, 54, 0x0D}},
        SwivRegsDescriptorCase{"HeadersTooLong", 0x2000, 0x10, {14, 100, 55}, 1448, 1, {0, 0, 0, 0x01}},
        SwivRegsDescriptorCase{"HeadersAtLimit", 0x2000, 0x10, {14, 100, 54}, 65, 0, {65, 0, 168, 0x0D}},
        SwivRegsDescriptorCase{"SegmentTooSmall", 0x2000, 0x10, {14, 20, 20}, 64, 1, {0, 0, 0, 0x01}},
        SwivRegsDescriptorCase{"TcpChecksum", 0x4, 0x10, {14, 20, 20}, 0, 0, {0, 0, 0, 0x05}},
        SwivRegsDescriptorCase{"UdpChecksum", 0x8, 0x20, {14, 20, 8}, 0, 0, {0, 0, 0, 0x05}},
        SwivRegsDescriptorCase{"IpChecksum", 0x1, 0x2, {14, 20, 0}, 0, 0, {0, 0, 0, 0x05}},
        SwivRegsDescriptorCase{"NothingWithRss", 0x1000000, 0x10, {14, 20, 20}, 0, 0, {0, 0, 0, 0x01}},
        SwivRegsDescriptorCase{"NothingWithoutRss", 0x8, 0x10, {14, 20, 20}, 0, 1, {0, 0, 0, 0x01}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsSlotsVlan, FilteringEnablesAllButTwoWordsAndIsReadBack) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // Switching filtering off is refused, and the table stays empty until the call with TRUE.
  EXPECT_EQ(OxaEnableVlanFiltering(rig.handle(), FALSE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.Read(0x14000), 0u);
  EXPECT_EQ(OxaEnableVlanFiltering(rig.handle(), TRUE), OXA_SUCCESS);
  // Id 4096 would fall in word 128, register 0x14080; with ones there a missing range check would
  // answer TRUE.
  rig.Write(0x14080, 0xFFFFFFFF);  // the next VSI's table: not VLAN 4096
  for (std::uint32_t id : {0u, 31u, 64u, 100u, 4063u}) EXPECT_EQ(OxaSetVlanFilterTableEntry(rig.handle(), id), TRUE) << id;
  // Words 1 and 127 stay zero, which are ids 32 to 63 and 4064 to 4095.
  for (std::uint32_t id : {32u, 63u, 4064u, 4095u, 4096u}) EXPECT_EQ(OxaSetVlanFilterTableEntry(rig.handle(), id), FALSE) << id;
  // The slot only reads: the table is as filtering left it.
  EXPECT_EQ(rig.Read(0x14001), 0u);
  EXPECT_EQ(rig.Read(0x14002), 0xFFFFFFFFu);
  rig.ClearLog();
  (void)OxaSetVlanFilterTableEntry(rig.handle(), 100);
  EXPECT_NE(rig.Log().find("Checking if Vlan: 100 is enabled: TRUE\n"), std::string::npos);
}

TEST(SwivRegsSlotsStats, SmallBufferIsRefusedUntouched) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  std::vector<std::uint8_t> buffer(SWIV_STATS_SIZE, 0xEE);
  // One byte short is already refused; the fill pattern would show a partial copy.
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), buffer.data(), SWIV_STATS_SIZE - 1), 0xC86A0002u);
  for (std::uint8_t b : buffer) ASSERT_EQ(b, 0xEE);
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), buffer.data(), SWIV_STATS_SIZE), OXA_SUCCESS);
}

// The counters record as the statistics slot hands it out.
swiv_counters SwivRegsStats(const SwivRegsRig& rig) {
  swiv_counters out{};
  // A gtest ASSERT needs a void function, so a failure here is only recorded and the caller goes
  // on with whatever out holds.
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), &out, sizeof out), OXA_SUCCESS);
  return out;
}

TEST(SwivRegsSlotsStats, CountersAccumulateFromTheFirstUpdateOn) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // Traffic from before the first read: it must go into the base and not be reported.
  sim::SwivRegsCountTransmit(rig.model(), 3, 5, 3000);
  sim::SwivRegsCountGlobal(rig.model(), 2, 11);
  // The first update takes the counters as its base.
  swiv_counters s = SwivRegsStats(rig);
  EXPECT_EQ(s.q[3].tx_packets.count, 0u);
  EXPECT_EQ(s.global[2].count, 0u);
  sim::SwivRegsCountTransmit(rig.model(), 3, 2, 128);
  // Queue 127 is the last one when max_queues is 128.
  sim::SwivRegsCountReceive(rig.model(), 127, 4, 256);
  sim::SwivRegsCountGlobal(rig.model(), 2, 7);
  sim::SwivRegsCountGlobal(rig.model(), 7, 1);
  s = SwivRegsStats(rig);
  EXPECT_EQ(s.q[3].tx_packets.count, 2u);
  EXPECT_EQ(s.q[3].tx_bytes.count, 128u);
  EXPECT_EQ(s.q[127].rx_packets.count, 4u);
  EXPECT_EQ(s.q[127].rx_bytes.count, 256u);
  EXPECT_EQ(s.global[2].count, 7u);
  EXPECT_EQ(s.global[7].count, 1u);
  EXPECT_EQ(s.global[0].count, 0u);
  // A new owner of queue 0 rebases the global counters.
  rig.Write(0x8007, 0x12);
  // The update that notices the new owner only takes a new base, so these 5 are not added and the
  // total stays 7. The next 5 count from that base, 7 + 5 = 12.
  sim::SwivRegsCountGlobal(rig.model(), 2, 5);
  s = SwivRegsStats(rig);
  EXPECT_EQ(s.global[2].count, 7u);
  sim::SwivRegsCountGlobal(rig.model(), 2, 5);
  s = SwivRegsStats(rig);
  EXPECT_EQ(s.global[2].count, 12u);
  EXPECT_TRUE(rig.model().regs_state().misuse.empty());
}

TEST(SwivRegsSlotsStats, CountersNearTheirWrapKeepCounting) {
  SwivRegsRig rig(nlohmann::json{{"counters_near_wrap", true}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // High and low word make 0xFFFFFFFFFFF0, 0x10 short of a 48-bit wrap. Adding 0x20 leaves 0x10 in
  // the registers, and only a difference taken modulo 2^48 gives 0x20 again.
  EXPECT_EQ(rig.Read(0x800B), 0xFFFFu);
  EXPECT_EQ(rig.Read(0x800A), 0xFFFFFFF0u);
  (void)SwivRegsStats(rig);
  sim::SwivRegsCountTransmit(rig.model(), 0, 0x20, 0x20);  // both wrap
  sim::SwivRegsCountReceive(rig.model(), 9, 0x11, 0x30);
  sim::SwivRegsCountGlobal(rig.model(), 1, 0x18);
  EXPECT_EQ(rig.Read(0x800B), 0u);
  EXPECT_EQ(rig.Read(0x800A), 0x10u);
  const swiv_counters s = SwivRegsStats(rig);
  EXPECT_EQ(s.q[0].tx_packets.count, 0x20u);
  EXPECT_EQ(s.q[0].tx_bytes.count, 0x20u);
  EXPECT_EQ(s.q[9].rx_packets.count, 0x11u);
  EXPECT_EQ(s.q[9].rx_bytes.count, 0x30u);
  EXPECT_EQ(s.global[1].count, 0x18u);
}

TEST(SwivRegsSlotsStats, ClearForgetsCountsAndRebases) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  (void)SwivRegsStats(rig);
  sim::SwivRegsCountTransmit(rig.model(), 1, 9, 900);
  ASSERT_EQ(SwivRegsStats(rig).q[1].tx_packets.count, 9u);
  // Counted but not read before the clear: the clear must also move the base past these 4, or they
  // would show up in the next update.
  sim::SwivRegsCountTransmit(rig.model(), 1, 4, 400);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  swiv_counters s = SwivRegsStats(rig);
  EXPECT_EQ(s.q[1].tx_packets.count, 0u);
  EXPECT_EQ(s.q[1].tx_bytes.count, 0u);
  sim::SwivRegsCountTransmit(rig.model(), 1, 3, 300);
  s = SwivRegsStats(rig);
  EXPECT_EQ(s.q[1].tx_packets.count, 3u);
  EXPECT_EQ(s.q[1].tx_bytes.count, 300u);
}

TEST(SwivRegsSlotsStats, HostWritesToCountersAreMisuseAndChangeNothing) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  sim::SwivRegsCountTransmit(rig.model(), 2, 1, 64);
  // Offset 0x40 * 2 reaches queue 2, whose one packet must survive the write.
  rig.Write(0x8009 + 0x40 * 2, 0);
  rig.Write(0x400C, 7);  // queue 0's receive bytes
  rig.Write(0x3800, 5);
  rig.Write(0x13000, 0);
  EXPECT_EQ(rig.Read(0x8009 + 0x40 * 2), 1u);
  EXPECT_EQ(rig.Read(0x3800), 0u);
  EXPECT_EQ(rig.Read(0x400C), 0u);
  // One entry for each of the four writes above.
  EXPECT_EQ(rig.model().regs_state().misuse.size(), 4u);
}

struct SwivRegsEmptyCase {
  const char* name;
  // A plain function pointer; the lambdas in the table capture nothing and convert to it.
  OXA_STATUS (*call)(OXA_ADAPTER_HANDLE);
  OXA_STATUS status;
  const char* log;
};

class SwivRegsSlotsEmpty : public ::testing::TestWithParam<SwivRegsEmptyCase> {};

TEST_P(SwivRegsSlotsEmpty, AnswerAndLogLine) {
  const SwivRegsEmptyCase& c = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.ClearLog();
  EXPECT_EQ(c.call(rig.handle()), c.status);
  EXPECT_NE(rig.Log().find(c.log), std::string::npos);
}

// An empty slot need not report failure: promiscuous mode logs its line and returns success, so
// the status alone does not show that the slot is empty.
INSTANTIATE_TEST_SUITE_P(
    Slots, SwivRegsSlotsEmpty,
    ::testing::Values(
        SwivRegsEmptyCase{"ResetPhy", [](OXA_ADAPTER_HANDLE h) { return OxaResetPhy(h); }, 0xC86A0003,
                          "Entering =EMPTY= _OxaSwivResetPhy\n"},
        SwivRegsEmptyCase{"SetInterrupts", [](OXA_ADAPTER_HANDLE h) { return OxaSetInterrupts(h, TRUE); }, 0xC86A0003,
                          "Entering =EMPTY= _OxaSwivSetInterrupts\n"},
        SwivRegsEmptyCase{"GetPhyId",
                          [](OXA_ADAPTER_HANDLE h) {
                            std::uint32_t id = 0;
                            return OxaGetPhyId(h, &id);
                          },
                          0xC86A0003, "Entering =EMPTY= _OxaSwivGetPhyId\n"},
        SwivRegsEmptyCase{"SetPromiscuousMode", [](OXA_ADAPTER_HANDLE h) { return OxaSetPromiscuousMode(h, 1); },
                          OXA_SUCCESS, "Entering =EMPTY= _OxaSwivSetPromiscuousMode\n"},
        SwivRegsEmptyCase{"SetStoreBadPacket", [](OXA_ADAPTER_HANDLE h) { return _OxaSwivSetStoreBadPacket(h, TRUE); },
                          0xC86A0003, "Entering ***EMPTY*** _OxaSwivSetStoreBadPacket\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsSlotsMisc, FixedAnswers) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(OxaGetInterruptCauseMask(rig.handle()), 0xFFFFFFFFu);
  EXPECT_EQ(OxaIsLinkStatusChanged(rig.handle()), FALSE);
  EXPECT_EQ(OxaGetMediaType(rig.handle()), 0u);
  const std::uint32_t copper = OxaGetLinkMode(rig.handle());
  EXPECT_EQ(copper, 2u);
  EXPECT_EQ(OxaSetLinkMode(rig.handle(), copper), OXA_SUCCESS);
  std::uint32_t modes[1] = {};
  // Room in the array on entry, number of modes on return.
  std::uint32_t count = 1;
  ASSERT_EQ(OxaGetSupportedLinkModes(rig.handle(), modes, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(modes[0], copper);
  // The adapter layer passes on listed modes only; the slot refuses the rest.
  rig.ClearLog();
  EXPECT_EQ(_OxaSwivSetLinkMode(rig.handle(), 3), OXA_INVALID_PARAMETER);
  EXPECT_NE(rig.Log().find("_OxaSwivSetLinkMode: ERROR: unsupported link mode: 3\n"), std::string::npos);
}

TEST(SwivRegsSlotsFlash, InformationSlotsAnswerFromTheAdaptersRecord) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  // Filled in by the test, so matching answers show that the slots read the record.
  record->FlashInfo.JedecId = 0x1234;
  record->FlashInfo.FlashSize = 0x200000;
  std::uint32_t size = 0;
  const char* name = nullptr;
  // Both slots pass on the status of this lookup, so the test takes it from there and holds
  // whether the part is known or not. The size is filled in either way.
  const OXA_STATUS unknown = OxaGetFlashPartNameById(0x1234, &name);
  EXPECT_EQ(_OxaSwivGetFlashSize(rig.handle(), &size), unknown);
  EXPECT_EQ(size, 0x200000u);
  OXA_FLASH_INFO info{};
  EXPECT_EQ(_OxaSwivGetFlashInfoStructure(rig.handle(), &info), unknown);
  EXPECT_EQ(info.JedecId, 0x1234);
  EXPECT_EQ(info.FlashSize, 0x200000u);
  EXPECT_EQ(_OxaSwivGetFlashSize(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
}

TEST(SwivRegsSlotsOffload, DefaultOffloadValueFollowsTheSegmentationBit) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  // A marker that survives the first call, as the supported mask still lacks the segmentation bit.
  record->OffloadValue = 0x77;
  _OxaSwivSetDefaultOffloadValue(rig.handle());  // nothing supported yet
  EXPECT_EQ(record->OffloadValue, 0x77u);
  ASSERT_EQ(_OxaSwivSetupSupportedOffloads(rig.handle()), OXA_SUCCESS);
  _OxaSwivSetDefaultOffloadValue(rig.handle());
  EXPECT_EQ(record->OffloadValue, OXA_DEFAULT_OFFLOAD_VALUE);
}

// Handler tables a mailbox takes (a null table too) and the ones it refuses.
std::int32_t SwivRegsHandler(swiv_hw*, std::uint32_t**, swiv_mailbox*) { return 0; }

TEST(SwivRegsMbx, HandlerTablesAreCheckedBeforeInstalling) {
  // Attribute ids must rise and may reach 31 at most; the END row closes the list.
  static const swiv_tlv_attr_rule good_rules[] = {{0, 3, 4}, {5, 1, 6}, {31, 2, 0}, {SWIV_TLV_RULES_END, 0, 0}};
  static const swiv_tlv_attr_rule high_id[] = {{0, 3, 4}, {32, 3, 4}, {SWIV_TLV_RULES_END, 0, 0}};
  // A repeated id breaks the rising order.
  static const swiv_tlv_attr_rule unordered[] = {{4, 3, 4}, {4, 3, 4}, {SWIV_TLV_RULES_END, 0, 0}};
  // Message ids rise too, and the END row needs a handler of its own, the catch-all for other
  // messages.
  const swiv_msg_handler good[] = {{0, nullptr, SwivRegsHandler},
                                   {2, good_rules, SwivRegsHandler},
                                   {0x201, nullptr, SwivRegsHandler},
                                   {SWIV_MSG_HANDLERS_END, nullptr, SwivRegsHandler}};
  // From here on each table breaks one rule and keeps the others, so a wrong answer points at that
  // rule.
  const swiv_msg_handler no_handler[] = {{1, nullptr, nullptr}, {SWIV_MSG_HANDLERS_END, nullptr, SwivRegsHandler}};
  const swiv_msg_handler no_catch_all[] = {{1, nullptr, SwivRegsHandler}, {SWIV_MSG_HANDLERS_END, nullptr, nullptr}};
  const swiv_msg_handler same_id[] = {{3, nullptr, SwivRegsHandler},
                                      {3, nullptr, SwivRegsHandler},
                                      {SWIV_MSG_HANDLERS_END, nullptr, SwivRegsHandler}};
  const swiv_msg_handler bad_rule_id[] = {{1, high_id, SwivRegsHandler}, {SWIV_MSG_HANDLERS_END, nullptr, SwivRegsHandler}};
  const swiv_msg_handler bad_rule_order[] = {{1, unordered, SwivRegsHandler},
                                             {SWIV_MSG_HANDLERS_END, nullptr, SwivRegsHandler}};
  EXPECT_EQ(swiv_mbx_validate_handlers(nullptr), 0);
  EXPECT_EQ(swiv_mbx_validate_handlers(good), 0);
  for (const swiv_msg_handler* bad : {no_handler, no_catch_all, same_id, bad_rule_id, bad_rule_order})
    EXPECT_EQ(swiv_mbx_validate_handlers(bad), SWIV_BAD_PARAMETER);

  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  // Checked first, so that the calls through the slot below are known to reach this function.
  ASSERT_EQ(hw->mbx.ops.register_handlers, &swiv_mbx_register_handlers);
  // The PF opens with its switch-manager table; a refused table leaves it.
  EXPECT_EQ(hw->mbx.handlers, swiv_pf_sm_handlers);
  EXPECT_EQ(hw->mbx.ops.register_handlers(&hw->mbx, same_id), SWIV_BAD_PARAMETER);
  EXPECT_EQ(hw->mbx.handlers, swiv_pf_sm_handlers);
  EXPECT_EQ(hw->mbx.ops.register_handlers(&hw->mbx, good), 0);
  EXPECT_EQ(hw->mbx.handlers, good);
  // The mailbox keeps the pointer, and good is local to this test, so the table is taken out
  // before the test ends.
  hw->mbx.handlers = nullptr;
}

TEST(SwivRegsMbx, PfOpensWithItsSwitchManagerMailboxClosed) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const swiv_mailbox& m = rig.hw()->mbx;
  EXPECT_EQ(m.control_reg, 0x18842u);
  EXPECT_EQ(m.window_reg, 0x18600u);
  EXPECT_EQ(m.window_len, 512);
  // Opening the adapter sets the mailbox up without connecting it.
  EXPECT_EQ(m.state, SWIV_MBX_STATE_CLOSED);
  EXPECT_EQ(m.timeout, 0u);
  EXPECT_EQ(m.retry_delay_us, 500u);
  EXPECT_EQ(m.max_size, 127);
  // Both rings share one buffer: 512 entries for sending, then 128 for receiving, so the second
  // must start where the first ends.
  EXPECT_EQ(m.tx.storage, m.buffer);
  EXPECT_EQ(m.tx.size, 512);
  EXPECT_EQ(m.rx.storage, m.buffer + 512);
  EXPECT_EQ(m.rx.size, 128);
}

TEST(SwivRegsMbx, PfVfMailboxRegistersByVfIndex) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_mailbox m{};
  // 63 is the last VF index. Its registers are 0x18800 + 63 = 0x1883F and 0x18000 + 0x3F0 =
  // 0x183F0; windows lie 16 apart although each is 8 long.
  EXPECT_EQ(swiv_pfvf_mbx_init(rig.hw(), &m, nullptr, 63), 0);
  EXPECT_EQ(m.control_reg, 0x18800u + 63);
  EXPECT_EQ(m.window_reg, 0x18000u + 16 * 63);
  EXPECT_EQ(m.window_len, 8);
  EXPECT_EQ(m.head, 1);
  EXPECT_EQ(m.tail, 1);
  EXPECT_EQ(m.local_seed, 0xFFFF);
  EXPECT_EQ(m.remote_seed, 0xFFFF);
  EXPECT_EQ(m.rx.size, 128);
  EXPECT_EQ(swiv_pfvf_mbx_init(rig.hw(), &m, nullptr, 64), SWIV_MBX_CLOSED);
  // A zeroed hw, which no open has set up, is refused like an index out of range.
  swiv_hw other{};
  EXPECT_EQ(swiv_pfvf_mbx_init(&other, &m, nullptr, 0), SWIV_MBX_CLOSED);
  // A table that fails the check is refused by both set-ups.
  const swiv_msg_handler no_catch_all[] = {{1, nullptr, SwivRegsHandler}, {SWIV_MSG_HANDLERS_END, nullptr, nullptr}};
  // A bad table gives SWIV_BAD_PARAMETER, while a bad index or a blank hw gives SWIV_MBX_CLOSED,
  // so the codes tell the two apart.
  EXPECT_EQ(swiv_pfvf_mbx_init(rig.hw(), &m, no_catch_all, 1), SWIV_BAD_PARAMETER);
  swiv_mailbox sm{};
  EXPECT_EQ(swiv_sm_mbx_init(rig.hw(), &sm, no_catch_all), SWIV_BAD_PARAMETER);
  // The check comes before the table is installed, so the zeroed mailbox still has none.
  EXPECT_EQ(sm.handlers, nullptr);
}

}  // namespace
