// The receive filter and flow-control storage of the 10G model: address
// rules of the receive-address table, what the filters accept, the VLAN pool
// decoding and the link partner's registers, reached through BAR 0 as
// software reaches them.
#include <gtest/gtest.h>

#include <array>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

using Mac = std::array<std::uint8_t, 6>;

// Byte 0 of the address goes in the lowest byte of the first dword, so 02:00:00:00:00:01 is
// written as 0x00000002 and then, when valid, 0x80000100. m[3] is widened to unsigned before its
// shift because a byte of 0x80 or more shifted by 24 would not fit a signed int.
void Program(VarnBench& b, std::uint32_t low_offset, const Mac& m, bool valid) {
  b.Wr(low_offset, static_cast<std::uint32_t>(m[0] | m[1] << 8 | m[2] << 16) | std::uint32_t{m[3]} << 24);
  b.Wr(low_offset + 4, static_cast<std::uint32_t>(m[4] | m[5] << 8) | (valid ? 0x80000000u : 0u));
}

TEST(VarnTables, EntriesUpToFifteenShowThroughTheSecondBlock) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  VarnTables& t = b.model().tables();
  EXPECT_EQ(t.receive_address_count(), 128u);
  const Mac a = {0x02, 0, 0, 0, 0, 0x01}, c = {0x02, 0, 0, 0, 0, 0x10};
  // Entry 1 written through its alias at 0xA208 is entry 1 at 0x5408.
  Program(b, 0xA208, a, true);
  EXPECT_EQ(b.Rd(0x5408), 0x02u);
  EXPECT_EQ(b.Rd(0x540C), 0x80000100u);
  EXPECT_EQ(t.MatchingEntry(a.data()), 1);
  // Clearing through the low block and reading back through the alias shows that both addresses
  // reach one stored entry, in either direction.
  b.Wr(0x540C, 0);
  EXPECT_EQ(b.Rd(0xA20C), 0u);
  // Entry 16 is the first of its own in that block.
  Program(b, 0xA280, c, true);
  EXPECT_EQ(t.MatchingEntry(c.data()), 16);
  EXPECT_EQ(t.Entry(16).mac, c);
  // Each entry has a pair of pool dwords. This is the upper one of entry 16, so its bit 2 stands
  // for pool 32 + 2 = 34.
  b.Wr(0xA600 + 8 * 16 + 4, 0x4);
  EXPECT_EQ(t.Entry(16).pools, 1ull << 34);
}

TEST(VarnTables, SulvekHasSixteenEntriesAndNoAlias) {
  VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A);
  VarnTables& t = b.model().tables();
  EXPECT_EQ(t.receive_address_count(), 16u);
  const Mac a = {0x02, 0, 0, 0, 0, 0x05};
  // The same write that reaches entry 1 on Frandle must leave entry 1 untouched here; a lookup
  // without a match gives -1.
  Program(b, 0xA208, a, true);
  EXPECT_EQ(t.MatchingEntry(a.data()), -1);
  EXPECT_EQ(b.Rd(0x5408), 0u);
}

TEST(VarnTables, AddressFilterAcceptsByEntryPromiscuityAndHash) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  VarnTables& t = b.model().tables();
  const Mac unicast = {0x02, 0x1F, 0x5A, 0x01, 0x02, 0x03};
  const Mac mdns = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  const Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Program(b, 0x5400 + 8 * 4, unicast, false);
  EXPECT_FALSE(t.Accepts(unicast.data()));  // an entry without its valid bit takes nothing
  Program(b, 0x5400 + 8 * 4, unicast, true);
  EXPECT_TRUE(t.Accepts(unicast.data()));
  const Mac stranger = {0x02, 0x1F, 0x5A, 0x09, 0x09, 0x09};
  EXPECT_FALSE(t.Accepts(stranger.data()));
  b.Wr(0x5080, 1u << 9);
  EXPECT_TRUE(t.Accepts(stranger.data()));
  EXPECT_FALSE(t.Accepts(broadcast.data()));
  // This write replaces the whole register, so bit 9 is off again and broadcast is accepted
  // through bit 10 alone. It also leaves multicast dependent on the hash table in the loop below.
  b.Wr(0x5080, 1u << 10);
  EXPECT_TRUE(t.Accepts(broadcast.data()));

  // Multicast: the hash bit under each filter type, only with the table on.
  struct Case {
    std::uint32_t type, hash;
  };
  // The hash is 12 bits cut from the last two address bytes, taken as m[5] << 8 | m[4] and shifted
  // right by 4, 3, 2 or 0 for types 0 to 3. For 00:FB that is 0xFB00, giving 0xFB0, 0x1F60 cut to
  // 0xF60, 0x3EC0 cut to 0xEC0, and 0xB00.
  for (const Case c : {Case{0, 0xFB0}, Case{1, 0xF60}, Case{2, 0xEC0}, Case{3, 0xB00}}) {
    // The previous pass ends with one dword almost full, so the table is emptied before the next
    // type is tried.
    for (std::uint32_t j = 0; j < 128; ++j) b.Wr(0x5200 + 4 * j, 0);
    b.Wr(0x5090, c.type);
    EXPECT_EQ(t.MulticastHash(mdns.data()), c.hash) << c.type;
    // The upper seven bits pick the dword and the lower five the bit: 0xFB0 is dword 125, bit 16.
    b.Wr(0x5200 + 4 * (c.hash >> 5), 1u << (c.hash & 31));
    EXPECT_FALSE(t.Accepts(mdns.data())) << c.type;
    b.Wr(0x5090, c.type | 4);
    EXPECT_TRUE(t.Accepts(mdns.data())) << c.type;
    // With every other bit of that dword set and this one clear, a filter that looked at a
    // neighbouring bit would wrongly accept.
    b.Wr(0x5200 + 4 * (c.hash >> 5), ~(1u << (c.hash & 31)));
    EXPECT_FALSE(t.Accepts(mdns.data())) << c.type;
  }
  // The hash bit is still clear from the last pass, so only bit 8 can let this address in.
  b.Wr(0x5080, 1u << 8);
  EXPECT_TRUE(t.Accepts(mdns.data()));
}

TEST(VarnTables, VlanPoolFiltersDecodeTheirEntries) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  VarnTables& t = b.model().tables();
  // VLAN 100 is bit 4 of dword 3, since 100 = 3 * 32 + 4.
  b.Wr(0xA000 + 4 * 3, 1u << 4);
  // Bit 31 marks the slot in use and 0x64 is VLAN 100. The slot's two pool dwords then name pool 3
  // and pool 32 + 8 = 40.
  b.Wr(0xF100 + 4 * 63, 0x80000064u);
  b.Wr(0xF200 + 8 * 63, 1u << 3);
  b.Wr(0xF204 + 8 * 63, 1u << 8);
  EXPECT_TRUE(t.VlanAccepted(100));
  EXPECT_FALSE(t.VlanAccepted(101));
  EXPECT_FALSE(t.VlanAccepted(4096));
  EXPECT_EQ(t.VlanPoolFilter(100), 63);
  EXPECT_EQ(t.VlanPools(100), (1ull << 3) | (1ull << 40));
  // An entry without its in-use bit names no VLAN.
  b.Wr(0xF100 + 4 * 62, 0x65);
  EXPECT_EQ(t.VlanPoolFilter(0x65), -1);
  EXPECT_EQ(t.VlanPools(0x65), 0u);
  // This register covers pools 8 to 15, with the MAC bits in its low byte and the VLAN bits in the
  // next: bit 5 is pool 13, bit 14 is pool 14.
  b.Wr(0x8204, (1u << 5) | (1u << 14));
  EXPECT_TRUE(t.MacAntiSpoofing(13));
  EXPECT_FALSE(t.VlanAntiSpoofing(13));
  EXPECT_TRUE(t.VlanAntiSpoofing(14));
}

// The first five members describe the partner; the rest are the register values expected from it.
struct PartnerCase {
  const char* speed;
  const char* pause;
  bool autoneg, timeout, up;
  std::uint32_t links, pcs_status, pcs_partner, backplane_partner, links2;
};

class VarnLinkPartnerRegisters : public ::testing::TestWithParam<PartnerCase> {};

TEST_P(VarnLinkPartnerRegisters, FollowThePartner) {
  const PartnerCase& c = GetParam();
  VarnBench b(VARN_DEV_ID_FRANDLE_BACKPLANE_KR,
              {{"link_partner",
                {{"speed", c.speed}, {"pause", c.pause}, {"autoneg", c.autoneg}, {"autoneg_timeout", c.timeout},
                 {"up", c.up}}}});
  EXPECT_EQ(b.Rd(0x42A4), c.links);
  EXPECT_EQ(b.Rd(0x420C), c.pcs_status);
  EXPECT_EQ(b.Rd(0x421C), c.pcs_partner);
  EXPECT_EQ(b.Rd(0x42B0), c.backplane_partner);
  EXPECT_EQ(b.Rd(0x4324), c.links2);
}

// In the first expected value bit 31 follows autoneg, bit 30 is link up, and bits 28-29 give the
// speed: 3 for 10G, 2 for 1G, 1 for 100M, 0 for 10M. Bit 27 turns 3 into 2.5G and 1 into 5G. A
// timeout at 1G moves the status from bit 16 to bit 18 and empties the PCS partner value, while
// the backplane value stays. A partner that is down reads as zero throughout, even with autoneg
// set.
INSTANTIATE_TEST_SUITE_P(
    Partners, VarnLinkPartnerRegisters,
    ::testing::Values(PartnerCase{"10G", "both", true, false, true, 0xF0000000u, 0, 0, 0xC00, 0x40},
                      PartnerCase{"10G", "asymmetric", false, false, true, 0x70000000u, 0, 0, 0, 0},
                      PartnerCase{"1G", "symmetric", true, false, true, 0xE0000000u, 1u << 16, 0x80, 0x400, 0x40},
                      PartnerCase{"1G", "both", true, true, true, 0xE0000000u, 1u << 18, 0, 0xC00, 0x40},
                      PartnerCase{"100M", "none", true, false, true, 0xD0000000u, 0, 0, 0, 0x40},
                      PartnerCase{"2.5G", "both", false, false, true, 0x78000000u, 0, 0, 0, 0},
                      PartnerCase{"5G", "both", false, false, true, 0x58000000u, 0, 0, 0, 0},
                      PartnerCase{"10M", "both", false, false, true, 0x40000000u, 0, 0, 0, 0},
                      PartnerCase{"10G", "both", true, false, false, 0, 0, 0, 0, 0}));

TEST(VarnTables, DescriptionRefusesAnUnknownPartnerSpeedOrPause) {
  // The first two get a value outside their accepted set, while "colour" is a key that does not
  // exist. The error has to name the offending field in each case.
  for (const char* field : {"speed", "pause", "colour"}) {
    nlohmann::json partner = {{"speed", "10G"}, {"pause", "both"}};
    partner[field] = "fast";
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"].push_back(
        {{"name", "varn0"}, {"bus", 7}, {"device", 0}, {"function", 0}, {"vendor_id", "0x1F5A"},
         {"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"class_code", "0x020000"},
         {"model", {{"kind", "varn"}, {"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"link_partner", partner}}}});
    const auto dir = MakeTempDirectory("torq-varn-partner-");
    std::string error;
    EXPECT_EQ(BuildMachine(d, dir, "machine.json", &error), nullptr) << field;
    EXPECT_NE(error.find(std::string("link_partner")), std::string::npos) << error;
    EXPECT_NE(error.find(field), std::string::npos) << error;
    std::filesystem::remove_all(dir);
  }
}

TEST(VarnTables, LinkPartnerRegistersAreReadOnlyAndFollowAChange) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(b.Rd(0x42A4), 0u);  // no partner by default
  // These settings give the same link and PCS partner values as the 1G symmetric row above, now
  // applied while the model is running.
  b.model().tables().SetLinkPartner({true, 2, true, false, true, false});
  EXPECT_EQ(b.Rd(0x42A4), 0xE0000000u);
  EXPECT_EQ(b.Rd(0x421C), 0x80u);
  b.ExpectMisuse();
  b.Wr(0x42A4, 0x1);
  EXPECT_EQ(b.Rd(0x42A4), 0xE0000000u);
  EXPECT_FALSE(b.model().misuse_log().empty());
}

TEST(VarnTables, PauseAndBufferRegistersDecode) {
  VarnBench b(VARN_DEV_ID_YARVEL_SFP);
  VarnTables& t = b.model().tables();
  // Two 16-bit pause times share a dword, the even class in the low half: class 2 gets 0x0456 and
  // class 3 gets 0x0123.
  b.Wr(0x3204, 0x01230456u);
  EXPECT_EQ(t.PauseTime(2), 0x456u);
  EXPECT_EQ(t.PauseTime(3), 0x123u);
  // The threshold sits in the register as a byte count in units of 1024, so 30 << 10 reads back as
  // 30720 once bit 31 is masked off.
  b.Wr(0x3260 + 4 * 7, (30u << 10) | 0x80000000u);
  b.Wr(0x3220 + 4 * 7, (20u << 10) | 0x80000000u);
  const VarnTables::Thresholds th = t.ReceiveThresholds(7);
  EXPECT_TRUE(th.xoff_enabled);
  EXPECT_EQ(th.high_bytes, 30u * 1024);
  EXPECT_EQ(th.low_bytes, 20u * 1024);
  b.Wr(0x4294, 0x8);
  b.Wr(0x3D00, 0x0);
  EXPECT_TRUE(t.ReceivePauseOn());
  EXPECT_FALSE(t.TransmitPauseOn());
  b.Wr(0x3C00 + 4 * 2, 0x14000);
  EXPECT_EQ(t.ReceiveBufferBytes(2), 0x14000u);
  // Index 8 is past the last buffer and gives 0.
  EXPECT_EQ(t.ReceiveBufferBytes(8), 0u);
}

}  // namespace
}  // namespace sim::varntest
