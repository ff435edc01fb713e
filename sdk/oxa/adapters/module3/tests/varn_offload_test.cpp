// Receive steering, the 1588 clock, the security offloads, the receive
// filters and the packet-buffer and receive-filter settings of the 10G
// module over the simulated controller.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_tavroth_test_key.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/ipsec_test_key.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace varn_test {
namespace {

// The filter set-up calls give this status when the settings hold no usable filter array, and also
// when their second argument is 2. The tuple filter test meets it before the defaults are stored
// and again with argument 2 after they are, so stored filters alone are not enough.
constexpr OXA_STATUS kNoFilterArray = 0xC86A8001;
// Returned by the timestamp getters and clear calls when the latch they ask for holds nothing. A
// getter also zeroes its output then, which the latch test shows by starting from 7.
constexpr OXA_STATUS kNotValid = 0xC86A2030;
constexpr OXA_STATUS kCheckFailed = 0xC86A202F;

// Gives a test its own opened module, so register contents and adapter record do not carry over
// from one case to the next. A gtest ASSERT cannot be used in a constructor, therefore a failed
// open is recorded by EXPECT and the test body still runs on that rig.
struct OpenRig {
  explicit OpenRig(std::uint16_t device) : rig(device) { EXPECT_EQ(rig.Open(0), OXA_SUCCESS); }
  OXA_ADAPTER_HANDLE h() const { return rig.handle(); }
  std::uint32_t R(std::uint32_t offset) const { return rig.Register(offset); }
  ModuleRig rig;
};

// ---------------------------------------------------------------------------
// RSS

TEST(VarnSteering, RssFillsRedirectionTableKeyAndControl) {
  // One register holds four one-byte table entries: 32 registers make 128 entries, and 128
  // registers make 512. The two devices differ in this size, and the loop runs the same checks for
  // both.
  struct Case {
    std::uint16_t device;
    std::uint32_t registers;
  };
  for (const Case c : {Case{VARN_DEV_ID_YARVEL_SFP, 32}, Case{VARN_DEV_ID_MENDO_SFP, 128}}) {
    SCOPED_TRACE(c.registers);
    OpenRig a(c.device);
    // A marker in the first register past the small table: index 32 in the upper block is 0xEE00 +
    // 4 * 32 = 0xEE80. The 32-register device must leave it as it is, while the larger one
    // overwrites it.
    a.rig.SetRegister(0xEE80, 0xDEADBEEF);
    ASSERT_EQ(OxaSetupRss(a.h(), 1), OXA_SUCCESS);
    // Entries count queues 0 to 15 and then start again, with the lowest entry in the lowest byte.
    // The sequence therefore repeats after four registers, and register 6 is compared with pattern
    // word 2.
    constexpr std::uint32_t kPattern[4] = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    for (std::uint32_t i = 0; i < c.registers; ++i) {
      // The table lies in two blocks, but the index is not restarted for the second one. Register
      // 31 is at 0x5C7C, register 32 at 0xEE80 and register 127 at 0xEFFC.
      const std::uint32_t offset = i < 32 ? 0x5C00 + 4 * i : 0xEE00 + 4 * i;
      ASSERT_EQ(a.R(offset), kPattern[i % 4]) << i;
    }
    if (c.registers == 32) EXPECT_EQ(a.R(0xEE80), 0xDEADBEEFu);  // no table beyond 32 registers
    // The key takes the ten registers from 0x5C80 to 0x5CA4. Comparing the first and the last
    // catches a load that stops early or starts at the wrong word.
    EXPECT_EQ(a.R(0x5C80), 0xDA565A6Du);
    EXPECT_EQ(a.R(0x5CA4), 0xFA01ACBEu);
    EXPECT_EQ(a.R(0x5818), 0x338001u);
    EXPECT_NE(a.R(0x5000) & (1u << 13), 0u);
    EXPECT_EQ(OxaGetRssLookupTableEntry(a.h(), 5), 5u);  // 0x5C04 bits 11:8
    // In the default pattern entry 5 holds queue 5, the same number as its index. Planting 0xA in
    // that byte shows that the getter reads the register and does not just hand the index back.
    a.rig.SetRegister(0x5C04, 0x00000A00);
    EXPECT_EQ(OxaGetRssLookupTableEntry(a.h(), 5), 0xAu);
    ASSERT_EQ(OxaSetupRss(a.h(), 0), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x5818), 0u);
    EXPECT_EQ(a.R(0x5000) & (1u << 13), 0u);
  }
}

// SetOffloadMode reaches the steering set-up: RSS on, then off again.
TEST(VarnSteering, OffloadModeSwitchesRssOnAndOff) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0x1000000), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5C00), 0x03020100u);
  EXPECT_EQ(a.R(0x5818), 0x338001u);
  EXPECT_NE(a.R(0x5000) & (1u << 13), 0u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5818), 0u);
  EXPECT_EQ(a.R(0x5000) & (1u << 13), 0u);
}

// With pools enabled, the queues per pool limit how many queues the redirection table may name.
// Four queues repeat 0, 1, 2, 3 and two repeat 0, 1, which packs to 0x01000100. A count of 3 is
// refused by the specs call, yet OxaSetupRss still returns success and leaves the table alone, so
// its status does not tell a caller that the table was filled.
TEST(VarnSteering, RssQueueCountFromPools) {
  struct Case {
    std::uint32_t per_pool;
    OXA_STATUS specs;
    std::uint32_t queues;
    std::uint32_t first_word;  // 0x5C04 after SetupRss
  };
  const Case cases[] = {
      {4, OXA_SUCCESS, 4, 0x03020100},
      {2, OXA_SUCCESS, 2, 0x01000100},
      {3, OXA_INVALID_PARAMETER, 0, 0xDEADBEEF},  // no queue count: the table stays unwritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_pool);
    OpenRig a(VARN_DEV_ID_YARVEL_SFP);
    a.rig.record()->PlaxenSettings.Enabled = 1;
    a.rig.record()->PlaxenSettings.Setting1 = c.per_pool;
    // The starting value 77 shows that the refused case really writes 0 to the queue count and
    // does not leave the caller's value in place. The entry count is still filled in as 128 in
    // that case.
    std::uint32_t queues = 77, entries = 0;
    EXPECT_EQ(_OxaVarnGetRssHwSpecs(a.h(), &queues, &entries), c.specs);
    EXPECT_EQ(queues, c.queues);
    EXPECT_EQ(entries, 128u);
    // Fills the whole table with a marker, so that an unwritten table can be told from one that
    // was filled. The checks below look at register 1 and at the last one, 0x5C7C.
    for (std::uint32_t i = 0; i < 32; ++i) a.rig.SetRegister(0x5C00 + 4 * i, 0xDEADBEEF);
    ASSERT_EQ(OxaSetupRss(a.h(), 1), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x5C04), c.first_word);
    EXPECT_EQ(a.R(0x5C7C), c.first_word);
  }
}

// On this device a missing feature shows in different ways. The specs call succeeds with 0 queues
// and leaves the entry count at its old 9, the filter counts are 0, and time synchronisation is
// refused even when the arguments ask to switch it off.
TEST(VarnSteering, SulvekHasNoRssQueues) {
  OpenRig a(VARN_DEV_ID_SULVEK_FIBER_A);
  std::uint32_t queues = 7, entries = 9;
  EXPECT_EQ(_OxaVarnGetRssHwSpecs(a.h(), &queues, &entries), OXA_SUCCESS);
  EXPECT_EQ(queues, 0u);
  EXPECT_EQ(entries, 9u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 0), 0u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 1), 0u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 2), 0u);
  EXPECT_EQ(_OxaVarnSetupTimeSync(a.h(), 0, 0), kUnsupported);
}

// ---------------------------------------------------------------------------
// Steering: FCoE, VLAN ether types, double VLAN, receive addresses, wake-up

TEST(VarnSteering, FcoeFilteringAndMode) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  // Both registers start with all bits set, so the results show which bits each call touches.
  // Enabling replaces 0x5130 outright with the FCoE ether type 0x8906 and its flags, but in 0xEC08
  // it clears just bits 31 and 26, giving 0x7BFFFFFF.
  a.rig.SetRegister(0x5130, 0xFFFFFFFF);
  a.rig.SetRegister(0xEC08, 0xFFFFFFFF);
  ASSERT_EQ(OxaEnableRxFcoeFiltering(a.h(), TRUE), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(a.R(0xED10 + 4 * i), i);
  EXPECT_EQ(a.R(0x5130), 0x88008906u);
  EXPECT_EQ(a.R(0xEC08), 0x7BFFFFFFu);
  EXPECT_EQ(a.R(0xED00), 1u);
  a.rig.SetRegister(0x5130, 0xFFFFFFFF);
  ASSERT_EQ(OxaEnableRxFcoeFiltering(a.h(), FALSE), OXA_SUCCESS);
  // Entry 1 is read because entry 0 already holds 0 while filtering is on and would prove nothing.
  // In 0x5130 disabling clears exactly the bits that enabling sets: 0x77FF76F9 is the complement
  // of 0x88008906.
  EXPECT_EQ(a.R(0xED14), 0u);
  EXPECT_EQ(a.R(0x5130), 0x77FF76F9u);
  EXPECT_EQ(a.R(0xED00), 0u);
  a.rig.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(_OxaVarnSetFcoeMode(a.h(), TRUE), OXA_SUCCESS);
  // The mode call also turns the register on from 0, but gives 3 where filtering alone gave 1, so
  // bit 1 marks the mode. The log mask has to be open beforehand for the message to be captured.
  EXPECT_EQ(a.R(0xED00), 3u);
  EXPECT_NE(a.rig.Log().find("Testing FCoE in LEGACY mode."), std::string::npos);
}

TEST(VarnSteering, VlanEtherTypesAndDoubleVlan) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(_OxaVarnSetupVlanEtherTypes(a.h(), VARN_OFFLOAD_VLAN_ETHER_TYPE_B | VARN_OFFLOAD_VLAN_ETHER_TYPE_C, 1),
            OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5B88), 1u);
  // Bits 22:19 are split off from the comparison: the test requires them to be non-zero but does
  // not fix their value, while the other bits must match exactly.
  EXPECT_EQ(a.R(0x5B8C) & ~(0xFu << 19), 0x80003263u);
  EXPECT_NE(a.R(0x5B8C) & (0xFu << 19), 0u);
  EXPECT_EQ(a.R(0x5B04), 0x7FFFFFFFu);  // the first request bit decides
  std::uint32_t first = 1, second = 1, field = 0, bit_a = 0, bit_b = 0;
  ASSERT_EQ(OxaGetVlanEtherTypeSettings(a.h(), VARN_OFFLOAD_VLAN_ETHER_TYPE_C, &first, &second, &field, &bit_a, &bit_b),
            OXA_SUCCESS);
  EXPECT_EQ(second, 0x7FFFFFFFu);
  EXPECT_EQ(field, 18u);
  EXPECT_EQ(bit_a, 16u);
  EXPECT_EQ(bit_b, 17u);
  // An unknown type is not an error: the call succeeds and sets both words to 0, replacing what
  // the previous call left there. The three position outputs may be null.
  ASSERT_EQ(_OxaVarnGetVlanEtherTypeSettings(a.h(), 0x1234, &first, &second, nullptr, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);

  a.rig.model().Trace(true);
  ASSERT_EQ(OxaSetDoubleVlanMode(a.h(), TRUE), OXA_SUCCESS);
  // The repeated call finds both bits already set and must write nothing. The trace therefore
  // holds one write to each register, 0x4A80 before 0x0018, and this order is part of the check.
  ASSERT_EQ(OxaSetDoubleVlanMode(a.h(), TRUE), OXA_SUCCESS);
  std::vector<std::uint32_t> writes;
  for (const auto& w : a.rig.model().traced_writes()) writes.push_back(w.offset);
  EXPECT_EQ(writes, (std::vector<std::uint32_t>{0x4A80, 0x0018}));
  EXPECT_NE(a.R(0x4A80) & 0x8, 0u);
  EXPECT_NE(a.R(0x0018) & (1u << 26), 0u);
  ASSERT_EQ(OxaSetDoubleVlanMode(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x4A80) & 0x8, 0u);
  EXPECT_EQ(a.R(0x0018) & (1u << 26), 0u);
}

TEST(VarnSteering, FindReceiveAddressNeedsValidEntryOfTheQueue) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  const std::uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x01, 0x02, 0x03};
  // Plants the test address in one entry. Its bytes are packed lowest first, so 00 1B 21 01
  // becomes 0x01211B00 and 02 03 becomes 0x0302, with bit 31 of the high word marking the entry
  // valid. Entries above 15 lie in another block. The 64-bit pool mask is split over two
  // registers, pools 0 to 31 in the first.
  const auto put = [&](std::uint32_t entry, bool valid, std::uint64_t pools) {
    const std::uint32_t low = entry <= 15 ? 0x5400 + 8 * entry : 0xA200 + 8 * entry;
    a.rig.SetRegister(low, 0x01211B00);
    a.rig.SetRegister(low + 4, 0x0302 | (valid ? 0x80000000u : 0u));
    a.rig.SetRegister(0xA600 + 8 * entry, static_cast<std::uint32_t>(pools));
    a.rig.SetRegister(0xA604 + 8 * entry, static_cast<std::uint32_t>(pools >> 32));
  };
  // Clears the high words, and with them the valid bits, of entries 0 to 7. An address left there
  // by opening the adapter could otherwise satisfy the search in place of the entries planted
  // below.
  for (std::uint32_t i = 0; i < 8; ++i) a.rig.SetRegister(0x5404 + 8 * i, 0);
  put(3, false, 1u << 5);          // not valid
  put(4, true, 1u << 6);           // another pool
  std::uint8_t mac_copy[6];
  std::memcpy(mac_copy, mac, 6);
  // Queue 10 with two queues per pool: pool 5.
  EXPECT_FALSE(OxaFindReceiveAddress(a.h(), mac_copy, 10));
  put(5, true, std::uint64_t{1} << 5);
  EXPECT_TRUE(OxaFindReceiveAddress(a.h(), mac_copy, 10));
  // One changed byte must be enough to miss, although entry 5 has the right pool and is valid. The
  // byte is put back before the next search.
  mac_copy[5] = 0x04;
  EXPECT_FALSE(OxaFindReceiveAddress(a.h(), mac_copy, 10));
  // A pool above 31 is found through the upper pool word.
  mac_copy[5] = 0x03;
  // Queue 81 with two queues per pool belongs to pool 40, as 81 / 2 rounds down. Its bit is bit 8
  // of the upper pool word, so a search that reads just the lower word would miss it.
  put(6, true, std::uint64_t{1} << 40);
  EXPECT_TRUE(OxaFindReceiveAddress(a.h(), mac_copy, 81));
}

TEST(VarnSteering, WakeUpRegisters) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(OxaSetWakeUpFilters(a.h(), 0x12), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5808), 0x12u);
  // The status register is write-1-to-clear: the adapter latches its bits
  // itself (here put straight into the model), and the clear writes ones.
  a.rig.model().Poke(0, 0x5810, 0x5);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(a.h(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(_OxaVarnGetWakeUpStatus(a.h(), nullptr), OXA_INVALID_PARAMETER);
  // Bit 31 is latched along with the low bits, so a clear that writes ones over only part of the
  // register would leave something behind.
  a.rig.model().Poke(0, 0x5810, 0x80000005);
  ASSERT_EQ(OxaClearWakeUpStatus(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5810), 0u) << "every latched bit cleared";
}

// ---------------------------------------------------------------------------
// Time synchronisation

TEST(VarnTimeSync, DefaultIncrementByMacType) {
  struct Case {
    std::uint16_t device;
    std::uint32_t increment;
  };
  for (const Case c : {Case{VARN_DEV_ID_YARVEL_SFP, 0x01F42400}, Case{VARN_DEV_ID_MENDO_SFP, 0x01000010}}) {
    OpenRig a(c.device);
    ASSERT_EQ(_OxaVarnSetupTimeSync(a.h(), 1, 1), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x8C14), c.increment);
    EXPECT_EQ(a.R(0x8C00) & 0x10, 0x10u);
    EXPECT_EQ(a.R(0x5188) & 0x10, 0x10u);
    // Filter 0 of the ether type filters is loaded with 0x88F7, the type of 1588 frames sent
    // directly over Ethernet, so that these frames can be picked out for timestamping.
    EXPECT_EQ(a.R(0x5128), 0xC00088F7u);
    EXPECT_EQ(a.R(0x5120), 0x100u);
    // The clock runs from the virtual clock by the increment.
    std::uint64_t first = 0, second = 0;
    ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &first), OXA_SUCCESS);
    OxaDelayMicroseconds(100);
    ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &second), OXA_SUCCESS);
    EXPECT_GT(second, first);
    // The clock moves in whole steps, so the difference of two readings must divide evenly by the
    // increment without the test knowing how many steps the delay took.
    EXPECT_EQ((second - first) % (c.increment & 0xFFFFFF), 0u);
  }
}

TEST(VarnTimeSync, IncrementOfAPeriodAboveTheReferenceIsReplaced) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  // A mantissa of 17 is above the reference of 16 and is replaced by 16, with the exponent kept,
  // both for the register and in the adapter record. The increment fits 16 divided by the
  // mantissa: 16 / 16 gives 1 here, and the mantissa 4 further down gives 16 / 4 = 4.
  ASSERT_EQ(_OxaVarnSetTimeIncrement(a.h(), {17, 2}), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8C14), 0x01000001u);
  EXPECT_EQ(a.rig.record()->TimeSyncSettings.ClockPeriod.Mantissa, 16u);
  EXPECT_EQ(a.rig.record()->TimeSyncSettings.ClockPeriod.Exponent, 2);
  // A zero period must not end in a division by zero. The call succeeds and the register reads the
  // same value as before.
  ASSERT_EQ(_OxaVarnSetTimeIncrement(a.h(), {0, 0}), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8C14), 0x01000001u);
  ASSERT_EQ(_OxaVarnSetTimeIncrement(a.h(), {4, 2}), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8C14), 0x01000004u);
}

TEST(VarnTimeSync, AdjustSystemTime) {
  struct Case {
    std::uint16_t device;
    // The two devices encode a signed step differently. The first puts the sign in bit 31 of the
    // low register, so -5 is 0x80000005, and a step too large for it, 0x10000000, is added by
    // setting the clock itself. The second spreads the magnitude over both registers with the sign
    // in bit 31 of the high one, so -5 is 5 and 0x80000000.
    std::int64_t delta;
    std::uint32_t low, high;   // adjustment registers after
    std::uint64_t time;        // from 0x100000000
  };
  const Case cases[] = {
      {VARN_DEV_ID_MENDO_SFP, -5, 0x80000005, 0, 0xFFFFFFFB},
      {VARN_DEV_ID_MENDO_SFP, 7, 7, 0, 0x100000007},
      {VARN_DEV_ID_MENDO_SFP, 0x10000000, 0, 0, 0x110000000},   // set through the system time
      {VARN_DEV_ID_YARVEL_SFP, -5, 5, 0x80000000, 0xFFFFFFFB},
      {VARN_DEV_ID_YARVEL_SFP, 0x300000002, 2, 3, 0x400000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    OpenRig a(c.device);
    a.rig.SetRegister(0x8C14, 0x01000010);
    ASSERT_EQ(_OxaVarnSetTimeSyncSystemTime(a.h(), 0x100000000), OXA_SUCCESS);
    // Without stopping the clock, the time read back would include steps made since it was set,
    // and an exact comparison with the expected time would fail.
    a.rig.SetRegister(0x8C20, 0x80000000);   // clock stopped
    ASSERT_EQ(OxaAdjustTimeSyncSystemTime(a.h(), c.delta), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x8C18), c.low);
    EXPECT_EQ(a.R(0x8C1C), c.high);
    std::uint64_t time = 0;
    ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &time), OXA_SUCCESS);
    EXPECT_EQ(time, c.time);
  }
  // An adjustment of zero must cause no register write at all, which the trace shows on a fresh
  // rig.
  OpenRig a(VARN_DEV_ID_MENDO_SFP);
  a.rig.model().Trace(true);
  ASSERT_EQ(OxaAdjustTimeSyncSystemTime(a.h(), 0), OXA_SUCCESS);
  EXPECT_TRUE(a.rig.model().traced_writes().empty());
}

// The new increment is the old one plus old * adjustment / scale. From 16, scale 2 and adjustment
// 1 give 16 + 8 = 0x18, and -1 gives 8. The result is held between 1 and 0xFFFFFF: 16 - 80 ends at
// 1, and 16 + 16 * 0x100000 no longer fits 24 bits and ends at the top. The byte above the
// increment stays 1, and a scale of 0 is refused with the register unchanged.
TEST(VarnTimeSync, AdjustFrequency) {
  struct Case {
    std::uint64_t scale;
    std::int64_t adjustment;
    OXA_STATUS status;
    std::uint32_t increment;
  };
  const Case cases[] = {
      {2, 0, OXA_SUCCESS, 0x01000010},    // unchanged
      {2, 1, OXA_SUCCESS, 0x01000018},
      {2, -1, OXA_SUCCESS, 0x01000008},
      {1, -5, OXA_SUCCESS, 0x01000001},   // at least 1
      {1, 0x100000, OXA_SUCCESS, 0x01FFFFFF},
      {0, 1, OXA_INVALID_PARAMETER, 0x01000010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adjustment);
    OpenRig a(VARN_DEV_ID_MENDO_SFP);
    a.rig.SetRegister(0x8C14, 0x01000010);
    // The interface takes the adjustment as an unsigned 64-bit value, so -1 travels as its two's
    // complement bit pattern, and the adapter has to read it as signed again.
    EXPECT_EQ(OxaAdjustTimeSyncFrequency(a.h(), c.scale, static_cast<std::uint64_t>(c.adjustment)), c.status);
    EXPECT_EQ(a.R(0x8C14), c.increment);
  }
}

TEST(VarnTimeSync, TimestampLatches) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  sim::VarnTimeSync& clock = *a.rig.model().timesync();
  std::uint64_t value = 7;
  EXPECT_EQ(OxaGetTimeSyncTxTimestamp(a.h(), &value), kNotValid);
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(clock.LatchFrame(true, 0));   // timestamping off
  ASSERT_EQ(_OxaVarnSetupTimeSync(a.h(), 1, 1), OXA_SUCCESS);
  a.rig.SetLogMask(0xFFFFFFFF);
  // Nothing has been latched yet, so the check fails and names the receive side in the log.
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), kCheckFailed);
  EXPECT_NE(a.rig.Log().find("Valid Bit not set for Rx: 00000010"), std::string::npos);

  ASSERT_EQ(_OxaVarnSetTimeSyncSystemTime(a.h(), 0x123456789A), OXA_SUCCESS);
  // With the clock stopped, both frames are stamped with exactly the time set above, and the
  // transmit timestamp can later be compared with 0x123456789A.
  a.rig.SetRegister(0x8C20, 0x80000000);
  ASSERT_TRUE(clock.LatchFrame(true, 0));
  ASSERT_TRUE(clock.LatchFrame(false, 0xBEEF));
  EXPECT_FALSE(clock.LatchFrame(false, 0x1111));  // held until read
  std::uint16_t sequence = 0;
  // Reading the sequence number must leave the receive latch held, since the verification that
  // follows still needs a valid receive timestamp.
  ASSERT_EQ(OxaGetTimeSyncRxSequenceId(a.h(), &sequence), OXA_SUCCESS);
  EXPECT_EQ(sequence, 0xBEEF);
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), OXA_SUCCESS);   // reads release both
  EXPECT_EQ(OxaGetTimeSyncRxTimestamp(a.h(), &value), kNotValid);

  ASSERT_TRUE(clock.LatchFrame(true, 0));
  ASSERT_TRUE(clock.LatchFrame(false, 1));
  ASSERT_EQ(OxaGetTimeSyncTxTimestamp(a.h(), &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x123456789Au);
  // The read two lines up already released the transmit latch, so there is nothing left to clear.
  // The receive latch has not been read since it was filled, which is why clearing it succeeds.
  EXPECT_EQ(OxaClearTimeSyncTxTimestamp(a.h()), kNotValid);
  EXPECT_EQ(OxaClearTimeSyncRxTimestamp(a.h()), OXA_SUCCESS);
  EXPECT_EQ(OxaGetTimeSyncRxTimestamp(a.h(), &value), kNotValid);

  ASSERT_EQ(_OxaVarnSetupTimeSync(a.h(), 0, 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8C00) & 0x10, 0u);
  EXPECT_FALSE(clock.LatchFrame(false, 1));
}

// ---------------------------------------------------------------------------
// Tavroth and IPsec

// Hexadecimal spellings of a 32-bit word a log could carry.
std::vector<std::string> Spellings(std::uint32_t word) {
  // Both spellings are padded to eight digits, so 0x03020100 is searched for as 03020100, in the
  // same width as the register log. Eight digits and the terminator fit into the buffers.
  char upper[16], lower[16];
  std::snprintf(upper, sizeof upper, "%08X", word);
  std::snprintf(lower, sizeof lower, "%08x", word);
  return {upper, lower};
}

// The threshold sits above bit 8 of 0x8A04. The first set-up gives 0x00FFFF, and another with 0 as
// its first argument works on the stored value and gives 0x0000FF, eight bits less. Passing 1
// brings back 0x00FFFF, since it starts from the defaults again. The last argument enables the
// feature.
TEST(VarnSecurity, TavrothSetUpAndThreshold) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(_OxaVarnSetupTavroth(a.h(), 1, 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8A04) >> 8, 0x00FFFFu);
  EXPECT_EQ(a.R(0x8A04) & 0xFF, 0x22u);   // protection mode 2, flag A
  for (std::uint32_t w = 0; w < 4; ++w) {
    EXPECT_EQ(a.R(0x8A1C + 4 * w), VARN_TAVROTH_TEST_KEY[w]);
    EXPECT_EQ(a.R(0x8F20 + 4 * w), VARN_TAVROTH_TEST_KEY[w]);
  }
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(a.h(), mac), OXA_SUCCESS);
  // The fourth byte is widened before its shift, because a value of 0x80 or more moved up by 24
  // bits does not fit a signed int.
  const std::uint32_t low = mac[0] | mac[1] << 8 | mac[2] << 16 | static_cast<std::uint32_t>(mac[3]) << 24;
  EXPECT_EQ(a.R(0x8A08), low);
  EXPECT_EQ(a.R(0x8F08), low);
  EXPECT_EQ(a.R(0x8F0C), static_cast<std::uint32_t>(mac[4] | mac[5] << 8));
  EXPECT_EQ(a.R(0x8A14), 0x01000000u);
  EXPECT_EQ(a.R(0x8A10) & 0x18, 0x08u);
  EXPECT_EQ(a.R(0x8F04) & 0xFC, 0x88u);
  EXPECT_EQ(a.R(0x8F10), 4u);
  EXPECT_EQ(a.R(0x8F18), 0x1000000u);
  // Each set-up shifts the stored threshold once more.
  ASSERT_EQ(_OxaVarnSetupTavroth(a.h(), 0, 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8A04) >> 8, 0x0000FFu);
  ASSERT_EQ(_OxaVarnSetupTavroth(a.h(), 1, 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x8A04) >> 8, 0x00FFFFu);
  // Disabling writes nothing.
  a.rig.model().Trace(true);
  ASSERT_EQ(_OxaVarnSetupTavroth(a.h(), 0, 0), OXA_SUCCESS);
  EXPECT_TRUE(a.rig.model().traced_writes().empty());

  // Enabling is refused on this device but disabling succeeds, so a caller may switch the feature
  // off without asking first whether it exists.
  OpenRig sulvek(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(_OxaVarnSetupTavroth(sulvek.h(), 0, 1), kUnsupported);
  EXPECT_EQ(_OxaVarnSetupTavroth(sulvek.h(), 0, 0), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnSetupIpSec(sulvek.h(), 0, 1), kUnsupported);
}

TEST(VarnSecurity, DefaultSaLoadsTheTablesAndNoKeyReachesTheLog) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  // The log is opened before either set-up runs, so that a key word written to the log while the
  // tables are being loaded would be captured.
  a.rig.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(_OxaVarnSetupTavroth(a.h(), 1, 1), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnSetupIpSec(a.h(), 1, 1), OXA_SUCCESS);
  sim::VarnIpsec& tables = *a.rig.model().ipsec();
  EXPECT_TRUE(tables.rx_enabled());
  EXPECT_TRUE(tables.tx_enabled());
  OXA_IPSEC_SA_ENTRY sa{};
  std::memcpy(&sa, a.rig.record()->IpSecSaTable.Entries, sizeof sa);
  for (std::uint32_t w = 0; w < 4; ++w) {
    // Pins the test key to the bytes 00 to 0F in order: word 0 is 0x03020100, word 1 is
    // 0x07060504. The tables must hold these same words in both directions.
    EXPECT_EQ(OXA_IPSEC_TEST_KEY[w], 0x03020100u + 0x04040404u * w);
    EXPECT_EQ(tables.tx_sa(0).key[w], OXA_IPSEC_TEST_KEY[w]);
    EXPECT_EQ(tables.rx_key(0).key[w], OXA_IPSEC_TEST_KEY[w]);
  }
  EXPECT_EQ(tables.rx_key(0).salt, sa.SaltSpi);
  EXPECT_EQ(tables.rx_key(0).mode, 0x1u);   // valid, protocol mode 0, no decrypt
  EXPECT_EQ(tables.rx_spi(0).spi, VarnSwap32(1));
  EXPECT_EQ(tables.rx_ip(0)[3], 0xFFFFFFFFu);

  const std::string log = a.rig.Log();
  // These three finds prove that the log was really recorded and covers register writes of both
  // features. Without them an empty log would pass the search for key words below.
  EXPECT_NE(log.find("Write MAC Register offset 0x00008a10"), std::string::npos);   // register writes were logged
  EXPECT_NE(log.find("LSECTXSCL = "), std::string::npos);
  EXPECT_NE(log.find("IpSec initialization complete."), std::string::npos);
  std::vector<std::uint32_t> secrets = {sa.SaltSpi};
  for (std::uint32_t w = 0; w < 4; ++w) {
    secrets.push_back(OXA_IPSEC_TEST_KEY[w]);
    secrets.push_back(VARN_TAVROTH_TEST_KEY[w]);
  }
  // Nine words are searched for, the salt and four words of each key, each in upper and lower
  // case.
  for (std::uint32_t secret : secrets)
    for (const std::string& text : Spellings(secret)) EXPECT_EQ(log.find(text), std::string::npos) << text;
}

// Builds an SA in the module's layout and copies it byte for byte into the generic entry. The two
// types must have the same size, because the test below also copies in the other direction. The
// salt carries the SPI in its low half, so 0x5A5A0200 in a table shows that the SA with SPI 0x200
// landed there.
OXA_IPSEC_SA_ENTRY MakeSa(std::uint32_t ip, std::uint32_t spi, std::uint8_t remove) {
  VARN_IPSEC_SA sa{};
  for (std::uint32_t w = 0; w < 4; ++w) sa.Key[w] = 0x11111111 * (w + 1);
  sa.Salt = 0x5A5A0000 | spi;
  sa.IpAddress[3] = ip;
  sa.Spi = spi;
  sa.ProtocolMode = 2;
  sa.Decrypt = 1;
  sa.Remove = remove;
  OXA_IPSEC_SA_ENTRY entry{};
  std::memcpy(&entry, &sa, sizeof entry);
  return entry;
}

TEST(VarnSecurity, SasOfOneAddressShareAnIpEntryUntilTheLastGoes) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  sim::VarnIpsec& tables = *a.rig.model().ipsec();
  std::vector<OXA_IPSEC_SA_ENTRY> sas(VARN_IPSEC_SA_ENTRIES);
  // Hands the table over, programs it and reads it back into the same vector, so the next run
  // starts from what the set-up changed, such as entries it cleared. A failing ASSERT inside the
  // lambda leaves just the lambda, not the test.
  const auto run = [&] {
    OXA_IPSEC_SA_TABLE description = {sas.data(), 0, 0, {1, 1, 0, 0}, 0};
    ASSERT_EQ(OxaSetIpSecSaTable(a.h(), &description), OXA_SUCCESS);
    ASSERT_EQ(_OxaVarnSetupIpSec(a.h(), 0, 1), OXA_SUCCESS);
    OXA_IPSEC_SA_TABLE out = {sas.data(), 0, 0, {}, 0};
    ASSERT_EQ(OxaGetIpSecSaTable(a.h(), &out), OXA_SUCCESS);
  };
  // Two SAs share an address and the third has its own, so three SPI entries need just two address
  // entries. SPI entries 0 and 1 both point to address 0, and entry 2 to address 1.
  sas[0] = MakeSa(0x0A000001, 0x100, 0);
  sas[1] = MakeSa(0x0A000001, 0x200, 0);
  sas[2] = MakeSa(0x0A000002, 0x300, 0);
  run();
  EXPECT_EQ(tables.rx_ip(0)[3], VarnSwap32(0x0A000001));
  EXPECT_EQ(tables.rx_ip(1)[3], VarnSwap32(0x0A000002));
  EXPECT_EQ(tables.rx_spi(0).ip_index, 0u);
  EXPECT_EQ(tables.rx_spi(1).spi, VarnSwap32(0x200));
  EXPECT_EQ(tables.rx_spi(1).ip_index, 0u);
  EXPECT_EQ(tables.rx_spi(2).ip_index, 1u);
  EXPECT_EQ(tables.rx_key(1).mode, 0x1Du);   // valid, ESP, encrypted, decrypt
  EXPECT_EQ(tables.rx_key(1).salt, 0x5A5A0200u);
  EXPECT_EQ(tables.tx_sa(2).salt, 0x5A5A0300u);

  // Removing one of the two SAs of the first address keeps its IP entry.
  sas[1].Byte1 = 1;
  run();
  EXPECT_EQ(tables.rx_ip(0)[3], VarnSwap32(0x0A000001));
  EXPECT_EQ(tables.rx_spi(1).spi, 0u);
  EXPECT_EQ(tables.rx_key(1).mode, 0u);
  EXPECT_EQ(tables.rx_key(1).key[0], 0u);
  EXPECT_EQ(tables.tx_sa(1).key[0], 0u);
  VARN_IPSEC_SA removed{};
  std::memcpy(&removed, &sas[1], sizeof removed);
  EXPECT_EQ(removed.Spi, 0u);   // the whole entry is cleared

  // Removing the last one frees it, although free SPI entries read IP index 0.
  sas[0].Byte1 = 1;
  // SPI entry 1 was cleared in the run before, so its address index is 0, the same as a real
  // reference to address entry 0. The search for remaining users has to skip free SPI entries, or
  // the address would never be released.
  run();
  EXPECT_EQ(tables.rx_ip(0)[3], 0u);
  EXPECT_EQ(tables.rx_spi(0).spi, 0u);
  EXPECT_EQ(OxaGetIpSecRxSaIndex(a.h()), 1u);   // entry 0 is free
}

// The table ends at its first empty entry. With entry 0 empty the SA in entry 1 is not reached and
// no table command is issued, yet the direction asked for is still switched on. The flags {1, 0,
// 0, 0} enable transmit and not receive.
TEST(VarnSecurity, EmptyFirstSaProgramsNoEntry) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  std::vector<OXA_IPSEC_SA_ENTRY> sas(VARN_IPSEC_SA_ENTRIES);
  sas[1] = MakeSa(0x0A000001, 0x100, 0);   // behind the end of the table
  OXA_IPSEC_SA_TABLE description = {sas.data(), 0, 0, {1, 0, 0, 0}, 0};
  ASSERT_EQ(OxaSetIpSecSaTable(a.h(), &description), OXA_SUCCESS);
  a.rig.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(_OxaVarnSetupIpSec(a.h(), 0, 1), OXA_SUCCESS);
  EXPECT_EQ(a.rig.model().ipsec()->commands(), 0u);
  EXPECT_TRUE(a.rig.model().ipsec()->tx_enabled());
  EXPECT_FALSE(a.rig.model().ipsec()->rx_enabled());
  EXPECT_EQ(a.R(0x8800), 4u);
  EXPECT_EQ(a.R(0x8808), 0x15u);
  const std::string log = a.rig.Log();
  const std::size_t first = log.find("IpSec initialization complete.");
  EXPECT_NE(first, std::string::npos);
  // Searching again behind the first hit shows that the completion message is written once, even
  // with no entries to load.
  EXPECT_EQ(log.find("IpSec initialization complete.", first + 1), std::string::npos);
  ASSERT_EQ(_OxaVarnSetupIpSec(a.h(), 0, 0), OXA_SUCCESS);
  EXPECT_FALSE(a.rig.model().ipsec()->tx_enabled());
  EXPECT_EQ(_OxaVarnGetIpSecSaTableSize(a.h()), 1024u);
}

// ---------------------------------------------------------------------------
// Receive filters

TEST(VarnFilters, FilterCounts) {
  OpenRig a(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 0), 8u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 1), 128u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 2), 8191u);
  EXPECT_EQ(OxaGetFilterCount(a.h(), 3), 0u);
}

TEST(VarnFilters, TupleFilters) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  EXPECT_EQ(_OxaVarnSetupTupleFilters(a.h(), 1), kNoFilterArray);   // no filter set yet
  ASSERT_EQ(_OxaVarnSetTupleFilterDefaults(a.h()), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnSetupTupleFilters(a.h(), 2), kNoFilterArray);
  // Filter 9 is not touched by the default entry, so its marker can only vanish through the
  // clear-all flag. The register blocks are 0x200 apart, which is 128 filters of four bytes each.
  a.rig.SetRegister(0xE000 + 4 * 9, 0x12345678);
  a.rig.SetRegister(0xE000, 0x12345678);
  ASSERT_EQ(_OxaVarnSetupTupleFilters(a.h(), 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0xE000 + 4 * 9), 0u);   // cleared by the clear-all flag
  EXPECT_EQ(a.R(0xE000), 0u);           // the default entry clears filter 0

  std::vector<VARN_TUPLE_ENTRY> entries(128);
  entries[2] = {0x0A000001, 0x0A000002, 0x1234, 0x5678, 6, 0x45, 0x1F, 5, 1, 0, 0};
  entries[3] = {0, 0x0A000002, 0x1234, 0x5678, 6, 0x45, 0x1F, 5, 1, 0, 0};   // no first address
  entries[4] = {0x0A000004, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};                 // loaded, not enabled
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = reinterpret_cast<OXA_TUPLE_FILTER*>(entries.data());
  ASSERT_EQ(OxaSetTupleFilters(a.h(), &settings, 1), OXA_SUCCESS);
  // Starting from all ones shows that the seven-bit field at bits 27:21 is cleared before 0x45 is
  // put in, while its neighbours keep their value. The same field is emptied when the filters are
  // switched off at the end.
  a.rig.SetRegister(0xE800 + 8, 0xFFFFFFFF);
  // Entry 3 lacks its first address and must be skipped, so this marker has to survive. That also
  // relies on the new settings being zero apart from the array, and so not asking for the
  // clear-all of the defaults.
  a.rig.SetRegister(0xE000 + 12, 0xAAAAAAAA);
  ASSERT_EQ(_OxaVarnSetupTupleFilters(a.h(), 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0xE000 + 8), 0x0100000Au);
  EXPECT_EQ(a.R(0xE200 + 8), 0x0200000Au);
  // Each port is byte-swapped on its own: 0x1234 gives 0x3412 in the low half and 0x5678 gives
  // 0x7856 in the high half.
  EXPECT_EQ(a.R(0xE400 + 8), 0x78563412u);
  EXPECT_EQ(a.R(0xE600 + 8), 0x2 | 5u << 2 | 0x1Fu << 25 | 0xC0000000u);
  EXPECT_EQ(a.R(0xE800 + 8), 0xF01FFFFFu | 0x45u << 21);
  EXPECT_EQ(a.R(0xE000 + 12), 0xAAAAAAAAu);   // skipped
  // Bit 31 is the enable bit. Entry 2 has it set and this one does not, although its other
  // registers are loaded.
  EXPECT_EQ(a.R(0xE600 + 16), 0x40000001u);
  ASSERT_EQ(_OxaVarnSetupTupleFilters(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0xE600 + 8), 0u);
  EXPECT_EQ(a.R(0xE800 + 8), 0xF01FFFFFu);
}

TEST(VarnFilters, BcnFilterQueueAndPath) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  // Replaces the queue count operation by one that reports 16, so the queue asked for below wraps
  // in a known way. The plus sign turns the lambda into the plain function pointer the operation
  // table needs.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetRxQueueCount>(
      a.rig.record()->Operations, +[](OXA_ADAPTER_HANDLE) -> std::uint32_t { return 16; });
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 20, 10, 0x8886, 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5128 + 8), 0x90008886u);   // filter 10 mod 8
  // Queue 20 is taken modulo the 16 queues reported above, which gives 4 in the field that starts
  // at bit 16.
  EXPECT_EQ(a.R(0xEC00 + 8), 0x80000000u | 4u << 16);
  EXPECT_EQ(a.R(0x8B00) & 0x88860000, 0x88860000u);
  EXPECT_EQ(a.R(0x4A90), 0x000088FFu);
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 3, 1, 0x1234, 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5128 + 4), 0x80008886u);   // BCN frames whatever the type asked for
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 3, 1, 0x1234, 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5128 + 4), 0u);
  EXPECT_EQ(a.R(0x8B00), 0u);
  ASSERT_EQ(_OxaVarnEnableBcn(a.h(), 1), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x4A90) & 0xFF, 0xFFu);
  ASSERT_EQ(_OxaVarnEnableBcn(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x4A90) & 0xFF, 0u);

  OpenRig sulvek(VARN_DEV_ID_SULVEK_FIBER_A);
  // The two calls refuse this device with different codes, so a caller cannot test for a single
  // value.
  EXPECT_EQ(OxaSetupBcnFilter(sulvek.h(), 0, 0, 0x8886, 1), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(_OxaVarnEnableBcn(sulvek.h(), 1), kUnsupported);
}

TEST(VarnFilters, SkimmetPerfectFiltersAddAndRemove) {
  OpenRig a(VARN_DEV_ID_FRANDLE_SFP);
  std::vector<VARN_SKIMMET_ENTRY> entries(8191);
  // A zeroed entry would mean an add, because action 0 adds a filter. Each unused slot is
  // therefore marked 0xFF before the real flows are filled in.
  for (VARN_SKIMMET_ENTRY& e : entries) e.Action = 0xFF;   // nothing to do
  const auto flow = [](std::uint16_t port, std::uint8_t action) {
    VARN_SKIMMET_ENTRY e{};
    e.FirstAddress[3] = 0x0A000001;
    e.FirstPort = port;
    e.SecondPort = 80;
    e.FlowKind = 0;   // TCP
    e.Queue = 3;
    e.Action = action;
    return e;
  };
  entries[0] = flow(1000, 0);
  entries[1] = flow(2000, 0);
  OXA_SKIMMET_SETTINGS settings{};
  settings.Filters = reinterpret_cast<OXA_SKIMMET_FLOW*>(entries.data());
  settings.PerfectMatchMode = 1;
  settings.ReinitializeTables = 1;
  ASSERT_EQ(OxaSetSkimmetFilters(a.h(), &settings, 1), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnSetupSkimmetFilters(a.h(), 1), OXA_SUCCESS);
  sim::VarnSkimmet& table = *a.rig.model().skimmet();
  EXPECT_TRUE(table.perfect_mode());
  EXPECT_EQ(table.filters(), 2u);
  // The entries carry no second address: its mask is 0, so the table
  // ignores it (the mask registers hold the inverse), while the first
  // address takes part.
  EXPECT_EQ(a.R(0xEE3C), 0xFFFFFFFFu);
  EXPECT_EQ(a.R(0xEE40), 0u);
  // A removal hashes the flow under the mask of the add, with its own index.
  entries[1] = flow(1000, 1);
  // The tables must not be rebuilt this time, or the filter added by the first run would be gone
  // before the removal reaches it.
  settings.ReinitializeTables = 0;
  ASSERT_EQ(OxaSetSkimmetFilters(a.h(), &settings, 1), OXA_SUCCESS);
  a.rig.model().Trace(true);
  ASSERT_EQ(_OxaVarnSetupSkimmetFilters(a.h(), 1), OXA_SUCCESS);
  std::vector<std::uint32_t> hashes;
  bool removed = false;
  // The second run writes the hash register twice: once for entry 0, which is added again, and
  // once for the removal in entry 1. A 2 written to 0xEE2C is the remove command.
  for (const auto& w : a.rig.model().traced_writes()) {
    if (w.offset == 0xEE28) hashes.push_back(w.value);
    if (w.offset == 0xEE2C && w.value == 2) removed = true;
  }
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0] >> 16, 0u);
  EXPECT_EQ(hashes[1] >> 16, 1u);
  // The upper half holds the entry's own index, 0 and 1, while the low 13 bits depend on the flow.
  // They must agree, since the removal names the same flow as the add, and the check after this
  // one rules out that both are merely 0.
  EXPECT_EQ(hashes[1] & 0x1FFF, hashes[0] & 0x1FFF);
  EXPECT_NE(hashes[0] & 0x1FFF, 0u);
  EXPECT_TRUE(removed);
  EXPECT_EQ(_OxaVarnSetupSkimmetFilters(a.h(), 2), kNoFilterArray);
  ASSERT_EQ(_OxaVarnSetupSkimmetFilters(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(table.filters(), 0u);
}

// ---------------------------------------------------------------------------
// Packet buffers and receive filtering

TEST(VarnRxFilter, PacketBufferSplits) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  VARN_ADAPTER* family = a.rig.family();
  family->TxFifoSize = 0x28000;
  family->RxFifoSize = 0x80000;
  a.rig.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(_OxaVarnSetTxFifoSize(a.h(), 1), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(a.R(0xCC00 + 4 * i), 0x5000u) << i;
  EXPECT_NE(a.rig.Log().find("Setting TX FIFO size to 8 buffers of 20K"), std::string::npos);
  a.rig.SetRegister(0x3C00 + 4 * 5, 0x12345678);
  ASSERT_EQ(_OxaVarnSetRxFifoSize(a.h(), 2), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.R(0x3C00 + 4 * i), 0x20000u) << i;
  // Buffer 5 is unused with four buffers, so its size field in bits 19:10 is cleared and the
  // remaining bits are kept, which turns 0x12345678 into 0x12300278.
  EXPECT_EQ(a.R(0x3C00 + 4 * 5), 0x12345678u & 0xFFF003FFu);
  ASSERT_EQ(_OxaVarnSetTxFifoSize(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0xCC00), 0x28000u);
  EXPECT_EQ(a.R(0xCC04), 0u);
  std::uint32_t layout = 9;
  EXPECT_EQ(_OxaVarnSetTxFifoSize(a.h(), 3), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnSetRxFifoSize(a.h(), 3), OXA_INVALID_PARAMETER);
  // The refused layout 3 must not be stored. The getters still report 0 and 2 from the last calls
  // that succeeded.
  ASSERT_EQ(_OxaVarnGetTxFifoLayout(a.h(), &layout), OXA_SUCCESS);
  EXPECT_EQ(layout, 0u);
  ASSERT_EQ(_OxaVarnGetRxFifoLayout(a.h(), &layout), OXA_SUCCESS);
  EXPECT_EQ(layout, 2u);
}

TEST(VarnRxFilter, DefaultsAndFilterControl) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  a.rig.SetRegister(0x4268, 0x1234ABCD);
  ASSERT_EQ(OxaVarnSetupTxDefaults(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x4268), 0x4004ABCDu);
  EXPECT_EQ(a.R(0x4240) & 0x404, 0x404u);
  // The starting value has bits set in fields that the defaults must clear, so code that merely
  // sets bits on top would fail. Bits 15:14 lie outside those fields and come through unchanged.
  a.rig.SetRegister(0x2100, 0x0E00FF3F);
  ASSERT_EQ(OxaVarnSetupRxDefaults(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x2100), 0x0800C010u);   // 16 KB, header size and descriptor type cleared
  EXPECT_EQ(a.R(0x5080) & 0x702, 0x702u);
  EXPECT_EQ(a.R(0xF000) & 0x19000000, 0x19000000u);
  ASSERT_EQ(OxaSetPromiscuousMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5080) & 0x700, 0u);
  ASSERT_EQ(OxaSetPromiscuousMode(a.h(), 5), OXA_SUCCESS);
  // Mode 5 gives 0x600 and not 5 << 8, which would be 0x500, so the mode value is translated and
  // not simply shifted into place.
  EXPECT_EQ(a.R(0x5080) & 0x700, 0x600u);
  ASSERT_EQ(_OxaVarnSetStoreBadPacket(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5080) & 0x2, 0u);
}

TEST(VarnRxFilter, VlanFiltering) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(OxaEnableVlanFiltering(a.h(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5088) & 0x6000FFFF, 0x40008100u);
  // The ids are chosen at the edges of the gaps. Ids 32 to 63 share table word 1, so 31 and 64 are
  // the neighbours that must pass. Id 4094 is bit 30 of word 127, between the accepted 4093 and
  // 4095.
  for (std::uint32_t id : {32u, 63u, 4094u}) EXPECT_FALSE(_OxaVarnGetVlanFilterTableEntry(a.h(), id)) << id;
  for (std::uint32_t id : {0u, 31u, 64u, 4093u, 4095u}) EXPECT_TRUE(_OxaVarnGetVlanFilterTableEntry(a.h(), id)) << id;
  EXPECT_TRUE(a.rig.model().tables().VlanAccepted(4095));
  EXPECT_FALSE(a.rig.model().tables().VlanAccepted(40));
  // Every receive queue strips tags, queue 70 in its own block.
  EXPECT_NE(a.R(0xD000 + 0x40 * 6 + 0x28) & 0x40000000, 0u);
  // Queue 70 is at 0xC000 + 0x40 * 70 = 0xD180, which is index 6 of the block at 0xD000. Adding
  // just the remainder 6 to 0xC000 would reach 0xC180, and that register must not carry the strip
  // bit.
  EXPECT_EQ(a.R(0xC000 + 0x40 * 6 + 0x28) & 0x40000000, 0u);
  ASSERT_EQ(OxaEnableVlanFiltering(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.R(0x5088) & 0x60000000, 0u);
  EXPECT_FALSE(_OxaVarnGetVlanFilterTableEntry(a.h(), 4095));
}

TEST(VarnRxFilter, PlaxenPools) {
  {
    OpenRig a(VARN_DEV_ID_YARVEL_SFP);
    a.rig.record()->PlaxenSettings.Enabled = 1;
    a.rig.record()->PlaxenSettings.Setting1 = 4;
    ASSERT_EQ(OxaEnablePlaxen(a.h(), TRUE), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x5818) & 0xF, 0xAu);
    EXPECT_EQ(a.R(0x51B0), 1u);
    EXPECT_EQ(a.R(0x51E4), 0xFFFFFFFFu);
    EXPECT_EQ(a.R(0x5480), 0x80000000u);
    EXPECT_EQ(a.R(0xEA00 + 4 * 63), 0x80000000u);
    EXPECT_EQ(a.R(0xA600 + 8 * 33), 0u);   // entry 33: pool 33
    // Pool 33 lies beyond the first mask word, so it appears as bit 1 of the second word, value 2,
    // and the first word is 0.
    EXPECT_EQ(a.R(0xA604 + 8 * 33), 2u);
    ASSERT_EQ(OxaEnablePlaxen(a.h(), FALSE), OXA_SUCCESS);
    EXPECT_EQ(a.R(0x5818) & 0x8, 0u);
    EXPECT_EQ(a.R(0x51E0), 0u);
  }
  OpenRig a(VARN_DEV_ID_SULVEK_FIBER_A);
  std::uint32_t pools = 0, queues = 0;
  std::uint8_t flag = 9;
  ASSERT_EQ(OxaGetPlaxenCapabilities(a.h(), &pools, &queues, &flag), OXA_SUCCESS);
  EXPECT_EQ(pools, 16u);
  EXPECT_EQ(queues, 8u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(OxaEnablePlaxen(a.h(), TRUE), OXA_SUCCESS);
  // This device keeps a pool number in bits 21:18 of the address entry itself, where the other one
  // uses a separate 64-bit mask with one bit for each pool.
  EXPECT_EQ((a.R(0x5400 + 8 * 15 + 4) >> 18) & 0xF, 15u);   // entry i: pool i mod 16
  EXPECT_EQ((a.R(0x5400 + 8 * 1 + 4) >> 18) & 0xF, 1u);
  EXPECT_EQ(a.R(0x581C) & 0x3, 0x1u);
  EXPECT_EQ(a.R(0x2F00) & 0x20, 0x20u);
}

TEST(VarnRxFilter, ReceiveAddresses) {
  OpenRig a(VARN_DEV_ID_YARVEL_SFP);
  std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(OxaSetReceiveAddress(a.h(), mac, 20), OXA_SUCCESS);
  // Entry 20 is past the first 16 and so lies in the second block, at 0xA200 + 160 = 0xA2A0. The
  // bytes 02 11 22 33 are packed lowest first.
  EXPECT_EQ(a.R(0xA200 + 8 * 20), 0x33221102u);
  std::uint8_t out[6] = {};
  std::uint32_t pools = 7, valid = 0;
  ASSERT_EQ(OxaGetReceiveAddress(a.h(), 20, out, &pools, &valid), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(out, mac, 6), 0);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(pools, 1u);
  const std::uint32_t count = OxaGetReceiveAddressCount(a.h());
  // Guards the read of entry 20 above. The count itself is the first index out of range, so it
  // serves as the boundary case for the refusal.
  ASSERT_GT(count, 20u);
  EXPECT_EQ(OxaGetReceiveAddress(a.h(), count, out, &pools, &valid), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace varn_test
