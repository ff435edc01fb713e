// Receive-address, pool, unicast and multicast tables, the VLAN filter table
// with its pool filters and the anti-spoofing bits, driven through the SDK
// on the simulated controller; the model answers which frames the port now
// takes.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"

namespace varn_test {
namespace {

// Calls the varn_ routines on a rig's hardware record, then checks the result twice: in raw
// registers and in the model's own view of the tables. The fixtures give each test a fresh rig, so
// table contents never carry over from one test to the next. Forget() separates preparation from
// the step under test, so later write counts cover that step alone. The VLAN tests also need the
// pool-filter switch in kVtctl set, because varn_set_vfta touches only the filter table without
// it.
constexpr std::uint32_t kFctrl = 0x5080;
constexpr std::uint32_t kMcstctrl = 0x5090;
constexpr std::uint32_t kVtctl = 0x51B0;

// Puts n big-endian in the last three bytes, so Unicast(500) ends in 00 01 F4. The first byte 0x02
// has the multicast bit clear, which keeps the address a valid station address even for n = 0.
// Values of n that differ only above bit 23 give the same address.
Mac Unicast(std::uint32_t n) {
  return {0x02, 0x1F, 0x5A, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

class FrandleTables : public ::testing::Test {
 protected:
  // The rig must stay declared before hw, since members are initialised in declaration order and
  // hw refers into it.
  PortRig rig{VARN_DEV_ID_FRANDLE_SFP};
  VARN_HW& hw = rig.hw;
};

// ---- receive addresses and pools ----

TEST(VarnAddressCheck, RefusesMulticastBroadcastAndZeroAddresses) {
  struct Case {
    Mac mac;
    VARN_STATUS expected;
  };
  // The low bit of the first byte marks a group address, which covers both 01:... and the
  // broadcast address. Zero is refused only when all six bytes are zero, so a last byte of 1 is
  // enough to pass.
  const Case cases[] = {
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, VARN_ERR_INVALID_MAC_ADDR},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, VARN_ERR_INVALID_MAC_ADDR},
      {{0, 0, 0, 0, 0, 0}, VARN_ERR_INVALID_MAC_ADDR},
      {{0, 0, 0, 0, 0, 1}, VARN_SUCCESS},
      {{0x02, 0x1F, 0x5A, 0x00, 0x00, 0x00}, VARN_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(varn_validate_mac_addr(c.mac.data()), c.expected);
}

TEST_F(FrandleTables, EntrySixteenLivesInTheSecondBlockWithItsPool) {
  const Mac mac = Unicast(16);
  // The second block holds entry 16 at 0xA200 + 8 * 16 = 0xA280, with the low address word there
  // and the high word four bytes on. Entry 15 is still at 0x5400 + 8 * 15 = 0x5478. The last
  // argument marks the entry valid; other tests pass 1 and get the same bit 31.
  ASSERT_EQ(varn_set_rar(&hw, 16, mac.data(), 5, 0x80000000u), VARN_SUCCESS);
  EXPECT_EQ(rig.WritesTo(0xA280).size(), 1u);
  EXPECT_EQ(rig.WritesTo(0xA284).size(), 1u);
  const sim::VarnTables::ReceiveAddress e = rig.tables().Entry(16);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(e.mac, mac);
  EXPECT_EQ(e.pools, 1ull << 5);
  EXPECT_EQ(rig.tables().MatchingEntry(mac.data()), 16);
  EXPECT_TRUE(rig.tables().Accepts(mac.data()));
  // Entry 15 is the last of the first block.
  ASSERT_EQ(varn_set_rar(&hw, 15, Unicast(15).data(), 40, 0x80000000u), VARN_SUCCESS);
  EXPECT_EQ(rig.WritesTo(0x5478).size(), 1u);
  // Pool 40 is beyond bit 31, so the expected mask has to be built from a 64-bit one.
  EXPECT_EQ(rig.tables().Entry(15).pools, 1ull << 40);
}

TEST_F(FrandleTables, EntryIndexBeyondTheTableIsRefusedWithoutAWrite) {
  const Mac mac = Unicast(1);
  EXPECT_EQ(varn_set_rar(&hw, 128, mac.data(), 0, 0x80000000u), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_clear_rar(&hw, 128), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_set_plaxen(&hw, 128, 1), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_clear_plaxen(&hw, 128, 1), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_set_plaxen(&hw, 3, 64), VARN_ERR_INVALID_ARGUMENT);  // pools are 0-63
  // The index and pool checks come before the first register access that changes anything, so a
  // refused call leaves no half-written entry.
  EXPECT_EQ(rig.WriteCount(), 0u);
  // The last entry is still in range.
  EXPECT_EQ(varn_set_rar(&hw, 127, mac.data(), 0, 0x80000000u), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().MatchingEntry(mac.data()), 127);
}

TEST_F(FrandleTables, SettingAndClearingAnEntryKeepBitsSixteenToThirty) {
  // Seeds bits of entry 2's high word that belong neither to the address (bits 0-15) nor to the
  // valid flag (bit 31). After the set the word reads 0x92340200, and after the clear only the
  // seeded 0x12340000 is left.
  rig.Wr(0x5404 + 8 * 2, 0x12340000u);
  ASSERT_EQ(varn_set_rar(&hw, 2, Unicast(2).data(), 1, 1), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0x5404 + 8 * 2), 0x80000000u | 0x12340000u | 0x0200u);  // bytes 4-5: 00 02
  ASSERT_EQ(varn_clear_rar(&hw, 2), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0x5404 + 8 * 2), 0x12340000u);
  EXPECT_EQ(rig.Rd(0x5400 + 8 * 2), 0u);
  EXPECT_EQ(rig.tables().Entry(2).pools, 0u);
  EXPECT_FALSE(rig.tables().Accepts(Unicast(2).data()));
}

TEST_F(FrandleTables, ClearingTheLastPoolClearsTheEntryButNotEntryZeroOrTheSanEntry) {
  hw.mac.san_rar_index = 5;
  // Entry i gets Unicast(i + 1), so entry 3 holds Unicast(4); the lookups below use the same
  // shift.
  for (std::uint32_t i : {0u, 3u, 5u}) ASSERT_EQ(varn_set_rar(&hw, i, Unicast(i + 1).data(), 7, 1), VARN_SUCCESS);
  ASSERT_EQ(varn_set_plaxen(&hw, 3, 33), VARN_SUCCESS);
  // One pool of two gone: the entry stays.
  ASSERT_EQ(varn_clear_plaxen(&hw, 3, 7), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().Entry(3).pools, 1ull << 33);
  EXPECT_TRUE(rig.tables().Entry(3).valid);
  // Pool 7 was in the low pool word and pool 33 is in the high one. The entry may go only when
  // both words are empty, which is why it survived the first call and not this one.
  ASSERT_EQ(varn_clear_plaxen(&hw, 3, 33), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().Entry(3).valid);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(4).data()), -1);
  for (std::uint32_t i : {0u, 5u}) {
    // 0xFFFFFFFF stands for all pools at once and is not refused as out of range the way pool 64
    // is. Entry 0 and the SAN entry lose their pools but keep their address and valid bit.
    ASSERT_EQ(varn_clear_plaxen(&hw, i, 0xFFFFFFFFu), VARN_SUCCESS);
    EXPECT_EQ(rig.tables().Entry(i).pools, 0u) << i;
    EXPECT_TRUE(rig.tables().Entry(i).valid) << i;
    EXPECT_EQ(rig.tables().MatchingEntry(Unicast(i + 1).data()), static_cast<int>(i));
  }
}

TEST_F(FrandleTables, SanEntryBelongsToExactlyOnePool) {
  hw.mac.san_rar_index = 9;
  // Starts entry 9 in pools 0-7, so selecting pool 3 has to drop seven others. Pool 45 then lies
  // in the other pool word, so both words must be rewritten for pool 3 to disappear.
  rig.Wr(0xA600 + 8 * 9, 0xFFu);
  for (std::uint32_t pool : {3u, 45u}) {
    ASSERT_EQ(varn_set_plaxen_san_mac(&hw, pool), VARN_SUCCESS);
    EXPECT_EQ(rig.tables().Entry(9).pools, 1ull << pool);
  }
}

TEST_F(FrandleTables, InsertReusesAMatchFillsAHoleAndFailsWhenFull) {
  hw.mac.rar_count = 4;  // a small table shows the full case
  const Mac a = Unicast(0xA), b = Unicast(0xB), c = Unicast(0xC), d = Unicast(0xD);
  ASSERT_EQ(varn_set_rar(&hw, 0, Unicast(0x99).data(), 0, 1), VARN_SUCCESS);
  // The result is the entry index on success and a status code on failure. Entry 0 is in use, so
  // the first new address lands in entry 1.
  EXPECT_EQ(varn_insert_mac_addr(&hw, a.data(), 2), 1);
  EXPECT_EQ(varn_insert_mac_addr(&hw, b.data(), 3), 2);
  // first_free_rar is one past the highest entry in use, not the lowest hole. It therefore stays 3
  // when the hole at entry 1 is filled below, and the next new address goes to entry 3.
  EXPECT_EQ(hw.mac.first_free_rar, 3u);
  // The same address in another pool: the entry gains the pool.
  EXPECT_EQ(varn_insert_mac_addr(&hw, a.data(), 9), 1);
  EXPECT_EQ(rig.tables().Entry(1).pools, (1ull << 2) | (1ull << 9));
  // A hole left by a cleared entry is filled before the table grows.
  ASSERT_EQ(varn_clear_rar(&hw, 1), VARN_SUCCESS);
  EXPECT_EQ(varn_insert_mac_addr(&hw, c.data(), 4), 1);
  EXPECT_EQ(hw.mac.first_free_rar, 3u);
  EXPECT_EQ(varn_insert_mac_addr(&hw, d.data(), 4), 3);
  rig.Forget();
  // Entries 0-3 are all taken and none matches, so the call fails without disturbing an existing
  // entry.
  EXPECT_EQ(varn_insert_mac_addr(&hw, Unicast(0xE).data(), 4), VARN_ERR_INVALID_MAC_ADDR);
  EXPECT_EQ(rig.WriteCount(), 0u);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(0xE).data()), -1);
}

TEST_F(FrandleTables, InsertOfTheStationAddressDropsPoolZeroOfEntryZero) {
  const Mac station = Unicast(0x77);
  ASSERT_EQ(varn_set_rar(&hw, 0, station.data(), 0, 1), VARN_SUCCESS);
  // A match normally adds the new pool to those already there, but for entry 0 pool 0 is taken
  // away as well. The mask ends as 0x40, not 0x41.
  EXPECT_EQ(varn_insert_mac_addr(&hw, station.data(), 6), 0);
  EXPECT_EQ(rig.tables().Entry(0).pools, 1ull << 6);
}

TEST_F(FrandleTables, InitOverridesEntryZeroWithAValidStationAddressAndClearsTheRest) {
  // Fills entries 1, 22, 43, 64, 85, 106 and 127, so both register blocks and the very last entry
  // have something to clear.
  for (std::uint32_t i = 1; i < 128; i += 21) ASSERT_EQ(varn_set_rar(&hw, i, Unicast(i).data(), 1, 1), VARN_SUCCESS);
  // Dirties one word of the multicast table and the last word of the table at 0xF400, because a
  // freshly started model could hide a missing clear.
  rig.Wr(0x5200 + 4 * 7, 0xFFFFFFFFu);
  rig.Wr(0xF400 + 4 * 127, 0x1u);
  const Mac station = Unicast(0x4242);
  std::copy(station.begin(), station.end(), hw.mac.station_addr);
  ASSERT_EQ(varn_init_rx_addrs(&hw), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().Entry(0).mac, station);
  EXPECT_TRUE(rig.tables().Entry(0).valid);
  for (std::uint32_t i = 1; i < 128; ++i) EXPECT_FALSE(rig.tables().Entry(i).valid) << i;
  EXPECT_EQ(rig.Rd(0x5200 + 4 * 7), 0u);
  EXPECT_EQ(rig.Rd(0xF400 + 4 * 127), 0u);
  EXPECT_EQ(rig.Rd(kMcstctrl), 0u);
  // Entry 0 counts as used; the unicast list starts filling at entry 1 from here.
  EXPECT_EQ(hw.addr_filter.rar_used, 1u);
}

TEST_F(FrandleTables, InitKeepsTheControllersAddressWhenTheRecordsIsInvalid) {
  const Mac loaded = rig.tables().Entry(0).mac;  // from the NVM at power-up
  ASSERT_TRUE(rig.tables().Entry(0).valid);
  // An all-zero address fails varn_validate_mac_addr, so the set-up reads entry 0 back into the
  // record instead of writing the record out. The empty write list for 0x5400 at the end shows
  // that direction.
  std::fill(std::begin(hw.mac.station_addr), std::end(hw.mac.station_addr), 0);
  ASSERT_EQ(varn_init_rx_addrs(&hw), VARN_SUCCESS);
  EXPECT_EQ(Mac(std::to_array(hw.mac.station_addr)), loaded);
  EXPECT_EQ(rig.tables().Entry(0).mac, loaded);
  EXPECT_TRUE(rig.WritesTo(0x5400).empty());
}

// ---- unicast list ----

TEST_F(FrandleTables, UnicastOverflowTurnsPromiscuousOnOnceAndOffAgain) {
  ASSERT_EQ(varn_init_rx_addrs(&hw), VARN_SUCCESS);
  AddressList many;
  // Entry 0 keeps the station address, so 127 of the 128 entries are left for the list. Of 130
  // addresses, numbers 128, 129 and 130 do not fit, which gives an overflow of 3.
  for (std::uint32_t n = 1; n <= 130; ++n) many.Add(Unicast(n));
  rig.Forget();
  ASSERT_EQ(varn_update_uc_addr_list(&hw, many.data(), many.count(), AddressList::Next), VARN_SUCCESS);
  EXPECT_EQ(hw.addr_filter.rar_used, 128u);
  EXPECT_EQ(hw.addr_filter.uc_overflow, 3u);
  // The list is stored in order from entry 1, so address n sits in entry n.
  for (std::uint32_t n = 1; n <= 127; ++n) EXPECT_EQ(rig.tables().MatchingEntry(Unicast(n).data()), static_cast<int>(n));
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(128).data()), -1);
  EXPECT_TRUE(rig.tables().UnicastPromiscuous());
  EXPECT_TRUE(rig.tables().Accepts(Unicast(130).data()));
  EXPECT_EQ(rig.WritesTo(kFctrl).size(), 1u);
  // Still overflowing: promiscuous mode is not entered again.
  rig.Forget();
  // The control register is written only on a change between overflowing and not overflowing, so
  // repeating the same list must not write it.
  ASSERT_EQ(varn_update_uc_addr_list(&hw, many.data(), many.count(), AddressList::Next), VARN_SUCCESS);
  EXPECT_TRUE(rig.WritesTo(kFctrl).empty());
  // A short list: the old secondary entries go and promiscuous mode ends.
  AddressList few;
  few.Add(Unicast(500));
  ASSERT_EQ(varn_update_uc_addr_list(&hw, few.data(), few.count(), AddressList::Next), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().UnicastPromiscuous());
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(500).data()), 1);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(2).data()), -1);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(127).data()), -1);
  EXPECT_FALSE(rig.tables().Accepts(Unicast(130).data()));
}

TEST_F(FrandleTables, UserPromiscuousModeIsLeftAlone) {
  ASSERT_EQ(varn_init_rx_addrs(&hw), VARN_SUCCESS);
  // The overflow is still counted, 129 addresses less 127 entries being 2, but the promiscuous
  // setting now belongs to the user and the update must not switch it.
  hw.addr_filter.promisc_by_user = true;
  AddressList many;
  for (std::uint32_t n = 1; n <= 129; ++n) many.Add(Unicast(n));
  rig.Forget();
  ASSERT_EQ(varn_update_uc_addr_list(&hw, many.data(), many.count(), AddressList::Next), VARN_SUCCESS);
  EXPECT_EQ(hw.addr_filter.uc_overflow, 2u);
  EXPECT_TRUE(rig.WritesTo(kFctrl).empty());
}

TEST_F(FrandleTables, UnicastUpdateOnAFreshRecordStaysInsideTheTable) {
  // rar_used 0: nothing was set up yet, and no entry but 1.. is touched.
  hw.addr_filter.rar_used = 0;
  AddressList one;
  one.Add(Unicast(1));
  ASSERT_EQ(varn_update_uc_addr_list(&hw, one.data(), one.count(), AddressList::Next), VARN_SUCCESS);
  // Eight writes are ample for storing one address. A clearing loop that took rar_used - 1 as an
  // unsigned count would wrap at 0 and go far past this limit.
  EXPECT_LE(rig.WriteCount(), 8u);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(1).data()), 1);
}

// ---- multicast table ----

TEST_F(FrandleTables, MulticastAddressHashesToTheControllersBit) {
  const Mac mdns = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  // The vector is the high half of byte 4 below byte 5: 0x00 >> 4 | 0xFB << 4 = 0xFB0. Its upper
  // seven bits pick the word, 0xFB0 >> 5 = 0x7D, and its lower five the bit, 0xFB0 & 31 = 16. The
  // address ending in FC maps to word 0x7E, so it stays out.
  EXPECT_EQ(varn_mta_vector(&hw, mdns.data()), 0xFB0u);
  AddressList list;
  list.Add(mdns);
  ASSERT_EQ(varn_update_mc_addr_list(&hw, list.data(), list.count(), AddressList::Next, true), VARN_SUCCESS);
  EXPECT_EQ(hw.mac.multicast_table[0x7D], 1u << 16);
  EXPECT_EQ(rig.Rd(0x5200 + 4 * 0x7D), 1u << 16);
  EXPECT_TRUE(rig.tables().MulticastTableEnabled());
  EXPECT_TRUE(rig.tables().Accepts(mdns.data()));
  const Mac other = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};
  EXPECT_FALSE(rig.tables().Accepts(other.data()));
}

TEST_F(FrandleTables, EveryFilterTypeAgreesWithTheController) {
  const Mac addresses[] = {{0x01, 0x00, 0x5E, 0x12, 0x9A, 0xC5}, {0x33, 0x33, 0x00, 0x00, 0x3F, 0x01},
                           {0x01, 0x80, 0xC2, 0x00, 0x07, 0xE0}};
  for (std::int32_t type = 0; type < 4; ++type) {
    hw.mac.multicast_hash_select = type;
    for (const Mac& mac : addresses) {
      AddressList list;
      list.Add(mac);
      ASSERT_EQ(varn_update_mc_addr_list(&hw, list.data(), 1, AddressList::Next, true), VARN_SUCCESS);
      // The model works out its own hash, so a wrong shift for one filter type shows up here even
      // if the code is consistent with itself.
      EXPECT_EQ(varn_mta_vector(&hw, mac.data()), rig.tables().MulticastHash(mac.data())) << type;
      EXPECT_TRUE(rig.tables().Accepts(mac.data())) << type;
      // The filter type goes in the low bits beside the enable bit 4, so type 2 reads back as 6.
      EXPECT_EQ(rig.Rd(kMcstctrl), static_cast<std::uint32_t>(type) | 4u);
    }
  }
  hw.mac.multicast_hash_select = 4;
  // Types run from 0 to 3; any other gives vector 0, which is also a legitimate table position.
  EXPECT_EQ(varn_mta_vector(&hw, addresses[0].data()), 0u);
}

TEST_F(FrandleTables, UpdatesWithoutClearAccumulateAndAnEmptyClearingUpdateKeepsTheEnableBit) {
  const Mac first = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x10}, second = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x20};
  AddressList a, b;
  a.Add(first);
  b.Add(second);
  ASSERT_EQ(varn_update_mc_addr_list(&hw, a.data(), 1, AddressList::Next, true), VARN_SUCCESS);
  // With the clear argument false the new bit joins those kept in the record's copy of the table.
  // With true, as in the next call, the copy is emptied first and the first address is lost.
  ASSERT_EQ(varn_update_mc_addr_list(&hw, b.data(), 1, AddressList::Next, false), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().Accepts(first.data()));
  EXPECT_TRUE(rig.tables().Accepts(second.data()));
  ASSERT_EQ(varn_update_mc_addr_list(&hw, b.data(), 1, AddressList::Next, true), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().Accepts(first.data()));
  rig.Forget();
  // A count of 0 allows a null list. All 128 words are still written, down to the last one, but
  // the control register is left alone, so the enable bit set earlier survives.
  ASSERT_EQ(varn_update_mc_addr_list(&hw, nullptr, 0, AddressList::Next, true), VARN_SUCCESS);
  for (std::uint32_t j = 0; j < 128; ++j) EXPECT_EQ(rig.Rd(0x5200 + 4 * j), 0u) << j;
  EXPECT_EQ(rig.WritesTo(0x5200 + 4 * 127).size(), 1u);
  EXPECT_TRUE(rig.WritesTo(kMcstctrl).empty());
  EXPECT_TRUE(rig.tables().MulticastTableEnabled());
  // With no bits set the enable and disable calls leave the control alone.
  ASSERT_EQ(varn_disable_mc(&hw), VARN_SUCCESS);
  EXPECT_TRUE(rig.WritesTo(kMcstctrl).empty());
}

TEST_F(FrandleTables, DisableAndEnableSwitchTheTableWhenItHoldsBits) {
  const Mac mac = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA};
  AddressList list;
  list.Add(mac);
  ASSERT_EQ(varn_update_mc_addr_list(&hw, list.data(), 1, AddressList::Next, true), VARN_SUCCESS);
  // Disabling leaves the table contents in place, so the enable call restores reception without
  // the list being given again.
  ASSERT_EQ(varn_disable_mc(&hw), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().Accepts(mac.data()));
  ASSERT_EQ(varn_enable_mc(&hw), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().Accepts(mac.data()));
}

// ---- VLAN filter table and pool filters ----

class FrandleVlans : public FrandleTables {
 protected:
  // Switches pool filters on after clearing the tables and forgets the writes last, so each test
  // counts only its own. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(varn_clear_vfta(&hw), VARN_SUCCESS);
    rig.Wr(kVtctl, 1);
    rig.Forget();
  }
};

TEST_F(FrandleVlans, VlanOnAPoolTakesTheHighestFreeEntry) {
  // In the filter table VLAN 100 is word 100 >> 5 = 3, bit 100 & 31 = 4. Its pool filter holds the
  // valid bit and the VLAN number, 0x80000000 | 0x64. The search for a free entry runs from 63
  // downwards.
  ASSERT_EQ(varn_set_vfta(&hw, 100, 3, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0xA000 + 4 * 3), 1u << 4);
  EXPECT_EQ(rig.Rd(0xF100 + 4 * 63), 0x80000064u);
  EXPECT_EQ(rig.tables().VlanPoolFilter(100), 63);
  EXPECT_EQ(rig.tables().VlanPools(100), 1ull << 3);
  EXPECT_TRUE(rig.tables().VlanAccepted(100));
  // The next VLAN takes the next entry down.
  ASSERT_EQ(varn_set_vfta(&hw, 200, 1, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().VlanPoolFilter(200), 62);
}

TEST_F(FrandleVlans, TheFilterBitStaysWhileAnyPoolUsesTheVlan) {
  ASSERT_EQ(varn_set_vfta(&hw, 100, 3, true, false), VARN_SUCCESS);
  ASSERT_EQ(varn_set_vfta(&hw, 100, 40, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().VlanPools(100), (1ull << 3) | (1ull << 40));
  // Pools 3 and 40 are in different words of the entry, so the code has to look at both before it
  // drops the VLAN from the filter table.
  ASSERT_EQ(varn_set_vfta(&hw, 100, 3, false, false), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().VlanAccepted(100));
  EXPECT_EQ(rig.tables().VlanPools(100), 1ull << 40);
  ASSERT_EQ(varn_set_vfta(&hw, 100, 40, false, false), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().VlanAccepted(100));
  EXPECT_EQ(rig.tables().VlanPoolFilter(100), -1);
  // Removing the last pool also zeroes the VLAN number and both pool words, which leaves the entry
  // free for another VLAN.
  EXPECT_EQ(rig.Rd(0xF100 + 4 * 63), 0u);
  EXPECT_EQ(rig.Rd(0xF200 + 8 * 63), 0u);
  EXPECT_EQ(rig.Rd(0xF204 + 8 * 63), 0u);
}

TEST_F(FrandleVlans, AnAcceptedVlanStillRecordsTheNewPool) {
  ASSERT_EQ(varn_set_vfta(&hw, 7, 1, true, false), VARN_SUCCESS);
  rig.Forget();
  // VLAN 7 already has its filter bit, so word 0 needs no write. Returning early on that ground
  // would lose pool 2; the mask must become 0x2 | 0x4 = 0x6.
  ASSERT_EQ(varn_set_vfta(&hw, 7, 2, true, false), VARN_SUCCESS);
  EXPECT_TRUE(rig.WritesTo(0xA000).empty());
  EXPECT_EQ(rig.tables().VlanPools(7), 0x6ull);
}

TEST_F(FrandleVlans, VlanZeroAlwaysUsesEntryZero) {
  ASSERT_EQ(varn_set_vfta(&hw, 0, 9, true, false), VARN_SUCCESS);
  // With VLAN number 0 the entry is nothing but the valid bit. Entry 63 stays empty because VLAN 0
  // does not take part in the search for a free entry.
  EXPECT_EQ(rig.Rd(0xF100), 0x80000000u);
  EXPECT_EQ(rig.tables().VlanPools(0), 1ull << 9);
  EXPECT_EQ(rig.Rd(0xF100 + 4 * 63), 0u);
}

TEST_F(FrandleVlans, WithoutPoolFiltersOnlyTheFilterTableChanges) {
  rig.Wr(kVtctl, 0);
  rig.Forget();
  ASSERT_EQ(varn_set_vfta(&hw, 4095, 63, true, false), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().VlanAccepted(4095));
  // This has to be an ASSERT, since the next line indexes the write list. VLAN 4095 belongs to the
  // last word, 4095 >> 5 = 127.
  ASSERT_EQ(rig.WriteCount(), 1u);
  EXPECT_EQ(rig.device().writes[0].first, 0xA000u + 4 * 127);
}

TEST_F(FrandleVlans, BadVlanOrPoolIsRefusedBeforeAnyWrite) {
  EXPECT_EQ(varn_set_vfta(&hw, 4096, 0, true, false), VARN_ERR_PARAM);
  EXPECT_EQ(varn_set_vfta(&hw, 5, 64, true, false), VARN_ERR_PARAM);
  std::uint32_t change = 1;
  // varn_set_vlvf checks the VLAN number itself as well, so a direct call is refused too.
  EXPECT_EQ(varn_set_vlvf(&hw, 4096, 0, true, &change, 0, false), VARN_ERR_PARAM);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

TEST_F(FrandleVlans, AFullPoolFilterTableFailsUnlessBypassed) {
  // VLAN v takes entry 64 - v, so 63 VLANs fill entries 63 down to 1. Entry 0 is kept for VLAN 0
  // and is not offered to VLAN 1000.
  for (std::uint32_t vlan = 1; vlan <= 63; ++vlan) ASSERT_EQ(varn_set_vfta(&hw, vlan, 0, true, false), VARN_SUCCESS);
  rig.Forget();
  EXPECT_EQ(varn_set_vfta(&hw, 1000, 0, true, false), VARN_ERR_NO_SPACE);
  // The pool filter is settled before the filter table is written, so a full table does not leave
  // the VLAN accepted without a pool.
  EXPECT_TRUE(rig.device().writes.empty());
  EXPECT_FALSE(rig.tables().VlanAccepted(1000));
  // With the bypass flag the filter table takes the VLAN anyway.
  EXPECT_EQ(varn_set_vfta(&hw, 1000, 0, true, true), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().VlanAccepted(1000));
  EXPECT_EQ(rig.tables().VlanPoolFilter(1000), -1);
  // A VLAN that holds an entry is found with the bypass flag too.
  ASSERT_EQ(varn_set_vfta(&hw, 63, 5, true, true), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().VlanPools(63), 0x21ull);
}

TEST_F(FrandleVlans, ClearEmptiesTheFilterTableAndEveryPoolFilter) {
  ASSERT_EQ(varn_set_vfta(&hw, 100, 3, true, false), VARN_SUCCESS);
  // VLAN 0 is in entry 0 and VLAN 100 in entry 63, so the clear must cover both ends of the pool
  // filters.
  ASSERT_EQ(varn_set_vfta(&hw, 0, 33, true, false), VARN_SUCCESS);
  ASSERT_EQ(varn_clear_vfta(&hw), VARN_SUCCESS);
  EXPECT_FALSE(rig.tables().VlanAccepted(100));
  EXPECT_EQ(rig.tables().VlanPoolFilter(100), -1);
  EXPECT_EQ(rig.tables().VlanPools(0), 0u);
  EXPECT_EQ(rig.Rd(0xF200 + 8 * 63), 0u);
}

// ---- anti-spoofing ----

TEST_F(FrandleTables, AntiSpoofingBitsOfAVf) {
  // Eight VFs share a register: VF 13 is in the second one, 13 >> 3 = 1, at bit 13 & 7 = 5. Its
  // VLAN bit lies eight higher, at bit 13, so each call must keep the other kind's bits.
  hw.mac.ops.set_mac_anti_spoofing(&hw, true, 13);
  EXPECT_EQ(rig.Rd(0x8204), 1u << 5);
  hw.mac.ops.set_vlan_anti_spoofing(&hw, true, 13);
  EXPECT_EQ(rig.Rd(0x8204), (1u << 5) | (1u << 13));
  EXPECT_TRUE(rig.tables().MacAntiSpoofing(13));
  EXPECT_TRUE(rig.tables().VlanAntiSpoofing(13));
  EXPECT_FALSE(rig.tables().MacAntiSpoofing(12));
  hw.mac.ops.set_mac_anti_spoofing(&hw, false, 13);
  EXPECT_FALSE(rig.tables().MacAntiSpoofing(13));
  EXPECT_TRUE(rig.tables().VlanAntiSpoofing(13));
  // A VF number beyond the 64 VFs touches nothing.
  rig.Forget();
  hw.mac.ops.set_mac_anti_spoofing(&hw, true, 64);
  // -1 must be refused as well, as it would otherwise select a register and a bit outside the VF
  // range.
  hw.mac.ops.set_vlan_anti_spoofing(&hw, true, -1);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

TEST(VarnSulvekTables, SixteenEntriesAndNoAntiSpoofing) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(rig.hw.mac.rar_count, 16u);
  // Index 16 is valid on the 128-entry controller above but is one past the end here, so the limit
  // has to come from rar_count.
  EXPECT_EQ(varn_set_rar(&rig.hw, 16, Unicast(1).data(), 0, 1), VARN_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(varn_set_rar(&rig.hw, 15, Unicast(1).data(), 0, 1), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().MatchingEntry(Unicast(1).data()), 15);
  rig.Forget();
  varn_set_mac_anti_spoofing_generic(&rig.hw, true, 3);
  varn_set_vlan_anti_spoofing_generic(&rig.hw, true, 3);
  // The generic anti-spoofing routines must do nothing on this controller, even for a VF number
  // that is in range.
  EXPECT_EQ(rig.WriteCount(), 0u);
}

TEST(VarnYarvelTables, SetUpInstallsThePoolAndVlanRoutines) {
  PortRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(varn_clear_vfta(&rig.hw), VARN_SUCCESS);
  // Without this bit varn_set_vfta would succeed but record no pool, and the check on VLAN 100
  // would fail.
  rig.Wr(kVtctl, 1);
  ASSERT_EQ(varn_set_vfta(&rig.hw, 100, 3, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.tables().VlanPools(100), 1ull << 3);
  EXPECT_EQ(varn_insert_mac_addr(&rig.hw, Unicast(5).data(), 2), 1);
  EXPECT_EQ(rig.tables().Entry(1).pools, 1ull << 2);
}

}  // namespace
}  // namespace varn_test
