// The 1G offload switch and the features behind it on the simulated
// controller: MAC security and IPsec set-up (with keys kept out of every log),
// the IPsec busy bound, EtherType/BCN filters, RSS, VLAN filtering, receive
// addresses and pools, 5-tuple filters, counters and time synchronisation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_timesync.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/ipsec_test_key.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::kEepromFlag;
using tolva_test::kUnsupported;
// The status a set-up returns when the IPsec busy bit outlasts the wait. The busy-bound test
// compares against it.
constexpr OXA_STATUS kTimeout = 0xC86A0004;
using tolva_test::kNotImplemented;
using tolva_test::kNoTimestamp;

// An adapter opened as the transmit/receive open leaves its offloads:
// supported mask and defaults in place.
struct Adapter {
  // The checks here are EXPECT and not ASSERT because a fatal assertion returns from the function,
  // which a constructor cannot use. A failed open is therefore reported, but the test body still
  // runs.
  explicit Adapter(std::uint16_t device_id) : rig(device_id) {
    EXPECT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
    EXPECT_EQ(OxaSetupSupportedOffloads(rig.handle()), OXA_SUCCESS);
    _OxaTolvaInitializeOffloadDefaults(rig.handle());
  }
  OXA_ADAPTER_HANDLE h() const { return rig.handle(); }
  std::uint32_t Reg(std::uint32_t offset) const { return rig.Register(offset); }
  tolva_test::ModuleRig rig;
};

// The level of the debug-mask stack now.
std::uint32_t MaskLevel() {
  // The stack level is learnt by pushing the mask that is already in force and popping it again,
  // so neither the mask nor the stack differs afterwards. Tests compare the result before and
  // after a call to see that pushes and pops balance.
  std::uint32_t level = 0;
  EXPECT_EQ(OxaPushDebugPrintMask(0, OxaGetDebugPrintMask(), &level, FALSE), OXA_SUCCESS);
  (void)OxaPopDebugPrintMask(0, level);
  // The level reported includes the probe's own push, so one is taken off to give the caller's
  // level.
  return level - 1;
}

// Looks for the word as eight zero-padded hex digits in lower or upper case: 0x5A170000 is sought
// as "5a170000" and "5A170000". A word printed in decimal, without padding or byte-swapped would
// not be found.
bool LogHasWord(const std::string& log, std::uint32_t word) {
  char lower[16];
  char upper[16];
  std::snprintf(lower, sizeof lower, "%08x", word);
  std::snprintf(upper, sizeof upper, "%08X", word);
  return log.find(lower) != std::string::npos || log.find(upper) != std::string::npos;
}

// The system time gains about ns while ns pass (the register reads take a
// little virtual time of their own).
void ExpectClockGain(OXA_ADAPTER_HANDLE h, std::uint64_t ns) {
  // A failed ASSERT leaves only this helper, not the calling test, so the test goes on after the
  // failure is recorded.
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  ASSERT_EQ(OxaGetTimeSyncSystemTime(h, &t0), OXA_SUCCESS);
  sim::advance_ns(ns);
  ASSERT_EQ(OxaGetTimeSyncSystemTime(h, &t1), OXA_SUCCESS);
  EXPECT_GE(t1 - t0, ns);
  // The 1000 ns of slack covers the virtual time the reads themselves take. A clock that runs fast
  // by more than that fails.
  EXPECT_LT(t1 - t0, ns + 1000);
}

// Fills a table as long as the controller's own SA table and hands it over; slots beyond the given
// entries stay value-initialised. The caller must not pass more entries than
// OxaGetIpSecSaTableSize reports, since the loop does not check, and on a controller that reports
// 0 there is no room for one.
void SetSaTable(OXA_ADAPTER_HANDLE h, const std::vector<TOLVA_IPSEC_SA_VIEW>& entries) {
  std::vector<OXA_IPSEC_SA_ENTRY> records(OxaGetIpSecSaTableSize(h));
  for (std::size_t i = 0; i < entries.size(); ++i) _OxaTolvaWriteSaEntry(entries[i], &records[i]);
  OXA_IPSEC_SA_TABLE table = {records.data(), 1, 0, {1, 1, 0, 0}, 0};
  ASSERT_EQ(OxaSetIpSecSaTable(h, &table), OXA_SUCCESS);
}

// Builds an SA whose fields all follow from the seed, so that a mix-up between slots shows. Sa(1)
// has key words 0x22220000 to 0x22220003, salt 0x5A170001, last address word 0x0A000002 and SPI
// 0x101. The first key word is not zero for the seeds used here, which matters because a zero
// first key makes the set-up program nothing.
TOLVA_IPSEC_SA_VIEW Sa(std::uint32_t seed, std::uint32_t mode = 1) {
  TOLVA_IPSEC_SA_VIEW v{};
  for (std::uint32_t i = 0; i < 4; ++i) v.Key[i] = 0x11110000u * (seed + 1) + i;
  v.Salt = 0x5A170000u + seed;
  v.IpAddress[3] = 0x0A000001u + seed;
  v.Spi = 0x100 + seed;
  v.Mode = mode;
  return v;
}

// ---------------------------------------------------------------------------
// MAC security and IPsec (Jarnel)

TEST(TolvaSecurityTest, IpSecWithMacSecurityIsRefusedAndKeysNeverReachTheLog) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  // Register writes are not logged, except while a set-up raises the mask.
  a.rig.SetLogMask(0xFFFFFFFFu & ~0x4u);
  // Dropping what the open logged limits the searches below to the mode change.
  a.rig.ClearLog();
  const std::uint32_t level = MaskLevel();
  // The call is refused as a whole, yet the MAC security half has been done by then, as the
  // registers below show. A caller that gets this status must not assume the hardware is
  // unchanged.
  EXPECT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_MAC_SECURITY | TOLVA_OFFLOAD_IPSEC), kUnsupported);
  EXPECT_EQ(MaskLevel(), level);

  // MAC security is on: mode 2, flag bit 5, threshold 0xFFFFFF in bits 8-31.
  EXPECT_EQ(a.Reg(0xB004), 0xFFFFFF22u);
  // 0xB8 is bits 3, 4, 5 and 7. Bits 2 and 3 read as 2 here, and they are the field that switching
  // MAC security off brings to 0.
  EXPECT_EQ(a.Reg(0xB304) & 0xFC, 0xB8u);
  std::uint32_t key[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The key is read back from the registers and not compared with a constant, so the log search
    // below looks for the words that were really programmed. Both register banks must hold the
    // same four words.
    key[i] = a.Reg(0xB020 + 4 * i);
    EXPECT_EQ(a.Reg(0xB350 + 4 * i), key[i]);
  }
  // An all-zero key would make the log search meaningless, because zero words are printed for many
  // harmless reasons.
  EXPECT_NE(key[0] | key[1] | key[2] | key[3], 0u);
  // IPsec was not touched.
  EXPECT_TRUE(a.rig.model().ipsec()->rx().empty());

  std::string log = a.rig.Log();
  EXPECT_NE(log.find("Initializing Tavroth configuration settings:"), std::string::npos);
  // Write messages are masked out before the call, so finding this one proves that the set-up
  // raised the mask. Without that proof the missing key lines below could just mean that logging
  // was off.
  EXPECT_NE(log.find("Write MAC Register offset 0x0000b004 = 0xffffff22"), std::string::npos);
  EXPECT_EQ(log.find("offset 0x0000b020"), std::string::npos);
  EXPECT_EQ(log.find("offset 0x0000b350"), std::string::npos);
  // Searching for the values as well as the register offsets catches a key that is printed by some
  // message other than the register write.
  for (std::uint32_t word : key) EXPECT_FALSE(LogHasWord(log, word)) << std::hex << word;

  // IPsec alone, with every message selected: the default SA is programmed,
  // and neither its key nor its salt appears.
  a.rig.SetLogMask(0xFFFFFFFF);
  // The log starts empty again, so what is found or missing below belongs to the IPsec set-up
  // alone.
  a.rig.ClearLog();
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_IPSEC), OXA_SUCCESS);
  EXPECT_EQ(MaskLevel(), level);
  sim::TolvaIpSecTables& sa = *a.rig.model().ipsec();
  ASSERT_EQ(sa.rx().size(), 1u);
  EXPECT_TRUE(sa.rx()[0].valid);
  // The test has no expected salt of its own. The receive copy serves as the reference: the
  // transmit side must match it, and the log is searched for it.
  const std::uint32_t salt = sa.rx()[0].salt;
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sa.rx()[0].key[i], OXA_IPSEC_TEST_KEY[i]);
    EXPECT_EQ(sa.tx(0).key[i], OXA_IPSEC_TEST_KEY[i]);
  }
  EXPECT_EQ(sa.tx(0).salt, salt);
  EXPECT_EQ(OxaGetIpSecRxSaIndex(a.h()), 1u);
  // The two low bits of 0xB430 are the engine enables, both on here and both off after the
  // switch-off.
  EXPECT_EQ(a.Reg(0xB430) & 3, 3u);
  log = a.rig.Log();
  EXPECT_NE(log.find("IPSec initialization complete."), std::string::npos);
  // Another IPsec register write does appear, so the key and salt are missing from a log that was
  // recording writes.
  EXPECT_NE(log.find("Write MAC Register offset 0x0000b408"), std::string::npos);
  for (std::uint32_t word : OXA_IPSEC_TEST_KEY) EXPECT_FALSE(LogHasWord(log, word)) << std::hex << word;
  // The MAC security key from the first half must not turn up during this second mode change
  // either.
  for (std::uint32_t word : key) EXPECT_FALSE(LogHasWord(log, word)) << std::hex << word;
  EXPECT_FALSE(LogHasWord(log, salt));

  // Off: engines off, tables kept.
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB430) & 3, 0u);
  EXPECT_TRUE(sa.rx()[0].valid);
}

TEST(TolvaSecurityTest, MacSecurityOffAndSkipAndRepeatedSetUps) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  ASSERT_EQ(_OxaTolvaSetupTavroth(a.h(), FALSE, TRUE), OXA_SUCCESS);
  // The threshold stays what the settings say over repeated set-ups.
  ASSERT_EQ(_OxaTolvaSetupTavroth(a.h(), FALSE, TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB004), 0xFFFFFF22u);
  // Remembered to show that switching off leaves the programmed key in place.
  const std::uint32_t key0 = a.Reg(0xB020);
  // Off clears only the mode bits.
  ASSERT_EQ(_OxaTolvaSetupTavroth(a.h(), FALSE, FALSE), OXA_SUCCESS);
  // Going from 0x22 to 0x20 in the low byte removes mode 2 while flag bit 5 and the threshold in
  // bits 8 to 31 remain.
  EXPECT_EQ(a.Reg(0xB004), 0xFFFFFF20u);
  EXPECT_EQ(a.Reg(0xB304) & 0xC, 0u);
  EXPECT_EQ(a.Reg(0xB020), key0);
  // With the skip flag the enable does nothing.
  TOLVA_TAVROTH_SETTINGS s;
  // The settings are taken out, changed in one field and put back, so the other values keep what
  // the open gave them.
  _OxaTolvaGetTavrothSettings(a.rig.record(), &s);
  s.Skip = 1;
  _OxaTolvaPutTavrothSettings(a.rig.record(), &s);
  // Zeroing the register first makes a skipped enable visible: a set-up that ran would leave
  // 0xFFFFFF22 here.
  a.rig.SetRegister(0xB004, 0);
  EXPECT_EQ(_OxaTolvaSetupTavroth(a.h(), FALSE, TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB004), 0u);
}

TEST(TolvaSecurityTest, ChipsetMacSecurityBitsAndTheTestAddressVariant) {
  // Each row gives the expected 0xB004 value and whether the device gets the test address.
  // 0xFFFFFFA2 is the usual 0xFFFFFF22 with bit 7 added, and the two WOBRA10 devices share it
  // although only one of them takes the address.
  struct Case {
    std::uint16_t device_id;
    std::uint32_t tx_control;
    bool test_address;
  };
  for (const Case& c : {Case{OMBEL_DEV_ID_WOBRA10_LM, 0xFFFFFFA2u, false},
                        Case{OMBEL_DEV_ID_WOBRA10_D_LM, 0xFFFFFFA2u, true},
                        Case{OMBEL_DEV_ID_STELP_LM, 0xFFFFFF22u, false}}) {
    Adapter a(c.device_id);
    // Bit 12 is set beforehand so that the variant which clears it can be told from the devices
    // that leave it alone.
    a.rig.SetRegister(0x18, 1u << 12);
    ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_MAC_SECURITY), OXA_SUCCESS) << c.device_id;
    EXPECT_EQ(a.Reg(0xB004), c.tx_control) << c.device_id;
    EXPECT_EQ((a.Reg(0x18) & (1u << 12)) == 0, c.test_address) << c.device_id;
    // 0x03020100 is the address bytes 00 01 02 03 with the first in the low byte. The comparison
    // works both ways: devices without the variant must not hold this value.
    EXPECT_EQ(a.Reg(0x5400) == 0x03020100u, c.test_address) << c.device_id;
  }
}

TEST(TolvaSecurityTest, IpSecBusyBitIsBoundedAndTheMaskComesBack) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  a.rig.SetLogMask(0xFFFFFFFF);
  sim::TolvaIpSecTables& sa = *a.rig.model().ipsec();
  // With the bit held on, the wait can end only by its own bound.
  sa.SetBusyStuck(true);
  const std::uint32_t level = MaskLevel();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), kTimeout);
  const std::uint64_t waited = sim::now_ns() - start;
  // Simulated time is measured, so the result does not depend on the speed of the host: the wait
  // must last at least 100 ms and end before 150 ms.
  EXPECT_GE(waited, 100'000'000u);
  EXPECT_LT(waited, 150'000'000u);
  EXPECT_EQ(MaskLevel(), level);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0xFFFFFFFFu);
  // The set-up gave up before any receive entry was made.
  EXPECT_TRUE(sa.rx().empty());

  // A busy spell shorter than the bound is waited out.
  sa.SetBusyStuck(false);
  // 50 ms is half of the 100 ms the set-up is known to wait.
  sa.SetBusyNs(50'000'000);
  SetSaTable(a.h(), {Sa(0), Sa(1, 2)});
  ASSERT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), OXA_SUCCESS);
  ASSERT_EQ(sa.rx().size(), 2u);
  // A set-up that wrote without waiting for the busy bit would lose writes and show a count here.
  EXPECT_EQ(sa.lost_writes(), 0u);
  // This is the entry from Sa(1, 2), whose mode 2 appears as 0xC.
  EXPECT_EQ(sa.rx()[1].mode_bits, 0xCu);
  EXPECT_EQ(sa.rx()[1].spi, 0x01010000u);  // SPI byte-swapped
  // The address word is byte-swapped like the SPI: 0x0A000001 plus seed 1 is 0x0A000002, which
  // becomes 0x0200000A.
  EXPECT_EQ(sa.rx()[1].address[3], 0x0200000Au);
}

TEST(TolvaSecurityTest, IpSecDeleteFindsTheReceiveEntryOfTheTransmitSlot) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  sim::TolvaIpSecTables& sa = *a.rig.model().ipsec();
  SetSaTable(a.h(), {Sa(0), Sa(1), Sa(2)});
  ASSERT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), OXA_SUCCESS);
  ASSERT_EQ(sa.rx().size(), 3u);

  // Slot 1 deleted: its receive entry loses its valid bit, the others stay.
  TOLVA_IPSEC_SA_VIEW gone = Sa(1);
  gone.Delete = 1;
  SetSaTable(a.h(), {Sa(0), gone, Sa(2)});
  // Slots 0 and 2 are installed a second time as new receive entries at the end, which takes the
  // count from three to five. Indexes 1 and 2 below therefore still mean the first installs.
  ASSERT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), OXA_SUCCESS);
  EXPECT_FALSE(sa.rx()[1].valid);
  EXPECT_TRUE(sa.rx()[2].valid);
  // On the transmit side the slot itself is wiped, key and salt, whereas the receive entry only
  // stops being valid.
  EXPECT_EQ(sa.tx(1).key[0] | sa.tx(1).salt, 0u);

  // Deleting it again finds nothing: 1, and the entries before it stay;
  // the debug mask raised for the set-up comes back on this way out too.
  a.rig.SetLogMask(0xFFFFFFFF);
  const std::uint32_t level = MaskLevel();
  // Slot 0 is installed once more before slot 1 fails, and the run stops there without reaching
  // slot 2. This adds the sixth and last receive entry counted at the end of the test.
  EXPECT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(MaskLevel(), level);
  EXPECT_TRUE(sa.rx()[0].valid);

  // An all-zero first key programs nothing but the engine enables.
  SetSaTable(a.h(), {TOLVA_IPSEC_SA_VIEW{}, Sa(5)});
  // The enables are cleared by hand so that finding them on again proves this set-up wrote them.
  a.rig.SetRegister(0xB430, 0);
  ASSERT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB430) & 3, 3u);
  // Three first installs, slots 0 and 2 again, slot 0 once more.
  EXPECT_EQ(sa.rx().size(), 6u);
}

TEST(TolvaSecurityTest, OtherControllersRefuseIpSecAndBcn) {
  Adapter a(OMBEL_DEV_ID_HOSMI_COPPER);
  EXPECT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, TRUE), kUnsupported);
  // Only the enable is refused. Switching off succeeds, so a caller can turn IPsec off without
  // asking first whether the controller has it.
  EXPECT_EQ(_OxaTolvaSetupIpSec(a.h(), FALSE, FALSE), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaSetupBcn(a.h(), TRUE), kUnsupported);
  EXPECT_EQ(OxaGetIpSecSaTableSize(a.h()), 0u);
  EXPECT_EQ(OxaSetupBcnFilter(a.h(), 0, 0, 0x88F7, 1), kNotImplemented);
}

// ---------------------------------------------------------------------------
// EtherType and BCN filters, RSS, VLAN

TEST(TolvaFilterTest, EtherTypeFilterIndexWrapsAndBcnSteers) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  // The arguments are queue 19, filter 9, the EtherType and 1 for on. The filter number wraps at
  // 8, so 9 lands in filter 1 at 0x5CB0 + 4.
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 19, 9, 0x88F7, 1), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5CB4), ((3u + 0xA400) << 16) | 0x88F7);  // filter 1, queue 19 mod 16
  // This is where filter 9 would have gone if the number had not been wrapped.
  EXPECT_EQ(a.Reg(0x5CB0 + 4 * 9), 0u);
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 2, 0, 0x8886, 1), OXA_SUCCESS);
  // Queue 2 sits in the bits from 16 up and the EtherType in the low half. The top bits are 0xB4
  // and not the 0xA4 of the 0x88F7 filter, so EtherType 0x8886 gets bit 28 as well.
  EXPECT_EQ(a.Reg(0x5CB0), 0xB4028886u);
  // For 0x8886 the filter also writes the EtherType into the high half of 0xB200 with bit 0 set.
  EXPECT_EQ(a.Reg(0xB200), 0x88860001u);
  EXPECT_EQ(a.Reg(0x35A4), 3u);
  ASSERT_EQ(OxaSetupBcnFilter(a.h(), 2, 0, 0x8886, 0), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5CB0), 0u);
  EXPECT_EQ(a.Reg(0xB200), 0u);

  // The BCN offload itself.
  a.rig.SetRegister(0x35A4, 0x80000000u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_BCN), OXA_SUCCESS);
  EXPECT_NE(a.Reg(0x18) & (1u << 29), 0u);
  // The value is exactly 3, so the high bit set beforehand was overwritten and not kept.
  EXPECT_EQ(a.Reg(0x35A4), 3u);
  // The low half is 0 here, where switching on the filter itself gave 1.
  EXPECT_EQ(a.Reg(0xB200), 0x88860000u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x18) & (1u << 29), 0u);
  EXPECT_EQ(a.Reg(0x35A4), 0u);
}

TEST(TolvaFilterTest, RssOnPembrixRepeatsTheFourQueues) {
  Adapter a(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_RSS), OXA_SUCCESS);
  // 32 registers of four one-byte entries make 128 entries. Entry 0 is the low byte, so 0x03020100
  // sends entries 0 to 3 to queues 0 to 3, and the pattern repeats.
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(a.Reg(0x5C00 + 4 * i), 0x03020100u) << i;
  // The entry numbers take in both ends of the table: entry 126 gives queue 2 and entry 127 queue
  // 3.
  for (std::uint32_t e : {0u, 5u, 126u, 127u}) EXPECT_EQ(OxaGetRssLookupTableEntry(a.h(), e), e % 4);
  // This register and 0x5CA4 are the two ends of a run of ten.
  EXPECT_EQ(a.Reg(0x5C80), 0xDA565A6Du);
  EXPECT_EQ(a.Reg(0x5CA4), 0xFA01ACBEu);
  EXPECT_EQ(a.Reg(0x5818) & 0x330002, 0x330002u);
  EXPECT_NE(a.Reg(0x5000) & 0x2000, 0u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5818), 0u);
  EXPECT_EQ(a.Reg(0x5000) & 0x2000, 0u);

  // With the queue pools on there are no RSS queues: the table is left alone.
  a.rig.record()->PlaxenSettings.Enabled = 1;
  // A marker that the normal fill would not write, so a table that was touched would be noticed.
  a.rig.SetRegister(0x5C00, 0x01010101);
  EXPECT_EQ(_OxaTolvaFillRssRedirectionTable(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5C00), 0x01010101u);
}

TEST(TolvaFilterTest, VlanFilteringOnHosmi) {
  Adapter a(OMBEL_DEV_ID_HOSMI_COPPER);
  // Bit 19 is set first so that the enable can be seen to clear it while it sets bit 18.
  a.rig.SetRegister(0x100, 1u << 19);
  ASSERT_EQ(OxaEnableVlanFiltering(a.h(), TRUE), OXA_SUCCESS);
  for (std::uint32_t k = 0; k < 128; ++k) {
    // Each word covers 32 VLAN ids. Word 1 is empty, which leaves out ids 32 to 63, and 0xAAAAAAAA
    // in word 127 keeps only the odd ids from 4065 to 4095. The remaining ids are in.
    const std::uint32_t expected = k == 1 ? 0 : k == 127 ? 0xAAAAAAAA : 0xFFFFFFFF;
    EXPECT_EQ(a.Reg(0x5600 + 4 * k), expected) << k;
  }
  // The result agrees with the table built above: id 32 is bit 0 of word 1, which is clear, and id
  // 31 is bit 31 of word 0, which is set.
  EXPECT_FALSE(OxaSetVlanFilterTableEntry(a.h(), 32));
  EXPECT_TRUE(OxaSetVlanFilterTableEntry(a.h(), 31));
  EXPECT_FALSE(OxaSetVlanFilterTableEntry(a.h(), 4064));  // word 127, bit 0
  EXPECT_NE(a.Reg(0x0) & (1u << 30), 0u);
  EXPECT_EQ(a.Reg(0x100) & (3u << 18), 1u << 18);
  ASSERT_EQ(OxaEnableVlanFiltering(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5600 + 4 * 127), 0u);
  EXPECT_EQ(a.Reg(0x100) & (1u << 18), 0u);
  EXPECT_EQ(a.Reg(0x0) & (1u << 30), 0u);
}

TEST(TolvaFilterTest, ReceiveChecksumBitsFollowTheMask) {
  Adapter a(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0x10), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5000) & 0xF00, 0x100u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0x40), OXA_SUCCESS);
  // The 0x100 of the mode before is gone: each call puts the checksum bits in line with the new
  // mask and does not add to the old ones.
  EXPECT_EQ(a.Reg(0x5000) & 0xF00, 0x200u);
  // Segmentation pads short packets and leaves the bit when switched off.
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0x2000 | 0x400000), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5000) & 0xF00, 0x800u);
  EXPECT_NE(a.Reg(0x400) & 0x8, 0u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_NE(a.Reg(0x400) & 0x8, 0u);
  EXPECT_EQ(a.Reg(0x5000) & 0xF00, 0u);
}

// ---------------------------------------------------------------------------
// 5-tuple filters (Lottu)

TEST(TolvaFilterTest, TupleFiltersProgramClearAndLeave) {
  Adapter a(OMBEL_DEV_ID_LOTTU_COPPER);
  // All ones in both registers make three outcomes distinguishable: a programmed filter, a cleared
  // one and one that is left alone.
  for (std::uint32_t n = 0; n < 8; ++n) {
    a.rig.SetRegister(0x59E0 + 4 * n, 0xFFFFFFFF);
    a.rig.SetRegister(0x5A80 + 4 * n, 0xFFFFFFFF);
  }
  // Zeroed filters have port 0 and count as enabled, because Further[4] is the disable flag.
  // Filters 3 to 7 stay in that state.
  OXA_TUPLE_FILTER filters[8] = {};
  filters[0].SecondPort = 0x1234;
  filters[0].Protocol = 1;
  filters[0].Further[0] = 5;     // queue
  filters[0].Further[1] = 0x18;  // flags bits 4 and 3
  filters[0].Further[2] = 6;     // priority
  filters[0].Further[3] = 1;     // immediate
  filters[1].SecondPort = 80;
  filters[1].Protocol = 3;       // no protocol number
  filters[2].Further[4] = 1;     // disabled: cleared
  // filters[3]: port 0, enabled: left alone
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = filters;
  ASSERT_EQ(OxaSetTupleFilters(a.h(), &settings, TRUE), OXA_SUCCESS);
  // This first programming runs on top of the all-ones registers, which is why filter 0 is zeroed
  // and set up again below.
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TUPLE_FILTERS_2), OXA_SUCCESS);
  a.rig.SetRegister(0x59E0, 0);  // programmed below from a clean start
  ASSERT_EQ(_OxaTolvaSetupTupleFilters(a.h(), TRUE), OXA_SUCCESS);
  // Queue 5 from bit 16 up, bits 28 and 8, and protocol number 17, which is UDP and comes from
  // Protocol 1. Together they make 0x10050111.
  EXPECT_EQ(a.Reg(0x59E0), (5u << 16) | (1u << 28) | (1u << 8) | 17);
  // Priority 6 fills the top three bits and port 0x1234 is stored byte-swapped as 0x3412, giving
  // 0xCFFE3412 in all.
  EXPECT_EQ(a.Reg(0x5A80), (6u << 29) | 0x0FFC0000u | (1u << 17) | 0x3412);
  EXPECT_EQ(a.Reg(0x5AA0) & 0x81FFF, 0x81FFFu);
  EXPECT_EQ(a.Reg(0x59E4) & 0xFF, 0xFFu);  // protocol 3 adds nothing to what was there
  EXPECT_EQ(a.Reg(0x59E8), 0u);
  // A cleared filter does not go to zero in this register: 0x0FFE0000 is what stays in filter 0 as
  // well, apart from its port and priority.
  EXPECT_EQ(a.Reg(0x5A88), 0x0FFE0000u);
  EXPECT_EQ(a.Reg(0x59EC), 0xFFFFFFFFu);

  // The other 5-tuple bit keeps the filters while one goes off.
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TUPLE_FILTERS_2 | TOLVA_OFFLOAD_TUPLE_FILTERS), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TUPLE_FILTERS), OXA_SUCCESS);
  // Filter 0 survives because one of the two offload bits is still on. The filters are cleared
  // only when both are off.
  EXPECT_NE(a.Reg(0x59E0), 0u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x59E0), 0u);
  // Switching off also clears filter 3, which the programming had left alone.
  EXPECT_EQ(a.Reg(0x59EC), 0u);

  // The defaults clear every filter, filter 0 included.
  for (std::uint32_t n = 0; n < 8; ++n) a.rig.SetRegister(0x59E0 + 4 * n, 7);
  ASSERT_EQ(_OxaTolvaSetDefaultTupleFilters(a.h()), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaSetupTupleFilters(a.h(), TRUE), OXA_SUCCESS);
  for (std::uint32_t n = 0; n < 8; ++n) EXPECT_EQ(a.Reg(0x59E0 + 4 * n), 0u) << n;
  // The array pointer is taken away for a single call and put back before the adapter is
  // destroyed.
  OXA_TUPLE_FILTER* kept = a.rig.record()->TupleFilters.Filters;
  a.rig.record()->TupleFilters.Filters = nullptr;
  EXPECT_EQ(_OxaTolvaSetupTupleFilters(a.h(), TRUE), TOLVA_OXA_NO_FILTER_ARRAY);
  a.rig.record()->TupleFilters.Filters = kept;
}

// ---------------------------------------------------------------------------
// Receive addresses, pools, promiscuous, counters

TEST(TolvaFilterTest, ReceiveAddressesAndPools) {
  Adapter a(OMBEL_DEV_ID_FENNET_COPPER);
  std::uint8_t mac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(OxaSetReceiveAddress(a.h(), mac, 17), OXA_SUCCESS);
  // Entry 17 is at 0x54E0 + 8 * (17 - 16), not at 0x5400 + 8 * 17, so entries from 16 up live in a
  // second block. The first four address bytes are stored with the first one lowest.
  EXPECT_EQ(a.Reg(0x54E8), 0x30201002u);
  ASSERT_EQ(OxaEnablePlaxen(a.h(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5818) & 7, 3u);
  // On this controller the pools are a bit mask from bit 18 up. Entry 9 belongs to pool 9 mod 8 =
  // 1, hence bit 19.
  EXPECT_EQ(a.Reg(0x5400 + 8 * 9 + 4) & (0xFFu << 18), 1u << 19);
  std::uint8_t out[6] = {};
  // 99 is not a possible pool, so an output that was never written would show. Entry 17 gives 17
  // mod 8 = 1.
  std::uint32_t pool = 99;
  std::uint32_t valid = 0;
  ASSERT_EQ(OxaGetReceiveAddress(a.h(), 17, out, &pool, &valid), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(mac, mac + 6));
  EXPECT_EQ(pool, 1u);
  EXPECT_EQ(valid, 1u);
  // When the count reads 0 the test uses 32 instead. Either way this is the first index past the
  // end, which must be refused.
  const std::uint32_t count = OxaGetReceiveAddressCount(a.h()) != 0 ? OxaGetReceiveAddressCount(a.h()) : 32;
  EXPECT_EQ(OxaGetReceiveAddress(a.h(), count, out, &pool, &valid), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(OxaFindReceiveAddress(a.h(), mac, 1));
  EXPECT_TRUE(OxaFindReceiveAddress(a.h(), mac, 9));  // 9 mod 8 pools
  EXPECT_FALSE(OxaFindReceiveAddress(a.h(), mac, 2));
  EXPECT_EQ(OxaSetAdapterMacAddress(a.h(), 24, mac), OXA_INVALID_PARAMETER);
  // 23 is the last index accepted and 24 the first refused, so the range is 0 to 23.
  EXPECT_EQ(OxaSetAdapterMacAddress(a.h(), 23, mac), OXA_SUCCESS);
  ASSERT_EQ(OxaEnablePlaxen(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x5818) & 7, 0u);
}

TEST(TolvaFilterTest, PromiscuousStoreBadAndCounters) {
  Adapter a(OMBEL_DEV_ID_HOSMI_COPPER);
  // Starting from all ones lets the test see the bits a call clears as well as those it sets.
  a.rig.SetRegister(0x100, 0xFFFFFFFF);
  ASSERT_EQ(OxaSetPromiscuousMode(a.h(), 0x4), OXA_SUCCESS);
  // Flag 0x4 gives bit 15 alone, and flags 0x3 give bits 3 and 4 with bit 15 cleared again.
  EXPECT_EQ(a.Reg(0x100) & 0x8018, 0x8000u);
  ASSERT_EQ(OxaSetPromiscuousMode(a.h(), 0x3), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x100) & 0x8018, 0x18u);
  ASSERT_EQ(OxaSetStoreBadPacket(a.h(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0x100) & 0x4, 0u);

  // Pools as numbers on this controller: entry i in pool i mod 4.
  ASSERT_EQ(OxaEnablePlaxen(a.h(), TRUE), OXA_SUCCESS);
  for (std::uint32_t entry : {5u, 6u, 7u}) {
    std::uint8_t out[6] = {};
    std::uint32_t pool = 99;
    // The valid flag is an optional output and may be null.
    ASSERT_EQ(OxaGetReceiveAddress(a.h(), entry, out, &pool, nullptr), OXA_SUCCESS);
    EXPECT_EQ(pool, entry % 4) << entry;
  }

  TOLVA_FAMILY_RECORD* f = a.rig.family();
  a.rig.SetRegister(0x40D4, 7);
  a.rig.SetRegister(0x40D0, 9);
  ASSERT_EQ(OxaUpdatePacketCounters(a.h(), 1, 0), OXA_SUCCESS);
  a.rig.SetRegister(0x40D4, 7);
  ASSERT_EQ(OxaUpdatePacketCounters(a.h(), 1, 1), OXA_SUCCESS);
  // The register held 7 before each of the two updates and the total adds them up. The receive
  // register was loaded once with 9, so its total stays 9.
  EXPECT_EQ(f->TransmittedPackets, 14u);
  EXPECT_EQ(f->ReceivedPackets, 9u);
  a.rig.SetRegister(0x4000, 3);
  a.rig.SetRegister(0x4004, 4);
  // The failure count is the sum of the two registers, 3 + 4. The second call still returns 7
  // because the total is kept in software.
  EXPECT_EQ(OxaGetHwStatFailures(a.h()), 7u);
  EXPECT_EQ(OxaGetHwStatFailures(a.h()), 7u);  // clear-on-read: nothing new
}

// ---------------------------------------------------------------------------
// Time synchronisation

// The transmit offload record: the per-packet fields (flags, the
// MAC-security byte, and from id 60 on the payload length, which goes into
// the data descriptor) never ask for a new context; any other field does.
TEST(TolvaTxOffloadContextTest, OnlyMoreThanThePerPacketFieldsAsksForANewContext) {
  using Record = TOLVA_TX_OFFLOAD_SETTINGS;
  // One row changes one field of a base record and says whether that should ask for a new context,
  // separately for MAC types from 60 up and below 60.
  struct Edit {
    const char* what;
    void (*apply)(Record&);
    bool changes_from_60;
    bool changes_below_60;
  };
  const Edit edits[] = {
      {"packet flags", [](Record& r) { r.PacketFlags ^= 0x30; }, false, false},
      {"mac security byte", [](Record& r) { r.MacSecurity = 1; }, false, false},
      {"payload length", [](Record& r) { r.PayloadLength += 100; }, false, true},
      {"segment size", [](Record& r) { r.MaximumSegmentSize = 536; }, true, true},
      {"ip header length", [](Record& r) { r.IpHeaderLength = 24; }, true, true},
      {"extra context flag", [](Record& r) { r.ExtraContextFlag = 1; }, true, true},
      {"last byte of the record", [](Record& r) { r.Reserved30[5] = 7; }, true, true},
  };
  for (const std::uint16_t device : {OMBEL_DEV_ID_HOSMI_COPPER, OMBEL_DEV_ID_FADDO_COPPER}) {
    tolva_test::ModuleRig rig(device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    // The limit is read from the opened device, so the table column follows the real type and not
    // the position in the list.
    const bool from_60 = OxaGetMacType(rig.handle()) >= 60;
    Record* kept = _OxaTolvaTxOffloadSettings(rig.record());
    // A marker in a field that lies beyond the caller's part of the record. It must survive all
    // the copies below.
    kept->LastReceiveHash = 0x1234ABCD;
    Record base{};
    base.PacketFlags = 0x10;
    base.MacHeaderLength = 14;
    base.IpHeaderLength = 20;
    base.Ipv4 = 1;
    base.L4Kind = 1;
    base.L4HeaderLength = 20;
    base.MaximumSegmentSize = 1448;
    base.PayloadLength = 9000;
    for (const Edit& e : edits) {
      // The base goes in again before each edit, so that the comparison is always against the base
      // and not the previous row. Doing so may itself set Changed, which is why the flag is then
      // cleared by hand.
      ASSERT_EQ(OxaSetupTxOffloadContext(rig.handle(), &base), OXA_SUCCESS);
      kept->Changed = 0;
      Record edited = base;
      e.apply(edited);
      ASSERT_EQ(OxaSetupTxOffloadContext(rig.handle(), &edited), OXA_SUCCESS);
      EXPECT_EQ(kept->Changed, (from_60 ? e.changes_from_60 : e.changes_below_60) ? 1 : 0) << e.what << " " << device;
      // The record is copied in full even when no new context is asked for; otherwise the next
      // packet would be sent with stale flags or a stale length.
      EXPECT_EQ(std::memcmp(kept, &edited, TOLVA_TX_OFFLOAD_RECORD_SIZE), 0) << e.what;
    }
    // Nothing beyond the caller's record is overwritten, and no record is refused.
    EXPECT_EQ(kept->LastReceiveHash, 0x1234ABCDu);
    EXPECT_EQ(OxaSetupTxOffloadContext(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  }
}

TEST(TolvaTimeSyncTest, PembrixClockAdjustmentsAndTimestamps) {
  Adapter a(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TIME_SYNC), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB614) & 0x10, 0x10u);
  // Filter 0 is taken for EtherType 0x88F7, the one PTP uses directly over Ethernet.
  EXPECT_EQ(a.Reg(0x5CB0), 0xC40088F7u);
  sim::TolvaTimeSync& ts = *a.rig.model().time_sync();

  ExpectClockGain(a.h(), 5000);
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;

  // A delta goes either through the adjustment register or through a rewrite of the time.
  // 999999900 is the largest increase that is adjusted and one more is rewritten; zero does
  // neither.
  struct Case {
    std::int64_t delta;
    unsigned adjustments, rewrites;
  };
  for (const Case& c : {Case{999999900, 1, 0}, Case{999999901, 0, 1}, Case{-999999900, 1, 0},
                        Case{-1000000000, 0, 1}, Case{0, 0, 0}}) {
    // The model's counters only run up, so each case compares the difference.
    const unsigned adjustments = ts.adjustments();
    const unsigned rewrites = ts.time_writes();
    ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &t0), OXA_SUCCESS);
    ASSERT_EQ(OxaAdjustTimeSyncSystemTime(a.h(), c.delta), OXA_SUCCESS);
    ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &t1), OXA_SUCCESS);
    EXPECT_EQ(ts.adjustments() - adjustments, c.adjustments) << c.delta;
    EXPECT_EQ(ts.time_writes() - rewrites, c.rewrites) << c.delta;
    // The unsigned difference wraps when the clock goes back, and the cast turns it into the
    // negative move. The two increases come first in the list, so the later decreases do not take
    // the clock below zero.
    const auto moved = static_cast<std::int64_t>(t1 - t0);
    EXPECT_GE(moved, c.delta) << c.delta;
    EXPECT_LT(moved, c.delta + 100000) << c.delta;
  }

  // A PTP frame each way latches both stamps; reading frees the latch.
  std::uint64_t stamp = 1;
  EXPECT_EQ(OxaGetTimeSyncTxTimestamp(a.h(), &stamp), kNoTimestamp);
  // The output started as 1, so a 0 shows that it is cleared when there is no stamp.
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), TOLVA_OXA_TIMESTAMP_CHECK_FAILED);
  ASSERT_EQ(OxaGetTimeSyncSystemTime(a.h(), &t0), OXA_SUCCESS);
  ASSERT_TRUE(a.rig.model().LatchTransmit());
  // The transmit latch is still full at this point. The successful verification below frees it,
  // which is why a later latch works.
  EXPECT_FALSE(a.rig.model().LatchTransmit());  // one stamp held at a time
  sim::advance_ns(700);
  ASSERT_TRUE(a.rig.model().LatchReceive(0x1234));
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), OXA_SUCCESS);
  ASSERT_TRUE(a.rig.model().LatchTransmit());
  sim::advance_ns(100);
  ASSERT_TRUE(a.rig.model().LatchReceive(0x1234));
  std::uint64_t tx = 0;
  std::uint64_t rx = 0;
  ASSERT_EQ(OxaGetTimeSyncTxTimestamp(a.h(), &tx), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTimeSyncRxTimestamp(a.h(), &rx), OXA_SUCCESS);
  EXPECT_GE(tx, t0);
  EXPECT_GT(rx, tx);
  // The read above has already emptied the receive latch, so there is nothing left to clear.
  EXPECT_EQ(OxaClearTimeSyncRxTimestamp(a.h()), kNoTimestamp);

  // Off: nothing more is latched.
  ASSERT_EQ(OxaSetOffloadMode(a.h(), 0), OXA_SUCCESS);
  EXPECT_FALSE(a.rig.model().LatchTransmit());
}

TEST(TolvaTimeSyncTest, JarnelIncrementAndFrequency) {
  Adapter a(OMBEL_DEV_ID_JARNEL_COPPER);
  OXA_SCALED_VALUE period = {1, 2};
  ASSERT_EQ(OxaSetTimeSyncClock(a.h(), &period), OXA_SUCCESS);
  // The low part is the increment, 16 for a mantissa of 1, and the top byte is 1.
  EXPECT_EQ(a.Reg(0xB608), 0x01000010u);
  ExpectClockGain(a.h(), 16000);

  period = {32, 2};
  ASSERT_EQ(OxaSetTimeSyncClock(a.h(), &period), OXA_SUCCESS);
  // A mantissa of 32 is cut to 16, which gives the smallest increment, 1.
  EXPECT_EQ(a.Reg(0xB608), 0x01000001u);
  EXPECT_EQ(a.rig.record()->TimeSyncSettings.ClockPeriod.Mantissa, 16u);

  struct Case {
    std::uint32_t before;
    std::uint64_t base;
    std::int64_t amount;
    std::uint32_t after;
  };
  // The low 24 bits change by themselves times amount over base, kept within 1 and 0xFFFFFF. 16 +
  // 16 * 1 / 4 is 20, or 0x14; 16 - 32 is raised to 1; 0x800000 doubled is cut to 0xFFFFFF. A base
  // of 0 changes nothing, so there is no division by zero.
  for (const Case& c : {Case{0x01000010, 1, -2, 0x01000001}, Case{0x01800000, 1, 1, 0x01FFFFFF},
                        Case{0x01000010, 4, 1, 0x01000014}, Case{0x01000010, 0, 5, 0x01000010}}) {
    a.rig.SetRegister(0xB608, c.before);
    ASSERT_EQ(OxaAdjustTimeSyncFrequency(a.h(), c.base, static_cast<std::uint64_t>(c.amount)), OXA_SUCCESS);
    EXPECT_EQ(a.Reg(0xB608), c.after) << c.amount;
  }

  // Below id 68 the adjustment takes both registers, bit 31 the sign.
  ASSERT_EQ(OxaAdjustTimeSyncSystemTime(a.h(), -0x100000005LL), OXA_SUCCESS);
  // The magnitude 0x100000005 is split into low word 5 and high word 1, with the sign bit added to
  // the high word.
  EXPECT_EQ(a.Reg(0xB60C), 5u);
  EXPECT_EQ(a.Reg(0xB610), 0x80000001u);
}

TEST(TolvaTimeSyncTest, TransmitMissesOfASerdesJarnelAreToleratedAHundredTimes) {
  Adapter a(OMBEL_DEV_ID_JARNEL_SERDES);
  // The tolerance tested here depends on this media type, so the test stops if the device reports
  // another.
  ASSERT_EQ(OxaGetMediaType(a.h()), 3u);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TIME_SYNC), OXA_SUCCESS);
  sim::TolvaModel& m = a.rig.model();
  OXA_SCALED_VALUE period = {1, 2};
  ASSERT_EQ(OxaSetTimeSyncClock(a.h(), &period), OXA_SUCCESS);
  sim::advance_ns(1000);
  // A full pair starts the count afresh.
  ASSERT_TRUE(m.LatchTransmit());
  ASSERT_TRUE(m.LatchReceive(1));
  ASSERT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), OXA_SUCCESS);
  for (int miss = 1; miss <= 100; ++miss) {
    // Latching works in every round only because the verification empties the receive latch even
    // when the transmit stamp is missing.
    ASSERT_TRUE(m.LatchReceive(1));
    ASSERT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), OXA_SUCCESS) << miss;
  }
  ASSERT_TRUE(m.LatchReceive(1));
  // This is the 101st miss in a row.
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), TOLVA_OXA_TIMESTAMP_CHECK_FAILED);
  ASSERT_TRUE(m.LatchTransmit());
  // The failed verification has freed the receive latch too, so a full pair can be taken and
  // passes again.
  ASSERT_TRUE(m.LatchReceive(1));
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(a.h()), OXA_SUCCESS);
  // Elsewhere a transmit miss fails at once.
  Adapter copper(OMBEL_DEV_ID_JARNEL_COPPER);
  ASSERT_EQ(OxaSetOffloadMode(copper.h(), TOLVA_OFFLOAD_TIME_SYNC), OXA_SUCCESS);
  ASSERT_TRUE(copper.rig.model().LatchReceive(1));
  EXPECT_EQ(OxaVerifyTimeSyncTimestamps(copper.h()), TOLVA_OXA_TIMESTAMP_CHECK_FAILED);
}

TEST(TolvaTimeSyncTest, TargetTimeArmsOnThePeriodAndFires) {
  Adapter a(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(OxaSetOffloadMode(a.h(), TOLVA_OFFLOAD_TIME_SYNC), OXA_SUCCESS);
  EXPECT_EQ(OxaSetTimeSyncTargetTime(a.h()), OXA_INVALID_PARAMETER);  // no period
  a.rig.record()->TimeSyncSettings.TargetPeriod.Mantissa = 1'000'000;
  // The clock stands at 10.5 periods, so the next whole multiple is 11,000,000.
  ASSERT_EQ(_OxaTolvaSetTimeSyncSystemTime(a.h(), 10'500'000), OXA_SUCCESS);
  // k = 11 is odd with the level low: not armed; k = 12 is.
  ASSERT_EQ(OxaSetTimeSyncTargetTime(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB640) & 1, 0u);
  // Now at about 11.5 periods, the next multiple is the even 12, or 12,000,000 ns.
  sim::advance_ns(1'000'000);
  ASSERT_EQ(OxaSetTimeSyncTargetTime(a.h()), OXA_SUCCESS);
  EXPECT_EQ(a.Reg(0xB640) & 1, 1u);
  EXPECT_EQ(a.Reg(0xB644), 12'000'000u);
  // This takes the clock to about 12.1 ms, past the target, so the arm bit drops by itself and one
  // hit is counted.
  sim::advance_ns(600'000);
  EXPECT_EQ(a.Reg(0xB640) & 1, 0u);
  EXPECT_EQ(a.rig.model().time_sync()->target_hits(), 1u);
}

}  // namespace
